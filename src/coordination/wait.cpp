#include "coordination/wait.h"

#include "coordination/cells.h"
#include "coordination/progress.h"
#include "support/routines.h"

namespace veldra {

namespace {

Outcome waitForStartUp(Host& host, RunState& run) {
  if (Outcome stop = readCells(host, run)) return stop;
  if (run.flagCopy != 0) return Outcome::proceed();
  if (Outcome stop = logMessage(host, run, logged::waitingForStartUp)) return stop;
  run.movingRow = 2;
  while (run.flagCopy == 0 && run.pollBudget != 0) {
    showPollLine(host, run, logged::waitingForStartUp);
    delaySeconds(host, static_cast<unsigned>(run.pollInterval));
    --run.pollBudget;
    if (Outcome stop = readCells(host, run)) return stop;
    clearScreen(host);
  }
  if (run.flagCopy != 0) return Outcome::proceed();
  if (Outcome stop = reportStep(host, run, colour::red, logged::startUpNotDetected)) return stop;
  return Outcome::fail();
}

Outcome waitForCompletion(Host& host, RunState& run) {
  if (Outcome stop = logMessage(host, run, logged::waitingForCompletion)) return stop;
  clearScreen(host);
  run.movingRow = 2;
  while (run.flagCopy != 0) {
    showPollLine(host, run, logged::waitingForCompletion);
    delaySeconds(host, static_cast<unsigned>(run.pollInterval));
    if (Outcome stop = readCells(host, run)) return stop;
    clearScreen(host);
  }
  return reportStep(host, run, colour::cyan, logged::completionDetected);
}

}  // namespace

Outcome waitAction(Host& host, RunState& run) {
  if (Outcome stop = waitForStartUp(host, run)) return stop;
  return waitForCompletion(host, run);
}

}  // namespace veldra
