// DOS names on the emulator's drives turned into host paths.
#include "dos/drive_map.h"

#include "text/ascii.h"

namespace veldra {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char driveLetter(char c) {
  const char letter = asciiUpper(c);
  return letter >= 'A' && letter <= 'Z' ? letter : '\0';
}

// The drive a name starts with, or '\0'.
char driveOf(std::string_view name) { return name.size() >= 2 && name[1] == ':' ? driveLetter(name[0]) : '\0'; }

// Applies the components of `path` to `into`: "." stays, ".." goes up but
// never above the root.
void walk(std::vector<std::string>& into, std::string_view path) {
  std::size_t at = 0;
  while (at < path.size()) {
    if (isSeparator(path[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    at = end;
    if (part == ".") continue;
    if (part == "..") {
      if (!into.empty()) into.pop_back();
      continue;
    }
    into.emplace_back(part);
  }
}

}  // namespace

bool DriveMap::setCurrent(std::string_view dosDirectory) {
  const char drive = driveOf(dosDirectory);
  if (drive == '\0' || dosDirectory.size() < 3 || !isSeparator(dosDirectory[2])) return false;
  currentDrive = drive;
  currentDirectory.clear();
  walk(currentDirectory, dosDirectory.substr(2));
  return true;
}

DriveName resolveDrive(const DriveMap& map, std::string_view dosName) {
  DriveName result;
  if (dosName.empty() || isSeparator(dosName.back())) return result;
  char drive = driveOf(dosName);
  std::string_view rest = dosName;
  if (drive != '\0') {
    rest.remove_prefix(2);
    if (rest.empty()) return result;  // "C:" alone, as "C:\" alone
  } else
    drive = map.currentDrive;
  const auto root = map.roots.find(drive);
  if (root == map.roots.end()) {
    result.kind = DriveName::Kind::NoDrive;
    return result;
  }
  // Only the current drive's own directory is known; another drive's
  // relative name starts at its root.
  std::vector<std::string> parts;
  const bool relative = rest.empty() || !isSeparator(rest.front());
  if (relative && drive == map.currentDrive) parts = map.currentDirectory;
  walk(parts, rest);
  if (parts.empty()) return result;
  result.kind = DriveName::Kind::Path;
  result.root = root->second;
  for (const std::string& part : parts) {
    if (!result.below.empty()) result.below += '/';
    result.below += part;
  }
  return result;
}

}  // namespace veldra
