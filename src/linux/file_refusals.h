#pragma once
// What refuses an open of a file, for the opens (linux_files.cpp) and the
// replacement (linux_replacement.cpp) alike.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "dos/system_error.h"
#include "host/result.h"
#include "linux/followed_path.h"

namespace veldra {

inline bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Checked by mode, not by access(): root is kept off read-only files too.
inline bool readOnlyForUser(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// A refusal of the host's own (a wildcard, a directory, a read-only file,
// the link rule): PathFileAccess, and no errno, so no new mapping is tried.
inline HostError refusedOpen(const std::string& name, const char* why, FileError code = FileError::PathFileAccess) {
  return HostError::refused("open", name, why, code);
}

// An open that the link rule or the system refused. A FIFO, device or
// socket is not a file: missing to an input open, an access error to any
// other (never opened, so nothing waits on it).
HostError followFailed(const posix::Followed& f, FileCall call, const std::string& path);

}  // namespace veldra
