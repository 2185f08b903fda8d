// The run acting on its command: what the actions need before they start
// (the board file, the node label, the node-down line), the dispatch, and
// the way out with its exit status.
#include "run/run.h"

#include <variant>

#include "command/command.h"
#include "console/console.h"
#include "console/routines.h"
#include "coordination/cells.h"
#include "coordination/event.h"
#include "coordination/event_log.h"
#include "coordination/wait.h"
#include "rotation/rotation.h"

namespace veldra {

namespace {

// The status of a run that failed: a rejected command line, a missing
// file, a wait that ran out, a rotation that could not be done.
constexpr int kFailedRunStatus = 16;
// The status of the fatal stop.
constexpr int kFatalStatus = 255;

// The one place the exit status is decided.
int exitStatusOf(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Fatal: return kFatalStatus;
    case Outcome::Fail: return kFailedRunStatus;
    case Outcome::End: return outcome.status & 0xFF;
    case Outcome::Proceed: break;
  }
  return 0;
}

// The one place a run ends: the fatal stop with a line end and its report
// and nothing else, any other outcome with the end sequence. The cursor is
// shown again either way.
int finish(const StatusLines& lines, const Outcome& outcome) {
  const int exitStatus = exitStatusOf(outcome);
  if (outcome.kind == Outcome::Fatal) {
    lines.console.writeOut("\r\n" + outcome.report + "\r\n");
  } else {
    showLine(lines, colour::brightYellow, kEndText);
    writeResetText(lines.console);
  }
  lines.console.writeScreen(kShowCursor);
  return exitStatus;
}

bool needsNodeLabel(Action action) {
  return action != Action::Display && action != Action::Reset && action != Action::Set;
}

// EVENT, SYSOP, WAIT and a tail without an action start by counting this
// node down; END and the cell actions do not.
bool countsNodeDown(Action action) { return needsNodeLabel(action) && action != Action::End; }

Outcome prepare(Host& host, const Command& command, RunState& night) {
  if (needsNodeLabel(command.action)) {
    if (fileProbe(host, command.boardPath) != 0) {
      showLine(host, colour::red, boardFileNotFound(command.boardPath));
      return Outcome::fail();
    }
    if (Outcome stop = readNodeLabel(host, command.boardPath, night)) return stop;
  }
  if (countsNodeDown(command.action)) return logNodeDown(host, night);
  return Outcome::proceed();
}

Outcome dispatch(Host& host, const Command& command, RunState& night) {
  switch (command.action) {
    case Action::End: return endEvent(host, night);
    case Action::Event: return eventAction(host, night);
    case Action::Reset: return resetAction(host, host, night);
    case Action::Set: return setAction(host, host, night, command.flagValue, command.countValue);
    case Action::Sysop: return sysopAction(host, night);
    case Action::Wait: return waitAction(host, night);
    case Action::None:
    case Action::Display:
    case Action::Change: break;
  }
  return cellDisplay(host, host, night);
}

Outcome act(Host& host, const Command& command) {
  if (command.action == Action::Change) return rotate(host, host, command.pcboardDirectory);
  RunState night;
  night.logPath = command.logPath;
  night.pollBudget = command.pollBudget;
  night.sysopPollBudget = command.sysopPollBudget;
  night.numberOfNodes = command.numberOfNodes;
  if (Outcome stop = prepare(host, command, night)) return stop;
  return dispatch(host, command, night);
}

// A rejection's red line; the run ends as a failed run.
Outcome reject(const StatusLines& lines, std::string_view text) {
  showLine(lines, colour::red, text);
  return Outcome::fail();
}

Outcome actOn(Host& host, const ParsedCommand& parsed) {
  if (const auto* rejection = std::get_if<Rejection>(&parsed)) return reject(host, rejection->text);
  if (const auto* fatal = std::get_if<FatalStop>(&parsed)) return Outcome::fatal(std::string(fatal->report));
  return act(host, std::get<Command>(parsed));
}

}  // namespace

int runVeldra(Host& host, std::string_view rawTail) {
  showStartUp(host);
  return finish(host, actOn(host, parseCommand(host, takeCommandTail(rawTail))));
}

}  // namespace veldra
