// veldra-rotate-log: rotates VELDRA's event log under the log's own lock.
#include <string>
#include <string_view>
#include <vector>

#include "linux/posix.h"
#include "rotatelog/command.h"
#include "rotatelog/rotate.h"

// Has parseCommand read the arguments, then either prints a text or calls rotateLog, and turns the
// result into the exit status. Asked-for texts go to standard output, usage faults and failed
// rotations to standard error, so a script can tell them apart.
int main(int argc, char** argv) {
  using veldra::rotatelog::Command;
  // The views point into argv, which lasts as long as the process.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const Command command = veldra::rotatelog::parseCommand(args);
  int status = 2;
  switch (command.kind) {
    case Command::Kind::Help:
      veldra::posix::writeAll(1, std::string(veldra::rotatelog::kUsage) + std::string(veldra::rotatelog::kHelp));
      status = 0;
      break;
    case Command::Kind::Version:
      veldra::posix::writeAll(1, "veldra-rotate-log (VELDRA) " VELDRA_VERSION "\n");
      status = 0;
      break;
    case Command::Kind::Usage: {
      // A run without arguments has no fault text and gets the usage lines alone.
      std::string text = command.fault.empty() ? "" : "veldra-rotate-log: " + command.fault + "\n";
      veldra::posix::writeAll(2, text + std::string(veldra::rotatelog::kUsage));
      status = 2;
      break;
    }
    case Command::Kind::Rotate: {
      const auto rotated = veldra::rotatelog::rotateLog(command.rotation);
      if (!rotated) veldra::posix::writeAll(2, "veldra-rotate-log: " + rotated.error().text() + "\n");
      status = rotated ? 0 : 1;
      break;
    }
  }
  return status;
}
