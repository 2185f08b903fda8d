#pragma once
// The node label and the shared event log. The log's exclusive open is the
// one lock between the nodes; counting a node down happens inside it.
#include <optional>
#include <string>
#include <string_view>

#include "night/outcome.h"
#include "night/run_state.h"
#include "host/host.h"

namespace veldra {

// Every message the nodes log, as written.
namespace logged {
inline constexpr std::string_view nodeDown = "Node Down Counter Updated";
inline constexpr std::string_view eventStarted = "Event Started";
inline constexpr std::string_view eventEnded = "Event Ended";
inline constexpr std::string_view waitingForSecondaryNodes = "Waiting for Secondary Nodes";
inline constexpr std::string_view nodesNotDown = "All Nodes Not Down, Event Aborted";
inline constexpr std::string_view waitingForSysop = "Waiting for Sysop";
inline constexpr std::string_view maintenanceSelected = "Sysop Maintenance Selected";
inline constexpr std::string_view activateSelected = "Activate PCBoard Selected";
inline constexpr std::string_view noResponse = "No Response From Sysop";
inline constexpr std::string_view waitingForStartUp = "Waiting for Event StartUp";
inline constexpr std::string_view startUpNotDetected = "Event StartUp Not Detected";
inline constexpr std::string_view waitingForCompletion = "Waiting for Event Completion";
inline constexpr std::string_view completionDetected = "Event Completion Detected";
inline constexpr std::string_view all[] = {
    nodeDown,        eventStarted,       eventEnded, waitingForSecondaryNodes, nodesNotDown,
    waitingForSysop, maintenanceSelected, activateSelected, noResponse,         waitingForStartUp,
    startUpNotDetected, waitingForCompletion, completionDetected};
}  // namespace logged

inline constexpr int kLogRetries = 5000;
inline constexpr unsigned kLogRetryPauseMs = 1;

// The node label: "Node " and item 91 of the board configuration file.
Outcome readNodeLabel(Files& files, const std::string& boardPath, RunState& run);

// mm-dd-yyyy hh:mm:ss <label> - <message>, without the line end.
std::string composeLogLine(const ClockReading& date, const ClockReading& time,
                           std::string_view label, std::string_view message);

// A log line taken apart again: the reading side of composeLogLine.
struct LogEntry {
  ClockReading stamp;  // date and time of day as the line gives them
  std::string_view label;    // "Node " and item 91, a view into the line
  std::string_view message;  // one of logged::all
};
// A line without its line end; nothing when it is not a line the nodes
// write (another form, a date or time out of range, a message not theirs).
std::optional<LogEntry> parseLogLine(std::string_view line);

// Appends one line to the event log. A log held past every retry is a red
// line and Fail; any other failure stops the run.
Outcome logMessage(Host& host, RunState& run, std::string_view message);
// The node-down line, and the node counted down while the log is held:
// the line and the count go in together or not at all.
Outcome logNodeDown(Host& host, RunState& run);

}  // namespace veldra
