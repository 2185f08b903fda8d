#pragma once
// The DOS drives of a node's emulator: each drive letter a host directory,
// as the emulator's mount lines make them, and the current drive and
// directory of the DOS program that asked. A DOS name is taken within its
// drive: `..` never climbs above the drive's root, a drive the map does not
// hold is a missing directory part, and a root alone names nothing.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

struct DriveMap {
  std::map<char, std::string> roots;  // 'C' -> "/srv/dos", used as it is
  char currentDrive = 'C';
  std::vector<std::string> currentDirectory;  // components below the root

  // Takes "C:\BBS\NODE1" (either separator, any letter case); false when
  // it is not a drive letter, a colon and an absolute directory.
  bool setCurrent(std::string_view dosDirectory);
};

// Where a DOS name leads within the drives.
struct DriveName {
  enum class Kind {
    Path,     // root + below
    NoDrive,  // a drive the map does not hold: a missing directory part
    Nothing,  // empty, a root alone, or ending in a separator
  };
  Kind kind = Kind::Nothing;
  std::string root;   // the drive's host directory
  std::string below;  // the components under it, '/' between them, no . or ..
};

DriveName resolveDrive(const DriveMap& map, std::string_view dosName);

}  // namespace veldra
