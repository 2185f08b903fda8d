#include "coordination/cells.h"

#include "frame/console.h"

namespace veldra {

Outcome openCells(Host& host) {
  if (const CellsOpened cells = host.openCells(); !cells.ok()) return Outcome::fatal(cells.report());
  return Outcome::proceed();
}

Outcome readCells(Host& host, RunState& run) {
  if (Outcome stop = openCells(host)) return stop;
  run.flagCopy = host.loadCell(kEventFlagCell);
  run.countCopy = host.loadCell(kNodeCountCell);
  return Outcome::proceed();
}

Outcome readCount(Host& host, RunState& run) {
  if (Outcome stop = openCells(host)) return stop;
  run.countCopy = host.loadCell(kNodeCountCell);
  return Outcome::proceed();
}

Outcome setCells(Host& host, std::int16_t first, std::int16_t second) {
  if (Outcome stop = openCells(host)) return stop;
  host.storeCell(kEventFlagCell, static_cast<std::uint8_t>(first & 0xFF));
  host.storeCell(kNodeCountCell, static_cast<std::uint8_t>(second & 0xFF));
  return Outcome::proceed();
}

Outcome clearCells(Host& host) { return setCells(host, 0, 0); }

Outcome raiseFlag(Host& host) {
  if (Outcome stop = openCells(host)) return stop;
  host.storeCell(kEventFlagCell, 255);
  return Outcome::proceed();
}

Outcome countNodeDown(Host& host, RunState& run) {
  if (Outcome stop = readCount(host, run)) return stop;
  run.countCopy = static_cast<std::int16_t>(run.countCopy + 1);
  host.storeCell(kNodeCountCell, static_cast<std::uint8_t>(run.countCopy & 0xFF));
  return Outcome::proceed();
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

Outcome setAction(Host& host, RunState& run) {
  if (Outcome stop = setCells(host, run.flagCopy, run.countCopy)) return stop;
  return cellDisplay(host, run);
}

}  // namespace veldra
