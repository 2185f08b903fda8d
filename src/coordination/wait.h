#pragma once
// The secondary node's side of the event night: wait for the event to
// start, within the poll budget, then for it to complete, without limit.
#include "frame/outcome.h"
#include "frame/run_state.h"
#include "host/host.h"

namespace veldra {

Outcome waitAction(Host& host, RunState& run);

}  // namespace veldra
