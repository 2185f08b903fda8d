#pragma once
// Host paths on the system side: what the system tells of the entries a
// path names. The text of a path is host/host_path.h's.
#include <sys/stat.h>
#include <unistd.h>

#include "host/host_path.h"

namespace veldra::posix {

// The same file, whatever names lead to it.
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path`, followed as the kernel follows it, leads to `file` (an
// open file's stat). The way there is looked up as any path is, each
// entry anew once the cache of it lapses; the attributes at the end, which
// only a server could give afresh, are not asked for.
bool leadsTo(const std::string& path, const struct stat& file);

// A directory where any user may make any name, and only the owner of an
// entry may remove it (/tmp, /dev/shm): one user may plant there the name
// another is about to use.
inline bool stickyWorldWritable(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// The user this process runs as, asked once: veldra never changes it. A
// child made by fork asks again, since it may.
uid_t effectiveUser();

// An owner whose entries are taken wherever they are: this user or root.
inline bool trustedOwner(uid_t owner) { return owner == effectiveUser() || owner == 0; }

}  // namespace veldra::posix
