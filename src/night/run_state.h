#pragma once
// The night's own facts: what this node knows of the event night while one
// run acts on its command. The command itself (command/command.h) is read
// once and not changed; what a single step needs (an open file, the keys
// typed) is that step's own.
#include <cstdint>
#include <string>
#include <string_view>

namespace veldra {

// The event log's file name, in the current directory or a LOG directory.
inline constexpr std::string_view kEventLogName = "TAVRIKON.LOG";
// The board's configuration file, in the current directory or a PCBOARD
// directory, and CHANGE's schedule beside it.
inline constexpr std::string_view kBoardFileName = "PCBOARD.DAT";
inline constexpr std::string_view kScheduleFileName = "TAVRIKON.DAT";

// The red line for a board file that is not there.
inline std::string boardFileNotFound(std::string_view boardPath) {
  return "PCBoard Data File " + std::string(boardPath) + " Not Found";
}

// Seconds between two polls of a waiting loop, for the whole run.
inline constexpr std::int16_t kPollInterval = 2;
// The longest wait a node or the operator is given, in minutes.
inline constexpr std::int16_t kLongestWaitMinutes = 60;

struct RunState {
  std::string logPath;    // the event log this node writes
  std::string nodeLabel;  // "Node " and the board's item 91, where the action needs it

  // The polls left of the waits; each wait counts its own down.
  std::int16_t pollBudget = 0;
  std::int16_t sysopPollBudget = 0;
  std::int16_t numberOfNodes = 0;  // the nodes that must be down before the event starts

  // The program's copies of the two coordination cells.
  std::int16_t flagCopy = 0;
  std::int16_t countCopy = 0;

  std::int16_t movingRow = 1;  // the screen row of the next poll line
};

}  // namespace veldra
