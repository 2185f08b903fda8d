#pragma once
// Files that other machines read too. On a network filesystem a client
// keeps caches of its own: what it read may be stale, what it wrote may not
// have reached the server. On a local filesystem every process sees one
// page cache, and none of this is needed.
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

namespace veldra::posix {

// Whether the file lies on a filesystem that other machines may share:
// anything not known to be local (told by its statfs type).
bool onNetworkFilesystem(int fd);
// The same for a file on `device` (its st_dev), told once a run for each
// device: a network filesystem's client asks its server for a statfs.
bool onNetworkFilesystem(int fd, dev_t device);

// fdatasync, EINTR retried: 0, or -1 with errno.
int syncData(int fd);

// Reads from the file itself, not from this client's cache: with O_DIRECT
// set for the read, in aligned blocks; where the filesystem refuses that,
// after the cached pages are dropped and, with `lockRange`, under a read
// lock of the range (a network filesystem's point of coherence; not for a
// file this process holds a lock on already, which NFS would merge with
// it). Returns the bytes read, or -1 with errno.
ssize_t readFresh(int fd, void* buffer, std::size_t size, off_t offset, bool lockRange);

// The same reads through one descriptor whose status flags its owner knows
// (those it was opened with), so none is asked for. O_DIRECT, once set for
// a read, stays set until a write needs it cleared (it would hold the
// write to the block alignment): a node that only polls reads with one
// call a poll.
class FreshReads {
 public:
  explicit FreshReads(int statusFlags)
      : flags_(statusFlags & ~O_DIRECT), direct_((statusFlags & O_DIRECT) != 0) {}

  // As readFresh.
  ssize_t read(int fd, void* buffer, std::size_t size, off_t offset, bool lockRange);
  // Before a write through `fd`: O_DIRECT cleared where a read left it.
  // 0, or -1 with errno.
  int beforeWrite(int fd);

 private:
  int flags_;
  bool direct_;           // O_DIRECT is set on the descriptor now
  bool refused_ = false;  // the filesystem refuses O_DIRECT
};

}  // namespace veldra::posix
