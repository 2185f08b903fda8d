// EVENT, SYSOP and END: the main node's waits and the operator's choice.
#include "coordination/event.h"

#include "coordination/cells.h"
#include "coordination/progress.h"
#include "console/key_decoder.h"
#include "console/routines.h"

namespace veldra {

namespace {

// True as well when the count is above the number of nodes. It judges the copy in `run`, so the
// answer is as old as the last read of the count cell.
bool allNodesDown(const RunState& run) { return run.numberOfNodes <= run.countCopy; }

// The first test takes `run.countCopy` as the caller left it; the cell itself is read from the
// first poll on.
Outcome waitForSecondaryNodes(Host& host, RunState& run) {
  if (allNodesDown(run)) return Outcome::proceed();
  if (Outcome stop = logMessage(host, run, logged::waitingForSecondaryNodes)) return stop;
  if (Outcome stop = pollCells(host, run, logged::waitingForSecondaryNodes, &run.pollBudget, readCount, allNodesDown))
    return stop;
  if (allNodesDown(run)) return Outcome::proceed();
  if (Outcome stop = reportStep(host, run, colour::red, logged::nodesNotDown))
    return stop;
  // The cells are cleared although no event started, since the count left behind would otherwise
  // be counted towards the next wait. The log therefore shows "Event Ended" after the abort line
  // as well.
  if (Outcome stop = endEvent(host, run)) return stop;
  return Outcome::fail();
}

// On a console that sends the same bytes for Home and Ctrl+Home, Ctrl can
// only be told while it is held: there the keys are gathered as they arrive
// during the poll interval. Elsewhere the interval is one sleep.
constexpr unsigned kKeyWatchMs = 100;

void sysopDelay(Console& console, Clock& clock, KeyQueue& keys) {
  if (console.ctrlHeld() < 0) {
    delaySeconds(clock, static_cast<unsigned>(kPollInterval));
    return;
  }
  // Ten slices make one second, so the sleeps add up to the same interval as the single sleep
  // above.
  for (unsigned slept = 0; slept < static_cast<unsigned>(kPollInterval) * 1000u; slept += kKeyWatchMs) {
    clock.sleepMs(kKeyWatchMs);
    collectKeys(console, keys);
  }
}

// The flag goes up before the line is logged, so a store that fails leaves no "Event Started" in
// the log.
Outcome startEvent(Host& host, RunState& run) {
  if (Outcome stop = raiseFlag(host)) return stop;
  return reportStep(host, run, colour::cyan, logged::eventStarted);
}

Outcome waitForSysop(Host& host, RunState& run) {
  if (Outcome stop = logMessage(host, run, logged::waitingForSysop)) return stop;
  const std::string firstLabel = run.nodeLabel + " - Waiting for SYSOP: Ctrl+Home = ";
  // Sizes are unsigned, so the test keeps the subtraction from wrapping. For "Node 1" the first
  // label has 40 characters and the second gets 20 blanks.
  const std::size_t blanks = firstLabel.size() > 20 ? firstLabel.size() - 20 : 0;
  const std::string secondLabel = std::string(blanks, ' ') + "Ctrl+End  = ";
  KeyQueue keys;
  std::string key;
  run.movingRow = 3;
  while (key.empty() && run.sysopPollBudget != 0) {
    moveCursor(host, run.movingRow);
    showLabelled(host, colour::white, firstLabel, colour::cyan, "Activate PCBoard");
    showLabelled(host, colour::white, secondLabel, colour::magenta, "SYSOP Maintenance");
    advanceMovingRow(run, 2, 23);
    sysopDelay(host, host, keys);
    // The poll is counted before the key is read, so a key pressed during the last interval is
    // still obeyed.
    --run.sysopPollBudget;
    key = readKey(host, keys);
    if (key.size() == 2 && static_cast<unsigned char>(key[1]) == scan::ctrlEnd) {
      if (Outcome stop = reportStep(host, run, colour::magenta, logged::maintenanceSelected))
        return stop;
      // The event is not ended here: the flag stays up and holds the secondary nodes until END
      // clears it.
      return Outcome::end(kMaintenanceStatus);
    }
    if (key.size() == 2 && static_cast<unsigned char>(key[1]) == scan::ctrlHome) {
      if (Outcome stop = reportStep(host, run, colour::cyan, logged::activateSelected))
        return stop;
      return endEvent(host, run);
    }
    // Other keys are dropped, which keeps the loop condition true until the budget runs out.
    key.clear();
    clearScreen(host);
  }
  if (Outcome stop = reportStep(host, run, colour::red, logged::noResponse)) return stop;
  if (Outcome stop = endEvent(host, run)) return stop;
  return Outcome::fail();
}

}  // namespace

// The cells are cleared first, so "Event Ended" is logged only once both stores have succeeded.
Outcome endEvent(Host& host, RunState& run) {
  if (Outcome stop = clearCells(host)) return stop;
  return reportStep(host, run, colour::cyan, logged::eventEnded);
}

Outcome eventAction(Host& host, RunState& run) {
  if (Outcome stop = waitForSecondaryNodes(host, run)) return stop;
  return startEvent(host, run);
}

Outcome sysopAction(Host& host, RunState& run) {
  if (Outcome stop = eventAction(host, run)) return stop;
  return waitForSysop(host, run);
}

}  // namespace veldra
