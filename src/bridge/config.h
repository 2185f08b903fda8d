#pragma once
// The configuration of one node's bridge, one setting a line:
//   directory = /srv/dosbox/node1/bridge    the node's bridge directory
//   drive C = /srv/dosbox/c                 a DOS drive, as the emulator mounts it
//   cells = /srv/bbs/veldra-cells           VELDRA_CELLS for the node (optional)
//   veldra = /usr/bin/veldra                the program (optional: the one
//                                           installed beside the bridge)
// Blank lines and lines starting with '#' are left out; blanks around the
// '=' and at either end do not count.
#include <map>
#include <string>
#include <string_view>

#include "bridge/problem.h"
#include "host/result.h"

namespace veldra::bridge {

struct Config {
  std::string directory;
  std::map<char, std::string> drives;
  std::string cells;   // empty: the default store
  std::string veldra;  // empty: the one beside the bridge
};

// The configuration, or its first fault as "line N: ...".
ErrorOr<Config, Problem> parseConfig(std::string_view text);

}  // namespace veldra::bridge
