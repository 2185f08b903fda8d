#pragma once
// The secondary node's side of the event night: wait for the event to
// start, within the poll budget, then for it to complete, without limit.
#include "night/outcome.h"
#include "night/run_state.h"
#include "host/host.h"

namespace veldra {

Outcome waitAction(Host& host, RunState& run);

}  // namespace veldra
