#pragma once
// A directory only its user (and root) can change: the one a service takes
// orders from. Every directory on the way from / belongs to root or the
// user and is writable by its owner alone (as sshd checks the way to
// authorized_keys), and the directory itself is the user's, local and
// writable by no one else: whoever can write in it gives orders as the
// user, and whoever can write in a directory above it can move it away and
// put one of their own in its place. It is opened once, through the way it
// checked, and every file in it is reached through that descriptor, never
// through a link and never by its path again.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"
#include "linux/posix.h"

namespace veldra::posix {

class PrivateDirectory {
 public:
  // Checked and opened; refused with the component at fault and why.
  static ErrorOr<PrivateDirectory> open(const std::string& path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // An exclusive lock, held while this object lives: one owner at a time
  // (refused with EWOULDBLOCK while another holds it).
  ErrorOr<void> lock();
  // The process holding that lock, where the system tells it.
  std::optional<long> lockHolder() const;

  // Whether the path still names this directory: not removed, renamed away
  // or replaced since it was opened.
  bool stillAtItsPath() const;

  ErrorOr<std::vector<std::string>> entries() const;
  // A regular file's whole content; a longer one than `cap` is refused.
  ErrorOr<std::string> readWhole(const std::string& name, std::size_t cap) const;
  // A new file (an old one of that name goes first), for writing, 0600.
  ErrorOr<Descriptor> create(const std::string& name) const;
  // An existing regular file for writing (never a link, FIFO or device).
  ErrorOr<Descriptor> openForWriting(const std::string& name) const;
  // Whether the entry is the file open at `fd`.
  bool names(const std::string& name, int fd) const;
  ErrorOr<void> rename(const std::string& from, const std::string& to) const;
  // As rename, but refused (EEXIST) where `to` is there.
  ErrorOr<void> renameNoReplace(const std::string& from, const std::string& to) const;
  void remove(const std::string& name) const;

 private:
  PrivateDirectory(std::string path, Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  Descriptor fd_;
};

// Space for `bytes` taken for the file at `fd`, so that writes within it
// cannot fail for a full disk later. Where the filesystem cannot allocate
// ahead, the bytes are written (blanks) instead.
ErrorOr<void> reserveSpace(int fd, std::size_t bytes, const std::string& name);
// `text` at the start of the file, which is then cut to its length.
ErrorOr<void> rewriteWhole(int fd, std::string_view text, const std::string& name);

}  // namespace veldra::posix
