// The files of the Linux host: the opens with their error mapping, the
// exclusive open's lock, and the calls on an open handle.
#include "linux/linux_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "linux/end_signals.h"
#include "linux/file_refusals.h"
#include "linux/paths.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"

namespace veldra {

using posix::retried;

namespace {

// A call on an open handle that failed with `err`.
HostError handleFailed(const char* call, int handle, int err, FileError code) {
  return HostError(call, "handle " + std::to_string(handle), err, code);
}

HostError writeFailed(const char* call, int handle, int err) {
  return handleFailed(call, handle, err, fileErrorFor(FileCall::Write, err));
}

// EINVAL and EROFS from fsync or ftruncate: a device or pipe, which has
// nothing of that kind to do.
bool notApplicable(int fd, int err) {
  if (err != EINVAL && err != EROFS) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

FileError followError(const posix::Followed& f, FileCall call) {
  if (f.refusal == posix::Refusal::Special && call == FileCall::InputOpen) return FileError::FileNotFound;
  if (f.refusal != posix::Refusal::None) return FileError::PathFileAccess;
  return fileErrorFor(call, f.error, f.directoryFound);
}

}  // namespace

LinuxFiles::~LinuxFiles() {
  while (!exclusive_.empty()) (void)close(exclusive_.back().fd);
  if (handlersOwned_) end_signals::remove();
}

ErrorOr<int> LinuxFiles::openMapped(std::string_view name, const std::function<ErrorOr<int>(const std::string&)>& openAt) {
  if (hasWildcard(name)) return refusedOpen(std::string(name), "a wildcard names no one file");
  const auto path = hostName(name);
  if (!path) return refusedOpen(std::string(name), "names no entry", unnamedError(name));
  ErrorOr<int> o = openAt(*path);
  if (o || o.error().errnum() != ENOENT) return o;
  // A kept mapping may name an entry that is gone: map the name once more.
  const auto again = remapped(name, *path);
  return again ? openAt(*again) : o;
}

HostError followFailed(const posix::Followed& f, FileCall call, const std::string& path) {
  switch (f.refusal) {
    case posix::Refusal::None: break;
    case posix::Refusal::LinkOwner: return refusedOpen(path, "a symbolic link on the way is not followed", followError(f, call));
    case posix::Refusal::DanglingLink: return refusedOpen(path, "a symbolic link to nothing", followError(f, call));
    case posix::Refusal::Foreign:
      return refusedOpen(path, "another user's entry in a sticky world-writable directory", followError(f, call));
    case posix::Refusal::Special: return refusedOpen(path, "not a regular file", followError(f, call));
  }
  return HostError("open", path, f.error, followError(f, call));
}

ErrorOr<int> LinuxFiles::openInput(std::string_view name) {
  return openMapped(name, [](const std::string& path) -> ErrorOr<int> {
    posix::Followed f = posix::openFollowed(path, O_RDONLY);
    if (!f.ok()) return followFailed(f, FileCall::InputOpen, path);
    if (S_ISDIR(f.st.st_mode)) return refusedOpen(path, "a directory");
    return f.fd.release();
  });
}

ErrorOr<int> LinuxFiles::openWritable(std::string_view name, int flags) {
  return openMapped(name, [flags](const std::string& path) -> ErrorOr<int> {
    posix::Followed f = posix::openFollowed(path, flags | O_CREAT, 0666);
    if (!f.ok()) return followFailed(f, FileCall::OutputOpen, path);
    // Checked by mode, not by access(): root is kept off read-only files
    // too. Opening changed nothing: there is no truncation.
    if (!f.created && readOnlyForUser(f.st)) return refusedOpen(path, "read-only");
    return f.fd.release();
  });
}

namespace {

// Whether `path` still leads (by the link rule) to `held`, the file open:
// a file renamed away (a log rotated) or replaced between the open and
// the lock is not the one the others lock.
bool stillNamed(const std::string& path, const struct stat& held) {
  const posix::PathEnd end = posix::walk(path);
  return end.ok() && end.exists && posix::sameFile(end.entry, held);
}

HostError heldByAnother(std::string_view name, int err) {
  return HostError("lock", std::string(name), err, fileErrorFor(FileCall::Lock, err));
}

}  // namespace

ErrorOr<int> LinuxFiles::openExclusive(std::string_view name) {
  // A refused attempt's open file is taken again by the next attempt at
  // the same name: an attempt is then the lock alone, where on a share an
  // open and a close are calls its server answers while the holder waits
  // for its own. A file renamed or replaced meanwhile is found below.
  posix::Descriptor file;
  bool shared = false;
  if (refused_ && refused_->name == name) {
    file = std::move(refused_->fd);
    shared = refused_->shared;
  }
  refused_.reset();
  if (!file.ok()) {
    ErrorOr<int> o = openWritable(name, O_RDWR);
    if (!o) return o;
    file.reset(*o);
  }
  const int fd = file.get();
  struct stat held {};
  if (::fstat(fd, &held) != 0) return handleFailed("fstat", fd, errno, FileError::PathFileAccess);
  // Told before the lock is taken: on a network filesystem that is a round
  // trip to the server, which the other nodes need not wait for.
  if (!shared) shared = posix::onNetworkFilesystem(fd, held.st_dev);
  // A signal that ends the run waits while the lock is held, so that what
  // is done under it (a line and its count) is done whole.
  end_signals::hold();
  if (retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
    const int err = errno;
    end_signals::release();
    if (err == EWOULDBLOCK) refused_ = Refused{std::string(name), std::move(file), shared};
    return heldByAnother(name, err);
  }
  // The lock is on the file; the others find it by the name. A name that
  // now leads elsewhere is met as a held lock: the caller's retry opens
  // the name again.
  if (const auto path = hostName(name); !path || !stillNamed(*path, held)) {
    file.reset();
    end_signals::release();
    return heldByAnother(name, EWOULDBLOCK);
  }
  // Another client may have written since this one last read the file:
  // under the lock its reads go to the file itself.
  exclusive_.push_back({file.release(), shared, posix::FreshReads(O_RDWR)});
  return fd;
}

LinuxFiles::Exclusive* LinuxFiles::exclusive(int handle) {
  for (Exclusive& e : exclusive_)
    if (e.fd == handle) return &e;
  return nullptr;
}

ErrorOr<std::size_t> LinuxFiles::read(int handle, char* buffer, std::size_t size) {
  auto failed = [handle](int err) { return handleFailed("read", handle, err, fileErrorFor(FileCall::Read, err)); };
  ssize_t n;
  if (Exclusive* e = exclusive(handle); e != nullptr && e->shared) {
    const off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at < 0) return failed(errno);
    n = e->fresh.read(handle, buffer, size, at, false);
    const int err = errno;
    if (e->fresh.beforeWrite(handle) < 0) return failed(errno);
    if (n < 0) return failed(err);
    if (n > 0 && ::lseek(handle, at + n, SEEK_SET) < 0) return failed(errno);
  } else {
    n = retried([&] { return ::read(handle, buffer, size); });
  }
  if (n < 0) return failed(errno);
  return static_cast<std::size_t>(n);
}

ErrorOr<void> LinuxFiles::write(int handle, std::string_view bytes) {
  if (const int err = posix::writeAll(handle, bytes); err != 0) return writeFailed("write", handle, err);
  return {};
}

ErrorOr<void> LinuxFiles::seek(int handle, std::int64_t position) {
  if (position < 0) return HostError("lseek", "handle " + std::to_string(handle), EINVAL);
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0)
    return handleFailed("lseek", handle, errno, fileErrorFor(FileCall::Position, errno));
  return {};
}

