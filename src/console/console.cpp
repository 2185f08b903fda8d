// Status lines composed and written whole, and the screen operations that
// frame them.
#include "console/console.h"

#include <cstdio>

#include "console/routines.h"

namespace veldra {

std::string timeOfDay(const ClockReading& t) {
  int h = t.hour, m = t.minute, s = t.second;
  // The increment runs only when the hundredths round up, and each carry is nested in the one
  // before: 10:59:59.50 makes s 60, then m 60, and gives 11:00:00.
  if (t.hundredths >= 50 && ++s == 60) {
    s = 0;
    if (++m == 60) {
      m = 0;
      if (++h == 24) h = 0;
    }
  }
  char b[16];
  // The remainders keep each field to two digits whatever the clock reports, so the text fits the
  // 16 bytes.
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", h % 100, m % 100, s % 100);
  return b;
}

std::string composeLine(const ClockReading& t, std::string_view colour, std::string_view message) {
  std::string line;
  // 32 is cyan (10 bytes), the time (8), two blanks, a ten-byte colour and CR LF; the longer
  // bright yellow at most makes the string grow.
  line.reserve(32 + message.size());
  line.append(colour::cyan).append(timeOfDay(t)).append("  ");
  line.append(colour).append(message).append("\r\n");
  return line;
}

std::string composeLine(const ClockReading& t, std::string_view labelColour, std::string_view label,
                        std::string_view messageColour, std::string_view message) {
  std::string line;
  line.reserve(48 + label.size() + message.size());
  line.append(colour::cyan).append(timeOfDay(t)).append("  ");
  line.append(labelColour).append(label).append(messageColour).append(message).append("\r\n");
  return line;
}

void showLine(const StatusLines& lines, std::string_view colour, std::string_view message) {
  // The clock is read as the line is composed, so the stamp is the time of showing.
  lines.console.writeOut(composeLine(lines.clock.now(), colour, message));
}

void showLabelled(const StatusLines& lines, std::string_view labelColour, std::string_view label,
                  std::string_view messageColour, std::string_view message) {
  lines.console.writeOut(composeLine(lines.clock.now(), labelColour, label, messageColour, message));
}

void writeResetText(Console& console) { console.writeOut(kResetText); }

// Both screen operations leave the cursor hidden, as the video BIOS did;
// the run shows it again at its end.
void clearScreen(Console& console) { console.writeScreen(std::string("\x1b[H\x1b[2J").append(kHideCursor)); }

void moveCursor(Console& console, int row) {
  char b[32];
  // Terminal rows and columns count from 1, so row 1 is the top line and the cursor lands in its
  // first column.
  std::snprintf(b, sizeof b, "\x1b[%d;1H", row);
  console.writeScreen(std::string(b).append(kHideCursor));
}

void showStartUp(const StatusLines& lines) {
  writeResetText(lines.console);
  // The clear comes before the two lines, which it would otherwise wipe.
  clearScreen(lines.console);
  showLine(lines, colour::brightYellow, kTitle);
  showLine(lines, colour::white, kStartText);
}

void advanceMovingRow(RunState& run, int step, int limit) {
  run.movingRow = static_cast<std::int16_t>(run.movingRow + step);
  // The excess is dropped, not carried over: row 23 with step 3 and limit 24 makes 26 and goes to
  // 1, not 2.
  if (run.movingRow > limit) run.movingRow = 1;
}

std::string numberText(long value) {
  // The minus sign takes the place of the blank: 5 gives " 5" and -5 gives "-5".
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

}  // namespace veldra
