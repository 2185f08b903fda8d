#pragma once
// The configuration of one node's bridge, one setting a line:
//   directory = /srv/dosbox/node1/bridge    the node's bridge directory
//   drive C = /srv/dosbox/c                 a DOS drive, as the emulator mounts it
//   cells = /srv/bbs/veldra-cells           VELDRA_CELLS for the node (optional)
//   veldra = /usr/bin/veldra                the program (optional)
// Blank lines and lines starting with '#' are left out; blanks around the
// '=' and at either end do not count.
#include <map>
#include <string>
#include <string_view>

namespace veldra::bridge {

struct Config {
  std::string directory;
  std::map<char, std::string> drives;
  std::string cells;  // empty: the default store
  std::string veldra = "/usr/bin/veldra";
};

// The configuration, or the first fault as "line N: ..." in `error`.
Config parseConfig(std::string_view text, std::string& error);

}  // namespace veldra::bridge
