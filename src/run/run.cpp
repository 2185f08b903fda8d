#include "run/run.h"

#include "coordination/cells.h"
#include "coordination/event.h"
#include "coordination/event_log.h"
#include "coordination/wait.h"
#include "console/console.h"
#include "command/parameters.h"
#include "rotation/rotation.h"
#include "text/ascii.h"
#include "console/routines.h"
#include "text/words.h"

namespace veldra {

namespace {

bool isOneOf(std::string_view action, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (action == n) return true;
  return false;
}

// The status of a run that failed: a rejected command line, a missing
// file, a wait that ran out, a rotation that could not be done.
constexpr std::int16_t kFailedRunStatus = 16;

int endSequence(Host& host, RunState& run) {
  showLine(host, colour::brightYellow, kEndText);
  writeResetText(host);
  exitRoutine(host, run.exitStatus);
  return run.exitStatus & 0xFF;
}

// Ends the run at once: a line end and the report, nothing else.
int fatalStop(Host& host, const std::string& report) {
  host.writeOut("\r\n" + report + "\r\n");
  host.exitProcess(255);
  return 255;
}

// The one place a run ends.
int finish(Host& host, RunState& run, const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Fatal: return fatalStop(host, outcome.report);
    case Outcome::Fail: run.exitStatus = kFailedRunStatus; break;
    case Outcome::End:
    case Outcome::Proceed: break;
  }
  return endSequence(host, run);
}

// One keyword and its parameters. The rotation runs from here.
Outcome takeKeyword(Host& host, RunState& run) {
  std::string word;
  if (!takeWord(run, word)) return reject(host, "Invalid Parameter Specified");

  if (word == "DISPLAY" || word == "END" || word == "RESET") {
    run.action = word;
    return Outcome::proceed();
  }
  if (word == "EVENT") {
    run.action = word;
    if (Outcome stop = readWaitMinutes(host, run)) return stop;
    return readNumberOfNodes(host, run);
  }
  if (word == "LOG") return readDirectory(host, run, run.logDirectory, run.logSpecFront);
  if (word == "PCBOARD") return readDirectory(host, run, run.pcboardDirectory, run.boardSpecFront);
  if (word == "SET") {
    run.action = word;
    return readSetValues(host, run);
  }
  if (word == "SYSOP") {
    run.action = word;
    if (Outcome stop = readWaitMinutes(host, run)) return stop;
    if (Outcome stop = readOperatorMinutes(host, run)) return stop;
    return readNumberOfNodes(host, run);
  }
  if (word == "WAIT") {
    run.action = word;
    return readWaitMinutes(host, run);
  }
  if (word == "CHANGE") {
    run.action = word;
    // CHANGE is the whole run: the words after its directory are not read,
    // and the rotation always ends the run.
    if (Outcome stop = readDirectory(host, run, run.pcboardDirectory, run.boardSpecFront)) return stop;
    return rotate(host, run);
  }
  return reject(host, "Invalid Parameter Specified");
}

Outcome prepare(Host& host, RunState& run) {
  if (!isOneOf(run.action, {"DISPLAY", "RESET", "SET"})) {
    if (fileProbe(host, run.boardSpec) != 0) {
      showLine(host, colour::red, "PCBoard Data File " + run.boardSpec + " Not Found");
      return Outcome::fail();
    }
    if (Outcome stop = readNodeLabel(host, run)) return stop;
  }
  if (!isOneOf(run.action, {"DISPLAY", "END", "RESET", "SET"}))
    return logMessage(host, run, kNodeDownMessage);
  return Outcome::proceed();
}

Outcome dispatch(Host& host, RunState& run) {
  if (run.action == "END") return endEvent(host, run);
  if (run.action == "EVENT") return eventAction(host, run);
  if (run.action == "RESET") return resetAction(host, run);
  if (run.action == "SET") return setAction(host, run);
  if (run.action == "SYSOP") return sysopAction(host, run);
  if (run.action == "WAIT") return waitAction(host, run);
  return cellDisplay(host, run);  // DISPLAY, or no action keyword at all
}

}  // namespace

std::string takeCommandTail(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  std::string tail;
  for (; i < raw.size() && raw[i] != '\r' && raw[i] != '\0'; ++i) {
    tail.push_back(asciiUpper(raw[i]));
  }
  if (tail.empty()) return "DISPLAY";
  for (char& c : tail)
    if (c == '(' || c == ')') c = ' ';
  return tail;
}

int runVeldra(Host& host, std::string_view rawTail) {
  RunState run;
  showStartUp(host);

  run.commandTail = takeCommandTail(rawTail);
  run.wordCount = static_cast<long>(countWords(run.commandTail));
  run.wordsLeft = run.wordCount;
  run.nextWord = 1;

  do {
    if (Outcome stop = takeKeyword(host, run)) return finish(host, run, stop);
  } while (run.wordsLeft > 0);
  settleFileSpecs(run);

  if (Outcome stop = prepare(host, run)) return finish(host, run, stop);
  return finish(host, run, dispatch(host, run));
}

}  // namespace veldra
