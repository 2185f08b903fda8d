#pragma once
// The two coordination cells every node on the machine shares: the event
// flag and the node count. Every access is one byte load or one byte
// store; the only read-modify-write, counting a node down, runs inside the
// event log's exclusive open.
#include "console/console.h"
#include "night/outcome.h"
#include "night/run_state.h"
#include "host/host.h"

namespace veldra {

inline constexpr int kEventFlagCell = 0;
inline constexpr int kNodeCountCell = 1;

// Opens the store at its first use; a store that cannot be had stops the run.
Outcome openCells(Cells& cells);

// Each operation opens the store if need be; a store that cannot be opened,
// read or written stops the run.
Outcome readCells(Cells& cells, RunState& run);
Outcome readCount(Cells& cells, RunState& run);
Outcome clearCells(Cells& cells);
Outcome raiseFlag(Cells& cells);
Outcome setCells(Cells& cells, std::int16_t first, std::int16_t second);
Outcome countNodeDown(Cells& cells, RunState& run);

// Reads the cells and shows them as two labelled lines.
Outcome cellDisplay(Cells& cells, const StatusLines& lines, RunState& run);

Outcome resetAction(Cells& cells, const StatusLines& lines, RunState& run);
// SET: both cells to the low 8 bits of the two values, then shown.
Outcome setAction(Cells& cells, const StatusLines& lines, RunState& run, std::int16_t flagValue,
                  std::int16_t countValue);

}  // namespace veldra
