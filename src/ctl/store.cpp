// The cells read for status: the host's reading put into the words the
// sysop is shown.
#include "ctl/store.h"

#include <cerrno>

namespace veldra::ctl {

CellsView readCellsStore(Cells& cells) {
  CellsView v;
  const ErrorOr<CellsReading> read = cells.peekCells();
  if (read) {
    v.store = read->store;
    v.flag = read->flag;
    v.count = read->count;
    return v;
  }
  const HostError& e = read.error();
  v.store = e.name();
  v.missing = e.errnum() == ENOENT;
  if (v.missing)
    v.problem = "missing (no node has used the cells since the machine started)";
  else if (e.call() == "open" && e.refusedByRule())
    v.problem = "refused, as veldra refuses it: " + e.reason();
  else if (e.refusedByRule())
    v.problem = e.reason();
  else
    v.problem = "cannot be read: " + e.reason();
  return v;
}

}  // namespace veldra::ctl
