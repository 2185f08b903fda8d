#pragma once
// What every waiting loop and every step of the event night does alike:
// a labelled line under the node label, and its entry in the event log.
#include <string_view>

#include "coordination/event_log.h"
#include "console/console.h"
#include "console/routines.h"

namespace veldra {

inline void showNodeLine(const StatusLines& lines, const RunState& run, std::string_view colour,
                         std::string_view message) {
  showLabelled(lines, colour::white, run.nodeLabel, colour, message);
}

// The status line " - <message>" and the log entry "<message>".
inline Outcome reportStep(Host& host, RunState& run, std::string_view colour, std::string_view message) {
  showNodeLine(host, run, colour, std::string(" - ") + std::string(message));
  return logMessage(host, run, message);
}

// The first half of one poll: the line at the moving row, the row moved on.
inline void showPollLine(const StatusLines& lines, RunState& run, std::string_view message) {
  moveCursor(lines.console, run.movingRow);
  showNodeLine(lines, run, colour::cyan, std::string(" - ") + std::string(message));
  advanceMovingRow(run, 1, 24);
}

// The poll of a waiting loop, from row 2: while the awaited state is not
// there and polls are left, its line, a sleep of the poll interval, the
// cells read again, the screen cleared. `budget` counts the polls down;
// without one (the wait for the event's completion) it polls until the
// state comes. The caller looks at the state again after it.
inline Outcome pollCells(Host& host, RunState& run, std::string_view message, std::int16_t* budget,
                         Outcome (*read)(Cells&, RunState&), bool (*arrived)(const RunState&)) {
  run.movingRow = 2;
  while (!arrived(run) && (budget == nullptr || *budget != 0)) {
    showPollLine(host, run, message);
    delaySeconds(host, static_cast<unsigned>(kPollInterval));
    if (budget != nullptr) --*budget;
    if (Outcome stop = read(host, run)) return stop;
    clearScreen(host);
  }
  return Outcome::proceed();
}

}  // namespace veldra
