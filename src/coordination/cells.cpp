// The cells' operations on top of the host's cells role: each opens the
// store if need be, and a store that fails stops the run with its report.
#include "coordination/cells.h"

#include "console/console.h"

namespace veldra {

namespace {

// The store's name and the reason, which the fatal stop shows whole.
Outcome stopFor(const HostError& e) { return Outcome::fatal("Coordination cells " + e.name() + ": " + e.reason()); }

}  // namespace

Outcome openCells(Host& host) {
  if (const ErrorOr<void> opened = host.openCells(); !opened) return stopFor(opened.error());
  return Outcome::proceed();
}

namespace {

// One cell into its copy; a store that cannot be read stops the run.
Outcome load(Host& host, int cell, std::int16_t& copy) {
  const ErrorOr<std::uint8_t> read = host.loadCell(cell);
  if (!read) return stopFor(read.error());
  copy = *read;
  return Outcome::proceed();
}

Outcome store(Host& host, int cell, std::int16_t value) {
  if (const ErrorOr<void> stored = host.storeCell(cell, static_cast<std::uint8_t>(value & 0xFF)); !stored)
    return stopFor(stored.error());
  return Outcome::proceed();
}

}  // namespace

Outcome readCells(Host& host, RunState& run) {
  if (Outcome stop = openCells(host)) return stop;
  if (Outcome stop = load(host, kEventFlagCell, run.flagCopy)) return stop;
  return load(host, kNodeCountCell, run.countCopy);
}

Outcome readCount(Host& host, RunState& run) {
  if (Outcome stop = openCells(host)) return stop;
  return load(host, kNodeCountCell, run.countCopy);
}

Outcome setCells(Host& host, std::int16_t first, std::int16_t second) {
  if (Outcome stop = openCells(host)) return stop;
  if (Outcome stop = store(host, kEventFlagCell, first)) return stop;
  return store(host, kNodeCountCell, second);
}

Outcome clearCells(Host& host) { return setCells(host, 0, 0); }

Outcome raiseFlag(Host& host) {
  if (Outcome stop = openCells(host)) return stop;
  return store(host, kEventFlagCell, 255);
}

Outcome countNodeDown(Host& host, RunState& run) {
  if (Outcome stop = readCount(host, run)) return stop;
  run.countCopy = static_cast<std::int16_t>(run.countCopy + 1);
  return store(host, kNodeCountCell, run.countCopy);
}

Outcome cellDisplay(Host& host, RunState& run) {
  if (Outcome stop = readCells(host, run)) return stop;
  showLabelled(host, colour::white, "Main Event is: ", colour::magenta,
               run.flagCopy == 0 ? "Not Active" : "Active");
  showLabelled(host, colour::white, "Node Count is:", colour::magenta, numberText(run.countCopy));
  return Outcome::proceed();
}

Outcome resetAction(Host& host, RunState& run) {
  if (Outcome stop = clearCells(host)) return stop;
  return cellDisplay(host, run);
}

Outcome setAction(Host& host, RunState& run, std::int16_t flagValue, std::int16_t countValue) {
  if (Outcome stop = setCells(host, flagValue, countValue)) return stop;
  return cellDisplay(host, run);
}

}  // namespace veldra
