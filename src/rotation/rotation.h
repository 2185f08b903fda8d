#pragma once
// The rotation of PCBoard's one event time through the weekly schedule:
// CHANGE's whole run, planned by planRotation and carried out here.
#include <string>

#include "console/console.h"
#include "night/outcome.h"
#include "host/host.h"
#include "rotation/plan.h"

namespace veldra {

// The whole rotation, from its start display to the board update. It
// always ends the run: on success with the current event's number as the
// exit status (0 when none is current).
Outcome rotate(Files& files, const StatusLines& lines, const std::string& pcboardDirectory);

}  // namespace veldra
