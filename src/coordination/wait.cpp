#include "coordination/wait.h"

#include "coordination/cells.h"
#include "coordination/progress.h"
#include "support/routines.h"

namespace veldra {

namespace {

Outcome waitForStartUp(Host& host, RunState& run) {
  if (Outcome o = readCells(host, run); !o.goesOn()) return o;
  if (run.flagCopy != 0) return Outcome::next();
  if (Outcome o = logMessage(host, run, logged::waitingForStartUp); !o.goesOn()) return o;
  run.movingRow = 2;
  while (run.flagCopy == 0 && run.pollBudget != 0) {
    showPollLine(host, run, logged::waitingForStartUp);
    delaySeconds(host, static_cast<unsigned>(run.pollInterval));
    --run.pollBudget;
    if (Outcome o = readCells(host, run); !o.goesOn()) return o;
    clearScreen(host);
  }
  if (run.flagCopy != 0) return Outcome::next();
  if (Outcome o = reportStep(host, run, colour::red, logged::startUpNotDetected); !o.goesOn()) return o;
  return Outcome::fail();
}

Outcome waitForCompletion(Host& host, RunState& run) {
  if (Outcome o = logMessage(host, run, logged::waitingForCompletion); !o.goesOn()) return o;
  clearScreen(host);
  run.movingRow = 2;
  while (run.flagCopy != 0) {
    showPollLine(host, run, logged::waitingForCompletion);
    delaySeconds(host, static_cast<unsigned>(run.pollInterval));
    if (Outcome o = readCells(host, run); !o.goesOn()) return o;
    clearScreen(host);
  }
  return reportStep(host, run, colour::cyan, logged::completionDetected);
}

}  // namespace

Outcome waitAction(Host& host, RunState& run) {
  if (Outcome o = waitForStartUp(host, run); !o.goesOn()) return o;
  return waitForCompletion(host, run);
}

}  // namespace veldra
