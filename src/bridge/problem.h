#pragma once
// What stops the bridge, or a request, as a value: its kind (what the
// bridge does about it) and its text (what the sysop reads).
#include <string>

namespace veldra::bridge {

struct Problem {
  enum Kind {
    Configuration,  // the command line or the configuration file: exit 2
    Refused,        // a bridge directory the bridge may not serve: exit 2
    Held,           // another bridge serves the directory: exit 2
    Failed,         // the system failed the bridge: exit 1
  };
  Kind kind = Failed;
  std::string text;
};

}  // namespace veldra::bridge
