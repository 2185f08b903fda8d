/*
 * Runs one command line from the raw tail to the process return code. The tail is normalised and
 * taken keyword by keyword, which fills a RunState with the action, its values and the file specs;
 * then the checks an action needs are made and the action is carried out. Steps hand back an
 * Outcome, and the first that does not go on leads straight to the ending. CHANGE is the
 * exception: it does its work while the keywords are still being read.
 */
#include "frame/frame.h"

#include "coordination/cells.h"
#include "coordination/event.h"
#include "coordination/event_log.h"
#include "coordination/wait.h"
#include "frame/console.h"
#include "frame/parameters.h"
#include "rotation/rotation.h"
#include "support/routines.h"
#include "support/words.h"

namespace veldra {

namespace {

bool isOneOf(std::string_view action, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (action == n) return true;
  return false;
}

int endSequence(Host& host, RunState& run) {
  showLine(host, colour::brightYellow, kEndText);
  writeResetText(host);
  exitRoutine(host, run.exitStatus);
  // Only the low byte is returned: 16 stays 16, while 256 would become 0.
  return run.exitStatus & 0xFF;
}

// Ends the run at once: a line end and the report, nothing else.
int fatalStop(Host& host, const std::string& report) {
  host.writeOut("\r\n" + report + "\r\n");
  host.exitProcess(255);
  return 255;
}

// Fail sets the status to 16, whereas End and Continue keep whatever status the steps left in the
// run. Fatal skips the end text and the reset text.
int finish(Host& host, RunState& run, const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Fatal: return fatalStop(host, outcome.report);
    case Outcome::Fail: run.exitStatus = 16; break;
    case Outcome::End:
    case Outcome::Continue: break;
  }
  return endSequence(host, run);
}

// One keyword and its parameters. The rotation runs from here.
Outcome takeKeyword(Host& host, RunState& run) {
  std::string word;
  if (!takeWord(run, word)) return reject(host, run, "Invalid Parameter Specified");

  // The comparison is exact and works for lower-case input because takeCommandTail has upper-cased
  // the tail. A later action keyword replaces an earlier one, so "DISPLAY END" runs END.
  if (word == "DISPLAY" || word == "END" || word == "RESET") {
    run.action = word;
    return Outcome::next();
  }
  if (word == "EVENT") {
    run.action = word;
    if (Outcome o = readWaitMinutes(host, run); !o.goesOn()) return o;
    return readNumberOfNodes(host, run);
  }
  if (word == "LOG") return readDirectory(host, run, run.logDirectory, run.logSpec);
  if (word == "PCBOARD") return readDirectory(host, run, run.pcboardDirectory, run.boardSpec);
  if (word == "SET") {
    run.action = word;
    return readSetValues(host, run);
  }
  if (word == "SYSOP") {
    run.action = word;
    if (Outcome o = readWaitMinutes(host, run); !o.goesOn()) return o;
    if (Outcome o = readOperatorMinutes(host, run); !o.goesOn()) return o;
    return readNumberOfNodes(host, run);
  }
  if (word == "WAIT") {
    run.action = word;
    return readWaitMinutes(host, run);
  }
  if (word == "CHANGE") {
    run.action = word;
    if (Outcome o = readDirectory(host, run, run.pcboardDirectory, run.boardSpec); !o.goesOn())
      return Outcome::end();
    // CHANGE never hands back Continue, so words behind it are not read and prepare and dispatch
    // are not reached.
    Outcome rotation = rotate(host, run);
    return rotation.goesOn() ? Outcome::end() : rotation;
  }
  return reject(host, run, "Invalid Parameter Specified");
}

// END is in the second list but not the first: it needs the board file and the node label, yet
// logs no node-down message. EVENT, SYSOP and WAIT go through all three steps.
Outcome prepare(Host& host, RunState& run) {
  if (!isOneOf(run.action, {"DISPLAY", "RESET", "SET"})) {
    if (fileProbe(host, run.boardSpec) != 0) {
      showLine(host, colour::red, "PCBoard Data File " + run.boardSpec + " Not Found");
      return Outcome::fail();
    }
    if (Outcome o = readNodeLabel(host, run); !o.goesOn()) return o;
  }
  if (!isOneOf(run.action, {"DISPLAY", "END", "RESET", "SET"}))
    return logMessage(host, run, kNodeDownMessage);
  return Outcome::next();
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
    char c = raw[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    tail.push_back(c);
  }
  // Tested before parentheses become blanks, so "()" yields two blanks, not DISPLAY.
  if (tail.empty()) return "DISPLAY";
  for (char& c : tail)
    if (c == '(' || c == ')') c = ' ';
  return tail;
}

void showStartUp(Host& host) {
  writeResetText(host);
  clearScreen(host);
  showLine(host, colour::brightYellow, kTitle);
  showLine(host, colour::white, kStartText);
}

int runVeldra(Host& host, std::string_view rawTail) {
  RunState run;
  showStartUp(host);

  run.commandTail = takeCommandTail(rawTail);
  run.wordCount = static_cast<long>(countWords(run.commandTail));
  run.wordsLeft = run.wordCount;
  run.nextWord = 1;

  // The body runs before the count is tested, so even a tail of blanks goes through takeKeyword.
  do {
    Outcome o = takeKeyword(host, run);
    // A status of 16 stops the run even when the step's Outcome says to go on.
    if (!o.goesOn() || run.exitStatus == 16) return finish(host, run, o);
  } while (run.wordsLeft > 0);

  if (Outcome o = prepare(host, run); !o.goesOn()) return finish(host, run, o);
  return finish(host, run, dispatch(host, run));
}

}  // namespace veldra
