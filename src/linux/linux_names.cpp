// The names of the Linux host: the DOS name mapping over the file system,
// the drives of a node's DOS emulator, and the probes.
//
// DOS paths on drives: where veldra runs for a node in a DOS emulator (the
// bridge gives it the emulator's drives), a name is a DOS path, taken
// within its drive's host directory and mapped by the DOS name rules
// below it. Without a drive map names are host paths, as they always were.
#include "linux/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "dos/wildcard.h"
#include "linux/file_refusals.h"
#include "linux/paths.h"

namespace veldra {

namespace {

using host_path::joined;
using host_path::parent;

// Whether `entry` of `dir` is another user's in a sticky world-writable
// directory; without an entry, whether `dir` is such a directory.
bool foreignEntry(const struct stat& dir, std::optional<struct stat> entry) {
  return posix::stickyWorldWritable(dir) && (!entry || !posix::trustedOwner(entry->st_uid));
}

Entry kindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Entry::Directory;
  if (S_ISREG(st.st_mode)) return Entry::File;
  return Entry::None;
}

}  // namespace

// An entry of a sticky world-writable directory that belongs to neither
// this user nor root is not there for the mapping: any user may have made
// it, as a twin in other letters of the name this one means.
bool LinuxDirectories::exists(const std::string& path) {
  struct stat st, dir;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !(::stat(parent(path).c_str(), &dir) == 0 && foreignEntry(dir, st));
}

void LinuxDirectories::list(const std::string& directory, const std::function<void(std::string_view)>& visit) {
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return;
  // Asked before the directory is read: a share's client asks its server
  // again for the attributes of a directory it has just read.
  struct stat dir, st;
  const bool sticky = ::fstat(::dirfd(d), &dir) == 0 && foreignEntry(dir, std::nullopt);
  while (const dirent* e = ::readdir(d)) {
    if (sticky && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && foreignEntry(dir, st)) continue;
    visit(e->d_name);
  }
  ::closedir(d);
}

std::optional<std::string> LinuxFiles::remapped(std::string_view dosName, const std::string& before) {
  names_.forget();
  auto again = hostName(dosName);
  if (!again || *again == before) return std::nullopt;
  return again;
}

Entry LinuxFiles::probe(std::string_view name) {
  auto path = hostName(name);
  if (!path) return Entry::None;
  struct stat st;
  const std::string pattern = host_path::lastEntry(*path);
  if (!hasWildcard(pattern)) {
    // Walked as an open walks (no twin taken, nothing opened that could
    // wait), so that what the probe finds an open finds. A link the rule
    // refuses is still found, as what it points to: the open refuses it.
    auto found = [](const std::string& at) -> std::optional<Entry> {
      const posix::PathEnd end = posix::walk(at);
      struct stat target;
      if (end.ok() && end.exists) return kindOf(end.entry);
      if (end.refusal == posix::Refusal::LinkOwner)
        return ::stat(at.c_str(), &target) == 0 ? kindOf(target) : Entry::None;
      if (end.ok() || end.error == ENOENT) return std::nullopt;  // missing
      return Entry::None;
    };
    if (auto kind = found(*path)) return *kind;
    path = remapped(name, *path);
    return path ? found(*path).value_or(Entry::None) : Entry::None;
  }

  const std::string dir = parent(*path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Entry::None;
  bool directory = false, file = false;
  while (const dirent* e = ::readdir(d)) {
    if (!wildcardMatch(pattern, e->d_name) || !directories_.exists(joined(dir, e->d_name)) ||
        ::stat(joined(dir, e->d_name).c_str(), &st) != 0)
      continue;
    const Entry kind = kindOf(st);
    file = file || kind == Entry::File;
    directory = directory || kind == Entry::Directory;
  }
  ::closedir(d);
  return file ? Entry::File : directory ? Entry::Directory : Entry::None;
}

// --- Drives ----------------------------------------------------------------

std::optional<DriveMap> LinuxFiles::drivesFromEnvironment() {
  DriveMap map;
  // VELDRA_DRIVE_A to Z in one pass over the environment, not 26 look-ups;
  // of a name given twice the first counts, as for getenv.
  constexpr std::string_view kPrefix = "VELDRA_DRIVE_";
  bool seen[26] = {};
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.size() < kPrefix.size() + 2 || !entry.starts_with(kPrefix) || entry[kPrefix.size() + 1] != '=') continue;
    const char letter = entry[kPrefix.size()];
    if (letter < 'A' || letter > 'Z' || std::exchange(seen[letter - 'A'], true)) continue;
    const std::string_view root = entry.substr(kPrefix.size() + 2);
    if (!root.empty()) map.roots.emplace(letter, std::string(root));
  }
  if (map.roots.empty()) return std::nullopt;
  // Without a current directory, the root of the first drive.
  map.currentDrive = map.roots.begin()->first;
  if (const char* current = std::getenv("VELDRA_DIRECTORY"); current != nullptr) map.setCurrent(current);
  return map;
}

std::optional<std::string> LinuxFiles::hostName(std::string_view dosName) {
  if (!drives_) return names_.hostName(dosName);
  const DriveName on = resolveDrive(*drives_, dosName);
  if (on.kind != DriveName::Kind::Path) return std::nullopt;
  return names_.hostNameBelow(on.root, on.below);
}

FileError LinuxFiles::unnamedError(std::string_view dosName) const {
  if (drives_ && resolveDrive(*drives_, dosName).kind == DriveName::Kind::NoDrive) return FileError::PathNotFound;
  return FileError::PathFileAccess;
}

char LinuxFiles::separator() { return drives_ ? '\\' : '/'; }

}  // namespace veldra
