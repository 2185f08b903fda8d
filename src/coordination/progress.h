#pragma once
// What every waiting loop and every step of the event night does alike:
// a labelled line under the node label, and its entry in the event log.
#include <string_view>

#include "coordination/event_log.h"
#include "frame/console.h"

namespace veldra {

inline void showNodeLine(Host& host, const RunState& run, std::string_view colour,
                         std::string_view message) {
  showLabelled(host, colour::white, run.nodeLabel, colour, message);
}

// The status line " - <message>" and the log entry "<message>".
inline Outcome reportStep(Host& host, RunState& run, std::string_view colour, std::string_view message) {
  showNodeLine(host, run, colour, std::string(" - ") + std::string(message));
  return logMessage(host, run, message);
}

// The first half of one poll: the line at the moving row, the row moved on.
inline void showPollLine(Host& host, RunState& run, std::string_view message) {
  moveCursor(host, run.movingRow);
  showNodeLine(host, run, colour::cyan, std::string(" - ") + std::string(message));
  advanceMovingRow(run, 1, 24);
}

}  // namespace veldra
