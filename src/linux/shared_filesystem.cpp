// Telling a network filesystem from a local one, and the reads and syncs
// that go to its server.
#include "linux/shared_filesystem.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "linux/posix.h"

namespace veldra::posix {

namespace {

// Filesystems whose files only this machine writes.
bool isLocal(unsigned long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case 0xca451a4e:  // bcachefs
    case 0x2fc12fc1:  // zfs
    case 0x3153464a:  // jfs
    case 0x7366746e:  // ntfs3
      return true;
    default:
      return false;
  }
}

constexpr std::size_t kBlock = 4096;  // O_DIRECT alignment that every filesystem takes

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

ssize_t readDirect(int fd, void* buffer, std::size_t size, off_t offset) {
  const off_t start = offset - offset % static_cast<off_t>(kBlock);
  const std::size_t skip = static_cast<std::size_t>(offset - start);
  const std::size_t span = (skip + size + kBlock - 1) / kBlock * kBlock;
  std::unique_ptr<void, FreeDeleter> block(std::aligned_alloc(kBlock, span));
  if (!block) {
    errno = ENOMEM;
    return -1;
  }
  const ssize_t n = retried([&] { return ::pread(fd, block.get(), span, start); });
  if (n < 0) return -1;
  if (static_cast<std::size_t>(n) <= skip) return 0;
  const std::size_t got = std::min(size, static_cast<std::size_t>(n) - skip);
  std::memcpy(buffer, static_cast<char*>(block.get()) + skip, got);
  return static_cast<ssize_t>(got);
}

}  // namespace

bool onNetworkFilesystem(int fd) {
  struct statfs fs;
  // Where it cannot be told it is taken as shared: a sync too many costs
  // time, one too few loses data.
  if (::fstatfs(fd, &fs) < 0) return true;
  return !isLocal(static_cast<unsigned long>(fs.f_type));
}

bool onNetworkFilesystem(int fd, dev_t device) {
  static std::vector<std::pair<dev_t, bool>> told;
  for (const auto& [known, shared] : told)
    if (known == device) return shared;
  const bool shared = onNetworkFilesystem(fd);
  told.emplace_back(device, shared);
  return shared;
}

int syncData(int fd) { return retried([&] { return ::fdatasync(fd); }); }

ssize_t readFresh(int fd, void* buffer, std::size_t size, off_t offset, bool lockRange) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  FreshReads reads(flags);
  const ssize_t n = reads.read(fd, buffer, size, offset, lockRange);
  const int err = errno;
  if ((flags & O_DIRECT) == 0) reads.beforeWrite(fd);
  errno = err;
  return n;
}

ssize_t FreshReads::read(int fd, void* buffer, std::size_t size, off_t offset, bool lockRange) {
  if (!direct_ && !refused_) {
    direct_ = ::fcntl(fd, F_SETFL, flags_ | O_DIRECT) == 0;
    refused_ = !direct_;
  }
  if (direct_) return readDirect(fd, buffer, size, offset);
  ::posix_fadvise(fd, offset, static_cast<off_t>(size), POSIX_FADV_DONTNEED);
  struct flock range {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = static_cast<off_t>(size);
  const bool locked = lockRange && retried([&] { return ::fcntl(fd, F_OFD_SETLKW, &range); }) == 0;
  const ssize_t n = retried([&] { return ::pread(fd, buffer, size, offset); });
  const int err = errno;
  if (locked) {
    range.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &range);
  }
  errno = err;
  return n;
}

int FreshReads::beforeWrite(int fd) {
  if (!direct_) return 0;
  if (::fcntl(fd, F_SETFL, flags_) < 0) return -1;
  direct_ = false;
  return 0;
}

}  // namespace veldra::posix
