// DOS paths on drives: where veldra runs for a node in a DOS emulator (the
// bridge gives it the emulator's drives), a name is a DOS path, taken
// within its drive's host directory and mapped by the DOS name rules
// below it. Without a drive map names are host paths, as they always were.
#include <cstdlib>
#include <string>

#include "linux/linux_host.h"

namespace veldra {

std::optional<DriveMap> LinuxHost::drivesFromEnvironment() {
  DriveMap map;
  std::string variable = "VELDRA_DRIVE_?";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    variable.back() = letter;
    const char* root = std::getenv(variable.c_str());
    if (root != nullptr && *root != '\0') map.roots.emplace(letter, root);
  }
  if (map.roots.empty()) return std::nullopt;
  // Without a current directory, the root of the first drive.
  map.currentDrive = map.roots.begin()->first;
  if (const char* current = std::getenv("VELDRA_DIRECTORY"); current != nullptr) map.setCurrent(current);
  return map;
}

std::optional<std::string> LinuxHost::hostName(std::string_view dosName) {
  if (!drives_) return names_.hostName(dosName);
  const DriveName on = resolveDrive(*drives_, dosName);
  if (on.kind != DriveName::Kind::Path) return std::nullopt;
  return names_.hostNameBelow(on.root, on.below);
}

FileError LinuxHost::unnamedError(std::string_view dosName) const {
  if (drives_ && resolveDrive(*drives_, dosName).kind == DriveName::Kind::NoDrive) return FileError::PathNotFound;
  return FileError::PathFileAccess;
}

char LinuxHost::separator() { return drives_ ? '\\' : '/'; }

}  // namespace veldra
