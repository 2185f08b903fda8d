#include "coordination/event.h"

#include "coordination/cells.h"
#include "coordination/progress.h"
#include "support/key_decoder.h"
#include "support/routines.h"

namespace veldra {

namespace {

Outcome waitForSecondaryNodes(Host& host, RunState& run) {
  if (run.numberOfNodes <= run.countCopy) return Outcome::next();
  if (Outcome o = logMessage(host, run, logged::waitingForSecondaryNodes); !o.goesOn()) return o;
  run.movingRow = 2;
  while (run.numberOfNodes > run.countCopy && run.pollBudget != 0) {
    showPollLine(host, run, logged::waitingForSecondaryNodes);
    delaySeconds(host, static_cast<unsigned>(run.pollInterval));
    --run.pollBudget;
    if (Outcome o = readCount(host, run); !o.goesOn()) return o;
    clearScreen(host);
  }
  if (run.numberOfNodes <= run.countCopy) return Outcome::next();
  if (Outcome o = reportStep(host, run, colour::red, logged::nodesNotDown); !o.goesOn())
    return o;
  if (Outcome o = endEvent(host, run); !o.goesOn()) return o;
  return Outcome::fail();
}

// On a console that sends the same bytes for Home and Ctrl+Home, Ctrl can
// only be told while it is held: there the keys are gathered as they arrive
// during the poll interval. Elsewhere the interval is one sleep.
constexpr unsigned kKeyWatchMs = 100;

void sysopDelay(Host& host, RunState& run) {
  if (host.ctrlHeld() < 0) {
    delaySeconds(host, static_cast<unsigned>(run.pollInterval));
    return;
  }
  for (unsigned slept = 0; slept < run.pollInterval * 1000u; slept += kKeyWatchMs) {
    host.sleepMs(kKeyWatchMs);
    collectKeys(host, run.pendingKeys);
  }
}

Outcome startEvent(Host& host, RunState& run) {
  if (Outcome o = raiseFlag(host); !o.goesOn()) return o;
  return reportStep(host, run, colour::cyan, logged::eventStarted);
}

Outcome waitForSysop(Host& host, RunState& run) {
  if (Outcome o = logMessage(host, run, logged::waitingForSysop); !o.goesOn()) return o;
  const std::string firstLabel = run.nodeLabel + " - Waiting for SYSOP: Ctrl+Home = ";
  const std::size_t blanks = firstLabel.size() > 20 ? firstLabel.size() - 20 : 0;
  const std::string secondLabel = std::string(blanks, ' ') + "Ctrl+End  = ";
  std::string key;
  run.movingRow = 3;
  while (key.empty() && run.sysopPollBudget != 0) {
    moveCursor(host, run.movingRow);
    showLabelled(host, colour::white, firstLabel, colour::cyan, "Activate PCBoard");
    showLabelled(host, colour::white, secondLabel, colour::magenta, "SYSOP Maintenance");
    advanceMovingRow(run, 2, 23);
    sysopDelay(host, run);
    --run.sysopPollBudget;
    key = readKey(host, run.pendingKeys);
    if (key.size() == 2 && static_cast<unsigned char>(key[1]) == scan::ctrlEnd) {
      if (Outcome o = reportStep(host, run, colour::magenta, logged::maintenanceSelected); !o.goesOn())
        return o;
      run.exitStatus = 4;
      return Outcome::next();
    }
    if (key.size() == 2 && static_cast<unsigned char>(key[1]) == scan::ctrlHome) {
      if (Outcome o = reportStep(host, run, colour::cyan, logged::activateSelected); !o.goesOn())
        return o;
      if (Outcome o = endEvent(host, run); !o.goesOn()) return o;
      run.exitStatus = 0;
      return Outcome::next();
    }
    key.clear();
    clearScreen(host);
  }
  if (Outcome o = reportStep(host, run, colour::red, logged::noResponse); !o.goesOn()) return o;
  if (Outcome o = endEvent(host, run); !o.goesOn()) return o;
  return Outcome::fail();
}

}  // namespace

Outcome endEvent(Host& host, RunState& run) {
  if (Outcome o = clearCells(host); !o.goesOn()) return o;
  return reportStep(host, run, colour::cyan, logged::eventEnded);
}

Outcome eventAction(Host& host, RunState& run) {
  if (Outcome o = waitForSecondaryNodes(host, run); !o.goesOn()) return o;
  return startEvent(host, run);
}

Outcome sysopAction(Host& host, RunState& run) {
  if (Outcome o = eventAction(host, run); !o.goesOn()) return o;
  return waitForSysop(host, run);
}

}  // namespace veldra
