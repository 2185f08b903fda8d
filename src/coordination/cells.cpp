// The cells' operations on top of the host's cells role: each opens the
// store if need be, and a store that fails stops the run with its report.
#include "coordination/cells.h"

#include "console/console.h"

namespace veldra {

namespace {

// The store's name and the reason, which the fatal stop shows whole.
Outcome stopFor(const HostError& e) { return Outcome::fatal("Coordination cells " + e.name() + ": " + e.reason()); }

}  // namespace

Outcome openCells(Cells& cells) {
  if (const ErrorOr<void> opened = cells.openCells(); !opened) return stopFor(opened.error());
  return Outcome::proceed();
}

namespace {

// One cell into its copy; a store that cannot be read stops the run.
Outcome load(Cells& cells, int cell, std::int16_t& copy) {
  const ErrorOr<std::uint8_t> read = cells.loadCell(cell);
  if (!read) return stopFor(read.error());
  copy = *read;
  return Outcome::proceed();
}

Outcome store(Cells& cells, int cell, std::int16_t value) {
  if (const ErrorOr<void> stored = cells.storeCell(cell, static_cast<std::uint8_t>(value & 0xFF)); !stored)
    return stopFor(stored.error());
  return Outcome::proceed();
}

}  // namespace

Outcome readCells(Cells& cells, RunState& run) {
  if (Outcome stop = openCells(cells)) return stop;
  const ErrorOr<CellBytes> read = cells.loadCells();
  if (!read) return stopFor(read.error());
  run.flagCopy = read->flag;
  run.countCopy = read->count;
  return Outcome::proceed();
}

Outcome readCount(Cells& cells, RunState& run) {
  if (Outcome stop = openCells(cells)) return stop;
  return load(cells, kNodeCountCell, run.countCopy);
}

Outcome setCells(Cells& cells, std::int16_t first, std::int16_t second) {
  if (Outcome stop = openCells(cells)) return stop;
  if (Outcome stop = store(cells, kEventFlagCell, first)) return stop;
  return store(cells, kNodeCountCell, second);
}

Outcome clearCells(Cells& cells) { return setCells(cells, 0, 0); }

Outcome raiseFlag(Cells& cells) {
  if (Outcome stop = openCells(cells)) return stop;
  return store(cells, kEventFlagCell, 255);
}

Outcome countNodeDown(Cells& cells, RunState& run) {
  if (Outcome stop = readCount(cells, run)) return stop;
  run.countCopy = static_cast<std::int16_t>(run.countCopy + 1);
  return store(cells, kNodeCountCell, run.countCopy);
}

Outcome cellDisplay(Cells& cells, const StatusLines& lines, RunState& run) {
  if (Outcome stop = readCells(cells, run)) return stop;
  showLabelled(lines, colour::white, "Main Event is: ", colour::magenta, run.flagCopy == 0 ? "Not Active" : "Active");
  showLabelled(lines, colour::white, "Node Count is:", colour::magenta, numberText(run.countCopy));
  return Outcome::proceed();
}

Outcome resetAction(Cells& cells, const StatusLines& lines, RunState& run) {
  if (Outcome stop = clearCells(cells)) return stop;
  return cellDisplay(cells, lines, run);
}

Outcome setAction(Cells& cells, const StatusLines& lines, RunState& run, std::int16_t flagValue,
                  std::int16_t countValue) {
  if (Outcome stop = setCells(cells, flagValue, countValue)) return stop;
  return cellDisplay(cells, lines, run);
}

}  // namespace veldra
