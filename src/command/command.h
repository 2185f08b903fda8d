#pragma once
// The command value: what one command tail asks for, read and checked
// whole before anything shared is touched. The parse gives a command, a
// rejection or the fatal stop; the run acts on it. Only CHANGE acts before
// the tail is read to its end: its words stop at its directory.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "host/host.h"
#include "night/run_state.h"

namespace veldra {

// The action keywords, and None for a tail without one (LOG or PCBOARD
// alone): it counts the node down and displays the cells.
enum class Action { None, Display, End, Reset, Set, Event, Sysop, Wait, Change };

struct Command {
  Action action = Action::None;  // the last action keyword taken
  // The parameters of the last action keyword that has them. A keyword
  // sets only its own: EVENT 10 3 WAIT 5 waits with WAIT's budget and
  // EVENT's number of nodes.
  std::int16_t pollBudget = 0;       // EVENT, SYSOP, WAIT
  std::int16_t sysopPollBudget = 0;  // SYSOP
  std::int16_t numberOfNodes = 0;    // EVENT, SYSOP
  std::int16_t flagValue = 0;        // SET, for the event flag
  std::int16_t countValue = 0;       // SET, for the node count
  // Each LOG directory goes in front of the event log path, each PCBOARD
  // or CHANGE directory in front of the board configuration path, in
  // front of the directories before it, with the host's separator.
  std::string logPath{kEventLogName};
  std::string boardPath{kBoardFileName};
  std::string pcboardDirectory;  // the last PCBOARD or CHANGE directory
};

// A tail refused with its red line; the run ends as a failed run.
struct Rejection {
  std::string_view text;
};

// A parameter that is no 16-bit number ("Overflow", "Type mismatch"): the
// run stops at once with the report.
struct FatalStop {
  std::string_view report;
};

using ParsedCommand = std::variant<Command, Rejection, FatalStop>;

// The command tail as the program takes it: leading blanks skipped, cut at
// the first CR or NUL, a to z upper-cased, parentheses made blanks, and an
// empty tail made "DISPLAY".
std::string takeCommandTail(std::string_view raw);

// Reads the keywords of a taken tail and their parameters, in order; the
// first word refused ends the parse. A directory parameter is probed
// through the host where it is read, so a later word's fault never comes
// before an earlier directory's.
ParsedCommand parseCommand(Files& files, std::string_view tail);

}  // namespace veldra
