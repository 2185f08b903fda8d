#pragma once
// The cells as veldractl reads them: through the host's cells role, so the
// store's name, its link rule, its file type and whose store may be used
// are veldra's own; read-only, nothing made or changed.
#include "ctl/view.h"
#include "host/host.h"

namespace veldra::ctl {

// A store veldra would refuse is shown as refused, with veldra's reason.
CellsView readCellsStore(Cells& cells);

}  // namespace veldra::ctl
