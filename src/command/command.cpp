// The parse of the command tail: the keyword loop and the parameter
// readers, as one pure reading of the tail but for the path probe.
#include "command/command.h"

#include <optional>

#include "command/number.h"
#include "console/routines.h"
#include "night/run_state.h"
#include "text/ascii.h"
#include "text/words.h"

namespace veldra {

namespace {

constexpr std::string_view kInvalidParameter = "Invalid Parameter Specified";

// A parse that is done before the tail is: a rejection, the fatal stop, or
// CHANGE's command. Empty: the next word is read.
using Done = std::optional<ParsedCommand>;

Done rejected(std::string_view text) { return Rejection{text}; }

// Polls in the given minutes (1 to 60): minutes x 60 / poll interval, a
// whole number, since the interval divides a minute.
std::int16_t budgetOf(std::int16_t minutes) {
  static_assert(60 % kPollInterval == 0);
  return static_cast<std::int16_t>(minutes * (60 / kPollInterval));
}

class TailParser {
 public:
  TailParser(Files& files, std::string_view tail)
      : files_(files), tail_(tail), wordsLeft_(static_cast<long>(countWords(tail))) {}

  ParsedCommand parse() {
    do {
      if (Done done = keyword()) return std::move(*done);
    } while (wordsLeft_ > 0);
    return settled();
  }

 private:
  // Takes the next word; false when no word is left.
  bool takeWord(std::string& word) {
    std::size_t start = 0, length = 0;
    if (locateWord(tail_, nextWord_, start, length, cursor_) != 0) return false;
    word = tail_.substr(start - 1, length);
    --wordsLeft_;
    ++nextWord_;
    return true;
  }

  Done parameter(std::string& text) {
    if (wordsLeft_ < 1 || !takeWord(text)) return rejected("Insufficient Parameter(s) Specified");
    return std::nullopt;
  }

  Done number(std::int16_t& value) {
    std::string text;
    if (Done done = parameter(text)) return done;
    const ParameterNumber n = parameterNumber(text);
    if (n.fault == NumberFault::Overflow) return FatalStop{"Overflow"};
    if (n.fault == NumberFault::TypeMismatch) return FatalStop{"Type mismatch"};
    value = n.value;
    return std::nullopt;
  }

  // Minutes 1 to the longest wait, as the budget of polls they make.
  Done minutes(std::int16_t& budget) {
    std::int16_t value = 0;
    if (Done done = number(value)) return done;
    if (value < 1 || value > kLongestWaitMinutes) return rejected("Minutes Must Be 1 to 60");
    budget = budgetOf(value);
    return std::nullopt;
  }

  Done numberOfNodes() {
    std::int16_t nodes = 0;
    if (Done done = number(nodes)) return done;
    if (nodes < 1 || nodes > 9) return rejected("Number of Nodes Must Be 1 to 9");
    command_.numberOfNodes = nodes;
    return std::nullopt;
  }

  // An existing entry, kept reversed in `front` until the tail is read:
  // putting each directory in at once would copy the whole file path once per
  // directory.
  Done directory(std::string& front, std::string* kept) {
    std::string text;
    if (Done done = parameter(text)) return done;
    if (pathProbe(files_, text) != 0) return rejected("Invalid File Path Specified");
    front.push_back(files_.separator());
    front.append(text.rbegin(), text.rend());
    if (kept != nullptr) *kept = std::move(text);
    return std::nullopt;
  }

  Done keyword() {
    std::string word;
    if (!takeWord(word)) return rejected(kInvalidParameter);
    if (word == "DISPLAY") return act(Action::Display);
    if (word == "END") return act(Action::End);
    if (word == "EVENT") {
      act(Action::Event);
      if (Done done = minutes(command_.pollBudget)) return done;
      return numberOfNodes();
    }
    if (word == "LOG") return directory(logFront_, nullptr);
    if (word == "PCBOARD") return directory(boardFront_, &command_.pcboardDirectory);
    if (word == "RESET") return act(Action::Reset);
    if (word == "SET") {
      act(Action::Set);
      if (Done done = number(command_.flagValue)) return done;
      return number(command_.countValue);
    }
    if (word == "SYSOP") {
      act(Action::Sysop);
      if (Done done = minutes(command_.pollBudget)) return done;
      if (Done done = minutes(command_.sysopPollBudget)) return done;
      return numberOfNodes();
    }
    if (word == "WAIT") {
      act(Action::Wait);
      return minutes(command_.pollBudget);
    }
    if (word == "CHANGE") {
      // CHANGE is the whole run: the words after its directory are not read.
      act(Action::Change);
      if (Done done = directory(boardFront_, &command_.pcboardDirectory)) return done;
      return settled();
    }
    return rejected(kInvalidParameter);
  }

  Done act(Action action) {
    command_.action = action;
    return std::nullopt;
  }

  // The command with its directories put in front of the paths, once.
  ParsedCommand settled() {
    command_.logPath.insert(0, std::string(logFront_.rbegin(), logFront_.rend()));
    command_.boardPath.insert(0, std::string(boardFront_.rbegin(), boardFront_.rend()));
    return std::move(command_);
  }

  Files& files_;
  std::string_view tail_;
  long wordsLeft_;
  long nextWord_ = 1;
  WordCursor cursor_;  // where the last word taken ended
  std::string logFront_, boardFront_;  // directories for the paths, reversed
  Command command_;
};

}  // namespace

std::string takeCommandTail(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  std::string tail;
  for (; i < raw.size() && raw[i] != '\r' && raw[i] != '\0'; ++i) tail.push_back(asciiUpper(raw[i]));
  if (tail.empty()) return "DISPLAY";
  for (char& c : tail)
    if (c == '(' || c == ')') c = ' ';
  return tail;
}

ParsedCommand parseCommand(Files& files, std::string_view tail) { return TailParser(files, tail).parse(); }

}  // namespace veldra
