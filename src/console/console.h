#pragma once
// Status lines: the one form of console output. Each line starts with
// the time of day in cyan and is written in one piece.
#include <string>
#include <string_view>

#include "night/run_state.h"
#include "host/host.h"

namespace veldra {

namespace colour {
inline constexpr std::string_view red = "\x1b[0;31;40m";
inline constexpr std::string_view green = "\x1b[0;32;40m";
inline constexpr std::string_view blue = "\x1b[0;34;40m";
inline constexpr std::string_view magenta = "\x1b[0;35;40m";
inline constexpr std::string_view cyan = "\x1b[0;36;40m";
inline constexpr std::string_view white = "\x1b[0;37;40m";
inline constexpr std::string_view brightYellow = "\x1b[0;1;33;40m";
}  // namespace colour

inline constexpr std::string_view kResetText = "\x1b[0m \r\n";

inline constexpr std::string_view kTitle = "VELDRA Version 1.0 - Multi-Node PCBoard Event Manager";
inline constexpr std::string_view kStartText = "VELDRA Event Manager Version 1.0 Started";
inline constexpr std::string_view kEndText = "VELDRA Event Manager Version 1.0 Ended";

// hh:mm:ss, rounded to the nearest second (a time in the last half
// second before midnight is stamped 00:00:00).
std::string timeOfDay(const ClockReading& t);

std::string composeLine(const ClockReading& t, std::string_view colour, std::string_view message);
std::string composeLine(const ClockReading& t, std::string_view labelColour, std::string_view label,
                        std::string_view messageColour, std::string_view message);

// Where status lines go: the console, each line stamped by the clock. The
// whole host serves as both.
struct StatusLines {
  StatusLines(Console& to, Clock& stampedBy) : console(to), clock(stampedBy) {}
  StatusLines(Host& host) : StatusLines(host, host) {}
  Console& console;
  Clock& clock;
};

void showLine(const StatusLines& lines, std::string_view colour, std::string_view message);
void showLabelled(const StatusLines& lines, std::string_view labelColour, std::string_view label,
                  std::string_view messageColour, std::string_view message);
void writeResetText(Console& console);
void clearScreen(Console& console);
void moveCursor(Console& console, int row);

// The start-up display: reset text, screen cleared, title and start lines.
// The run shows it first, and the rotation again when it starts.
void showStartUp(const StatusLines& lines);

// Steps the moving row on; past `limit` it goes back to 1.
void advanceMovingRow(RunState& run, int step, int limit);

// A number as messages show it: a leading blank when zero or positive.
std::string numberText(long value);

}  // namespace veldra
