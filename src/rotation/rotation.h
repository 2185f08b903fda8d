#pragma once
// The rotation of PCBoard's one event time through the weekly schedule.
#include <string>
#include <vector>

#include "frame/outcome.h"
#include "frame/run_state.h"
#include "host/host.h"

namespace veldra {

inline constexpr int kMaxEvents = 15;
inline constexpr int kMaxBoardItems = 198;
inline constexpr int kEventTimeItem = 113;

struct ScheduledEvent {
  std::string time;
  std::string days;
};

// Reads and checks the schedule file of the PCBoard directory. On success
// `events` holds 0 or 2 to 15 entries in order.
Outcome readSchedule(Host& host, RunState& run, std::vector<ScheduledEvent>& events);

// Picks the current and the next event and rewrites PCBOARD.DAT.
Outcome updateBoard(Host& host, RunState& run, const std::vector<ScheduledEvent>& events);

// The whole rotation, from its start display to the board update. Leaves
// the exit status at the current event's number on success.
Outcome rotate(Host& host, RunState& run);

}  // namespace veldra
