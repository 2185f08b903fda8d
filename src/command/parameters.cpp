/*
 * Turns the words after a keyword into checked values in the run state. Each word is cut from the
 * command tail into run.parameterText, which the next parameter overwrites, so it is judged and
 * stored before another is taken. An Outcome that tests true is a stop and goes straight up to the
 * caller. Directories only gather in the spec fronts until settleFileSpecs joins them to the file
 * specs.
 */
#include "command/parameters.h"

#include <cmath>

#include "console/console.h"
#include "command/number.h"
#include "console/routines.h"
#include "text/words.h"

namespace veldra {

namespace {

// The number of the parameter text, or the fatal stop it causes.
Outcome numberOf(const RunState& run, std::int16_t& value) {
  // A text without digits, such as ABC, is no fault but 0; 40000 is an overflow. On a fault, value
  // keeps what it had.
  ParameterNumber n = parameterNumber(run.parameterText);
  if (n.fault == NumberFault::Overflow) return Outcome::fatal("Overflow");
  if (n.fault == NumberFault::TypeMismatch) return Outcome::fatal("Type mismatch");
  value = n.value;
  return Outcome::proceed();
}

Outcome readMinutes(Host& host, RunState& run) {
  std::int16_t minutes = 0;
  if (Outcome stop = numberOf(run, minutes)) return stop;
  // Stored before the range check because budgetOf reads it from the run state; a refused value
  // stays there too.
  run.minutes = minutes;
  if (minutes < 1 || minutes > 60) return reject(host, "Minutes Must Be 1 to 60");
  return Outcome::proceed();
}

// Polls in the given minutes: minutes x 60 / poll interval, rounded.
std::int16_t budgetOf(const RunState& run) {
  // Halves go to the even neighbour: with an interval of 8, 1 minute is 7.5 polls and gives 8, 3
  // minutes are 22.5 and give 22.
  const double polls = run.minutes * 60.0 / run.pollInterval;
  return static_cast<std::int16_t>(std::nearbyint(polls));
}

}  // namespace

bool takeWord(RunState& run, std::string& word) {
  std::size_t start = 0, length = 0;
  if (locateWord(run.commandTail, run.nextWord, start, length, run.wordCursor) != 0) return false;
  // locateWord counts positions from 1, substr from 0.
  word = run.commandTail.substr(start - 1, length);
  --run.wordsLeft;
  ++run.nextWord;
  return true;
}

Outcome reject(Host& host, std::string_view message) {
  showLine(host, colour::red, message);
  return Outcome::fail();
}

Outcome takeParameter(Host& host, RunState& run) {
  if (run.wordsLeft < 1 || !takeWord(run, run.parameterText))
    return reject(host, "Insufficient Parameter(s) Specified");
  return Outcome::proceed();
}

Outcome readWaitMinutes(Host& host, RunState& run) {
  if (Outcome stop = takeParameter(host, run)) return stop;
  if (Outcome stop = readMinutes(host, run)) return stop;
  run.pollBudget = budgetOf(run);
  return Outcome::proceed();
}

Outcome readOperatorMinutes(Host& host, RunState& run) {
  if (Outcome stop = takeParameter(host, run)) return stop;
  if (Outcome stop = readMinutes(host, run)) return stop;
  // This overwrites run.minutes, but a wait budget already worked out stays as it is.
  run.sysopPollBudget = budgetOf(run);
  return Outcome::proceed();
}

Outcome readNumberOfNodes(Host& host, RunState& run) {
  if (Outcome stop = takeParameter(host, run)) return stop;
  std::int16_t nodes = 0;
  if (Outcome stop = numberOf(run, nodes)) return stop;
  if (nodes < 1 || nodes > 9) return reject(host, "Number of Nodes Must Be 1 to 9");
  run.numberOfNodes = nodes;
  return Outcome::proceed();
}

Outcome readSetValues(Host& host, RunState& run) {
  if (Outcome stop = takeParameter(host, run)) return stop;
  // The flag is stored before the second word is looked for, so SET 1 alone is rejected with
  // flagCopy already 1.
  if (Outcome stop = numberOf(run, run.flagCopy)) return stop;
  if (Outcome stop = takeParameter(host, run)) return stop;
  return numberOf(run, run.countCopy);
}

Outcome readDirectory(Host& host, RunState& run, std::string& directory, SpecFront& front) {
  if (Outcome stop = takeParameter(host, run)) return stop;
  if (pathProbe(host, run.parameterText) != 0) return reject(host, "Invalid File Path Specified");
  directory = run.parameterText;
  // Built backwards so that a later directory is appended, not inserted: with "\" as separator, AB
  // then CD gives "\BA\DC", which reads back as "CD\AB\".
  front.reversed.push_back(host.separator());
  front.reversed.append(directory.rbegin(), directory.rend());
  return Outcome::proceed();
}

void settleFileSpecs(RunState& run) {
  for (auto [front, fileSpec] : {std::pair{&run.logSpecFront, &run.logSpec}, std::pair{&run.boardSpecFront, &run.boardSpec}}) {
    fileSpec->insert(fileSpec->begin(), front->reversed.rbegin(), front->reversed.rend());
    // Emptied so that a second call would not put the same directories in again.
    front->reversed.clear();
  }
}

}  // namespace veldra
