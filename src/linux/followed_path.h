#pragma once
// Host paths opened with their symbolic links followed by one rule: a link
// is followed only where its owner is the running user, root, or the owner
// of what it points to; nothing is ever made through a dangling link. Every
// open of the Linux host goes through here. The links are resolved here,
// one component at a time from directory descriptors, and the last
// component is opened with O_NOFOLLOW and confirmed with fstat, so what is
// opened is what was checked.
#include <sys/stat.h>

#include <string>

namespace veldra::posix {

// Where a path leads: the directory that holds its last entry and that
// entry's name there.
// Why a path is not followed.
enum class Refusal {
  None,
  LinkOwner,     // a link whose owner is neither this user, root, nor the owner of what it points to
  DanglingLink,  // a link to nothing, through which a file would be made
};

class PathEnd {
 public:
  PathEnd() = default;
  PathEnd(PathEnd&& other) noexcept;
  PathEnd& operator=(PathEnd&& other) noexcept;
  PathEnd(const PathEnd&) = delete;
  PathEnd& operator=(const PathEnd&) = delete;
  ~PathEnd();

  int error = 0;             // errno of the walk; EACCES with a refusal
  Refusal refusal = Refusal::None;
  int dir = -1;              // O_PATH descriptor of the directory, owned
  std::string name;          // the last entry, never a link when it exists
  std::string path;          // the way there with the links replaced
  bool exists = false;
  bool throughLink = false;  // the last entry was named by a link
  struct stat entry {};      // lstat of the entry, when it exists

  bool ok() const { return error == 0; }
};

// Follows the links of `path` (absolute, or relative to the current
// directory) by the rule.
PathEnd walk(const std::string& path);

// An open descriptor, or why there is none.
struct Followed {
  int fd = -1;
  int error = 0;  // errno; EACCES with a refusal
  Refusal refusal = Refusal::None;
  bool created = false;
  bool directoryFound = false;  // for ENOENT: only the last entry is missing
  PathEnd end;           // where the path led
  struct stat st {};     // fstat of the open file
  bool ok() const { return fd >= 0; }
};

// Opens what `path` leads to with `flags`; with O_CREAT a missing entry is
// made with `mode` (exclusively: an entry that appears meanwhile is walked
// to again), never through a dangling link.
Followed openFollowed(const std::string& path, int flags, mode_t mode = 0);

}  // namespace veldra::posix
