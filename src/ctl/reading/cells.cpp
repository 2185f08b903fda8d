// The cells read for status: the host's reading put into the words the
// sysop is shown.
#include "ctl/reading/cells.h"

#include <cerrno>

namespace veldra::ctl {

namespace {

Problem problemOf(const HostError& e) {
  if (e.errnum() == ENOENT)
    return Problem(ProblemKind::CellsMissing, "missing (no node has used the cells since the machine started)");
  if (e.code() == FileError::InputPastEnd) return Problem(ProblemKind::CellsUnreadable, e.reason());
  if (e.refusedByRule()) return Problem(ProblemKind::CellsRefused, "refused, as veldra refuses it: " + e.reason());
  return Problem(ProblemKind::CellsUnreadable, "cannot be read: " + e.reason());
}

}  // namespace

CellsView readCellsStore(Cells& cells) {
  const ErrorOr<CellsReading> read = cells.peekCells();
  if (!read) return CellsView{read.error().name(), problemOf(read.error())};
  return CellsView{read->store, CellBytes{read->flag, read->count}};
}

}  // namespace veldra::ctl
