#pragma once
// The rotation of PCBoard's one event time through the weekly schedule.
#include <string>

#include "night/outcome.h"
#include "night/run_state.h"
#include "host/host.h"
#include "rotation/plan.h"

namespace veldra {

// Writes the plan's PCBOARD.DAT, replacing the file whole.
Outcome updateBoard(Host& host, const RotationPlan& plan);

// The whole rotation, from its start display to the board update. It
// always ends the run: on success with the exit status at the current
// event's number.
Outcome rotate(Host& host, RunState& run);

}  // namespace veldra
