// WAIT: a secondary node's wait for the event to start and to end.
#include "coordination/wait.h"

#include "coordination/cells.h"
#include "coordination/progress.h"
#include "console/routines.h"

namespace veldra {

namespace {

bool eventStarted(const RunState& run) { return run.flagCopy != 0; }
bool eventCompleted(const RunState& run) { return run.flagCopy == 0; }

Outcome waitForStartUp(Host& host, RunState& run) {
  if (Outcome stop = readCells(host, run)) return stop;
  if (eventStarted(run)) return Outcome::proceed();
  if (Outcome stop = logMessage(host, run, logged::waitingForStartUp)) return stop;
  if (Outcome stop = pollCells(host, run, logged::waitingForStartUp, &run.pollBudget, readCells, eventStarted))
    return stop;
  if (eventStarted(run)) return Outcome::proceed();
  if (Outcome stop = reportStep(host, run, colour::red, logged::startUpNotDetected)) return stop;
  return Outcome::fail();
}

Outcome waitForCompletion(Host& host, RunState& run) {
  if (Outcome stop = logMessage(host, run, logged::waitingForCompletion)) return stop;
  clearScreen(host);
  // No budget: a secondary node waits as long as the event runs.
  if (Outcome stop = pollCells(host, run, logged::waitingForCompletion, nullptr, readCells, eventCompleted))
    return stop;
  return reportStep(host, run, colour::cyan, logged::completionDetected);
}

}  // namespace

Outcome waitAction(Host& host, RunState& run) {
  if (Outcome stop = waitForStartUp(host, run)) return stop;
  return waitForCompletion(host, run);
}

}  // namespace veldra
