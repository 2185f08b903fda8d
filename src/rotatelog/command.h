#pragma once
// veldra-rotate-log's command line, read whole before anything is done:
//   veldra-rotate-log [-k KEEP] [-z] [-w SECONDS] LOG
// with options as getopts takes them (-zk 3, -k3, -- before LOG), or one
// of --help and --version alone.
#include <string>
#include <string_view>
#include <vector>

namespace veldra::rotatelog {

struct Rotation {
  std::string log;           // the path of TAVRIKON.LOG
  unsigned keep = 14;        // rotated logs kept: LOG.1 (the newest) to LOG.KEEP
  bool compress = false;     // gzip the rotated logs but LOG.1
  unsigned waitSeconds = 30; // the longest wait for the log's lock
};

struct Command {
  enum class Kind { Rotate, Help, Version, Usage };
  Kind kind = Kind::Usage;
  Rotation rotation;   // for Rotate
  std::string fault;   // for Usage: what is wrong, or empty for no arguments
};

// The arguments after the program's name.
Command parseCommand(const std::vector<std::string_view>& args);

// The usage lines, and what --help says after them.
extern const std::string_view kUsage;
extern const std::string_view kHelp;

}  // namespace veldra::rotatelog
