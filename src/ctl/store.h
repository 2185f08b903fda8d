#pragma once
// The few things veldractl does on Linux itself: the cells store opened
// read-only (never created or grown, unlike a node's open), and the SVG
// picture written to the file the sysop names.
#include <string>

#include "ctl/view.h"

namespace veldra::ctl {

// VELDRA_CELLS when set and not empty, else /dev/shm/veldra-cells.
std::string cellsStorePath();
CellsView readCellsStore(const std::string& path);

}  // namespace veldra::ctl
