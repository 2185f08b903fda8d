#pragma once
// The cells as veldractl reads them: through the host's cells role, so the
// store's name, its link rule, its file type and whose store may be used
// are veldra's own; read-only, nothing made or changed.
#include <cstdint>
#include <string>

#include "ctl/reading/problem.h"
#include "host/host.h"

namespace veldra::ctl {

struct CellBytes {
  std::uint8_t flag = 0;
  std::uint8_t count = 0;
};

// The two cells as a reader sees them: the store may be missing, refused
// or short.
struct CellsView {
  std::string store;  // its path
  ErrorOr<CellBytes, Problem> bytes;
};

// A store veldra would refuse is shown as refused, with veldra's reason.
CellsView readCellsStore(Cells& cells);

}  // namespace veldra::ctl
