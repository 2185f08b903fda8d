#include "coordination/wait.h"

#include "coordination/cells.h"
#include "coordination/progress.h"
#include "support/routines.h"

namespace veldra {

namespace {

Outcome waitForStartUp(Host& host, RunState& run) {
  if (Outcome o = readCells(host, run); !o.goesOn()) return o;
  if (run.flagCopy != 0) return Outcome::next();
  if (Outcome o = logMessage(host, run, "Waiting for Event StartUp"); !o.goesOn()) return o;
  run.movingRow = 2;
  while (run.flagCopy == 0 && run.pollBudget != 0) {
    showPollLine(host, run, "Waiting for Event StartUp");
    delaySeconds(host, static_cast<unsigned>(run.pollInterval));
    --run.pollBudget;
    if (Outcome o = readCells(host, run); !o.goesOn()) return o;
    clearScreen(host);
  }
  if (run.flagCopy != 0) return Outcome::next();
  if (Outcome o = reportStep(host, run, colour::red, "Event StartUp Not Detected"); !o.goesOn()) return o;
  return Outcome::fail();
}

Outcome waitForCompletion(Host& host, RunState& run) {
  if (Outcome o = logMessage(host, run, "Waiting for Event Completion"); !o.goesOn()) return o;
  clearScreen(host);
  run.movingRow = 2;
  while (run.flagCopy != 0) {
    showPollLine(host, run, "Waiting for Event Completion");
    delaySeconds(host, static_cast<unsigned>(run.pollInterval));
    if (Outcome o = readCells(host, run); !o.goesOn()) return o;
    clearScreen(host);
  }
  return reportStep(host, run, colour::cyan, "Event Completion Detected");
}

}  // namespace

Outcome waitAction(Host& host, RunState& run) {
  if (Outcome o = waitForStartUp(host, run); !o.goesOn()) return o;
  return waitForCompletion(host, run);
}

}  // namespace veldra
