#pragma once
// The node label and the shared event log. The log's exclusive open is the
// one lock between the nodes; counting a node down happens inside it.
#include <string>
#include <string_view>

#include "frame/outcome.h"
#include "frame/run_state.h"
#include "host/host.h"

namespace veldra {

inline constexpr std::string_view kNodeDownMessage = "Node Down Counter Updated";
inline constexpr int kLogRetries = 5000;
inline constexpr unsigned kLogRetryPauseMs = 1;

// "Node " and item 91 of the board configuration file.
Outcome readNodeLabel(Host& host, RunState& run);

// mm-dd-yyyy hh:mm:ss <label> - <message>, without the line end.
std::string composeLogLine(const ClockReading& date, const ClockReading& time,
                           std::string_view label, std::string_view message);

// Appends one line to the event log; for the node-down message also counts
// the node down while the log is held. A log held past every retry is a
// red line and Fail; any other failure stops the run.
Outcome logMessage(Host& host, RunState& run, std::string_view message);

}  // namespace veldra