// The size as the file's server has it: a network filesystem's client may
// hold an older one (attribute cache), which statx is told not to trust.
ErrorOr<std::int64_t> LinuxFiles::size(int handle) {
  auto failed = [handle](int err) { return handleFailed("size", handle, err, fileErrorFor(FileCall::Position, err)); };
  struct statx sx;
  if (::statx(handle, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE))
    return static_cast<std::int64_t>(sx.stx_size);
  if (errno != ENOSYS && errno != EINVAL) return failed(errno);
  struct stat st;
  if (::fstat(handle, &st) < 0) return failed(errno);
  return static_cast<std::int64_t>(st.st_size);
}

ErrorOr<FileTail> LinuxFiles::tail(int handle, char* buffer, std::size_t size) {
  auto failed = [handle](int err) { return handleFailed("read", handle, err, fileErrorFor(FileCall::Read, err)); };
  const std::int64_t want = static_cast<std::int64_t>(size);
  Exclusive* e = exclusive(handle);
  if (e == nullptr || !e->shared) {
    // One page cache for every process here: the size is the file's.
    struct stat st {};
    if (::fstat(handle, &st) < 0) return failed(errno);
    const std::int64_t from = std::max<std::int64_t>(0, st.st_size - want);
    const ssize_t n = retried([&] {
      return ::pread(handle, buffer, static_cast<std::size_t>(st.st_size - from), static_cast<off_t>(from));
    });
    if (n < 0) return failed(errno);
    return FileTail{from + n, static_cast<std::size_t>(n)};
  }
  // The size asked for apart from the read: a read past the cache ends at
  // the end this client knows (FUSE holds it to its own size), which may
  // be older than the server's.
  const ErrorOr<std::int64_t> end = this->size(handle);
  if (!end) return end.error();
  const std::int64_t from = std::max<std::int64_t>(0, *end - want);
  const ssize_t n = e->fresh.read(handle, buffer, static_cast<std::size_t>(*end - from), static_cast<off_t>(from), false);
  const int err = errno;
  if (e->fresh.beforeWrite(handle) < 0) return failed(errno);
  if (n < 0) return failed(err);
  return FileTail{from + n, static_cast<std::size_t>(n)};
}

ErrorOr<void> LinuxFiles::truncate(int handle, std::int64_t length) {
  if (length < 0) return HostError("ftruncate", "handle " + std::to_string(handle), EINVAL);
  if (retried([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) < 0 && !notApplicable(handle, errno))
    return HostError("ftruncate", "handle " + std::to_string(handle), errno);
  return {};
}

ErrorOr<void> LinuxFiles::sync(int handle) {
  if (retried([&] { return ::fsync(handle); }) < 0 && !notApplicable(handle, errno))
    return writeFailed("fsync", handle, errno);
  return {};
}

ErrorOr<void> LinuxFiles::publish(int handle) {
  const Exclusive* e = exclusive(handle);
  if (!(e != nullptr ? e->shared : posix::onNetworkFilesystem(handle))) return {};
  if (posix::syncData(handle) < 0 && !notApplicable(handle, errno)) return writeFailed("fdatasync", handle, errno);
  return {};
}

ErrorOr<void> LinuxFiles::close(int handle) {
  const bool wasLocked = std::erase_if(exclusive_, [handle](const Exclusive& e) { return e.fd == handle; }) > 0;
  // After EINTR the descriptor is gone on Linux: never close it twice.
  const int rc = ::close(handle);
  const int err = errno;
  if (wasLocked) end_signals::release();
  if (rc < 0 && err != EINTR) return writeFailed("close", handle, err);
  return {};
}

}  // namespace veldra
