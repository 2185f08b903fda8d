#pragma once
// Host paths opened with their symbolic links followed by one rule: a link
// is followed only where its owner is the running user, root, or the owner
// of what it points to; nothing is ever made through a dangling link. Every
// open of the Linux host goes through here.
//
// The walk judges the objects it uses, never a name looked up twice: each
// component is opened itself (O_PATH | O_NOFOLLOW, which neither follows
// nor waits), a link's owner is taken from fstat of that descriptor and its
// text from readlinkat on it, and the owner of what a link points to is
// judged on the descriptor the walk reaches at the end of the link's text.
// The last component is opened with O_NOFOLLOW and confirmed with fstat
// against the walk's own descriptor, so what is opened is what was judged.
//
// In a sticky world-writable directory (/tmp, /dev/shm) any user may make
// any name: an entry there that belongs to neither the running user nor
// root is never taken, as if it were not there (it may be a twin of the
// name another user planted for this one).
#include <sys/stat.h>

#include <string>

#include "linux/posix.h"

namespace veldra::posix {

// Why a path is not followed or opened.
enum class Refusal {
  None,
  LinkOwner,     // a link whose owner is neither this user, root, nor the owner of what it points to
  DanglingLink,  // a link to nothing, through which a file would be made
  Foreign,       // another user's entry in a sticky world-writable directory, which a file would be made over
  Special,       // a FIFO, device or socket: an open of one may wait for ever, or act on a device
};

// Where a path leads: the directory that holds its last entry and that
// entry's name there.
struct PathEnd {
  int error = 0;             // errno of the walk; EACCES with a refusal
  Refusal refusal = Refusal::None;
  Descriptor dir;            // O_PATH descriptor of the directory
  std::string name;          // the last entry, never a link when it exists
  std::string path;          // the way there with the links replaced
  bool exists = false;
  bool throughLink = false;  // the last entry was named by a link
  bool foreign = false;      // the last entry is there but not taken (another user's in a sticky directory)
  struct stat entry {};      // fstat of the entry itself, when it exists or is foreign
  Descriptor entryPath;      // O_PATH descriptor of the entry, when it exists

  bool ok() const { return error == 0; }
};

// Follows the links of `path` (absolute, or relative to the current
// directory) by the rule.
PathEnd walk(const std::string& path);

// An open descriptor, or why there is none.
struct Followed {
  Descriptor fd;
  int error = 0;  // errno; EACCES with a refusal
  Refusal refusal = Refusal::None;
  bool created = false;
  bool directoryFound = false;  // for ENOENT: only the last entry is missing
  PathEnd end;           // where the path led
  struct stat st {};     // fstat of the open file
  bool ok() const { return fd.ok(); }
};

// Opens what `path` leads to with `flags`; with O_CREAT a missing entry is
// made with `mode` (exclusively: an entry that appears meanwhile is walked
// to again), never through a dangling link nor over a foreign entry. Only
// a regular file or a directory is opened, and the open never waits: it is
// non-blocking wherever it could meet something else (a FIFO put there
// since the walk), the flag cleared once fstat has shown what it opened,
// unless asked for.
Followed openFollowed(const std::string& path, int flags, mode_t mode = 0);

}  // namespace veldra::posix
