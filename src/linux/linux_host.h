#pragma once
// The host on Linux: its four roles, each a part of its own with its own
// state (linux_console.h, linux_clock.h, linux_cells.h, linux_files.h),
// and the whole machine made of them, as the two mains hand it on.
#include "host/assembled_host.h"
#include "linux/linux_cells.h"
#include "linux/linux_clock.h"
#include "linux/linux_console.h"
#include "linux/linux_files.h"

namespace veldra {

// The parts, made before the host that passes the calls on to them, and
// gone after it: the files first, whose locks hold the end signals, the
// console last, which gives the terminal back.
struct LinuxParts {
  LinuxConsole console;
  LinuxClock clock;
  LinuxCells cells;
  LinuxFiles files;
};

class LinuxHost final : private LinuxParts, public AssembledHost {
 public:
  // Ignores SIGPIPE and SIGXFSZ: a console that went away or a file-size
  // limit turns into an error result, never into the end of the process.
  LinuxHost();

  // The files part itself, for what only the Linux one offers.
  LinuxFiles& linuxFiles() { return files; }
};

}  // namespace veldra
