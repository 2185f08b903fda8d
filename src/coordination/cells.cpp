#include "coordination/cells.h"

#include "frame/console.h"

namespace veldra {

Outcome openCells(Host& host) {
  if (const CellsOpened cells = host.openCells(); !cells.ok()) return Outcome::fatal(cells.report());
  return Outcome::next();
}

Outcome readCells(Host& host, RunState& run) {
  if (Outcome o = openCells(host); !o.goesOn()) return o;
  run.flagCopy = host.loadCell(kEventFlagCell);
  run.countCopy = host.loadCell(kNodeCountCell);
  return Outcome::next();
}

Outcome readCount(Host& host, RunState& run) {
  if (Outcome o = openCells(host); !o.goesOn()) return o;
  run.countCopy = host.loadCell(kNodeCountCell);
  return Outcome::next();
}

Outcome setCells(Host& host, std::int16_t first, std::int16_t second) {
  if (Outcome o = openCells(host); !o.goesOn()) return o;
  host.storeCell(kEventFlagCell, static_cast<std::uint8_t>(first & 0xFF));
  host.storeCell(kNodeCountCell, static_cast<std::uint8_t>(second & 0xFF));
  return Outcome::next();
}

Outcome clearCells(Host& host) { return setCells(host, 0, 0); }

Outcome raiseFlag(Host& host) {
  if (Outcome o = openCells(host); !o.goesOn()) return o;
  host.storeCell(kEventFlagCell, 255);
  return Outcome::next();
}

Outcome countNodeDown(Host& host, RunState& run) {
  if (Outcome o = readCount(host, run); !o.goesOn()) return o;
  run.countCopy = static_cast<std::int16_t>(run.countCopy + 1);
  host.storeCell(kNodeCountCell, static_cast<std::uint8_t>(run.countCopy & 0xFF));
  return Outcome::next();
}

Outcome cellDisplay(Host& host, RunState& run) {
  if (Outcome o = readCells(host, run); !o.goesOn()) return o;
  showLabelled(host, colour::white, "Main Event is: ", colour::magenta,
               run.flagCopy == 0 ? "Not Active" : "Active");
  showLabelled(host, colour::white, "Node Count is:", colour::magenta, numberText(run.countCopy));
  return Outcome::next();
}

Outcome resetAction(Host& host, RunState& run) {
  if (Outcome o = clearCells(host); !o.goesOn()) return o;
  return cellDisplay(host, run);
}

Outcome setAction(Host& host, RunState& run) {
  if (Outcome o = setCells(host, run.flagCopy, run.countCopy); !o.goesOn()) return o;
  return cellDisplay(host, run);
}

}  // namespace veldra
