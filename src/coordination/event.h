#pragma once
// The main node's side of the event night: wait for the secondary nodes,
// start the event, let the operator choose (SYSOP), and end the event.
#include "night/outcome.h"
#include "night/run_state.h"
#include "host/host.h"

namespace veldra {

// The exit status of a SYSOP run whose operator chose maintenance.
inline constexpr std::int16_t kMaintenanceStatus = 4;

Outcome eventAction(Host& host, RunState& run);
Outcome sysopAction(Host& host, RunState& run);
// END, and the end of the event wherever it ends: clears both cells,
// shows and logs it.
Outcome endEvent(Host& host, RunState& run);

}  // namespace veldra
