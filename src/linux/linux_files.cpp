// Names and files of the Linux host: the DOS name mapping, the probes, the
// opens with their error mapping, and the whole-file replacement.
#include <dirent.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>

#include "linux/end_signals.h"
#include "linux/followed_path.h"
#include "linux/linux_host.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"
#include "dos/system_error.h"
#include "dos/wildcard.h"

namespace veldra {

using posix::retried;

namespace {

// ---------------------------------------------------------------------------
// Names

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Entry kindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Entry::Directory;
  if (S_ISREG(st.st_mode)) return Entry::File;
  return Entry::None;
}

// ---------------------------------------------------------------------------
// Errors

FileError writeError(int err) { return fileErrorFor(FileCall::Write, err); }

// EINVAL and EROFS from fsync or ftruncate: a device or pipe, which has
// nothing of that kind to do.
bool notApplicable(int fd, int err) {
  if (err != EINVAL && err != EROFS) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

bool readOnlyForUser(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// An open that the link rule or the system refused.
FileError followError(const posix::Followed& f, FileCall call) {
  if (f.refusal != posix::Refusal::None) return FileError::PathFileAccess;
  return fileErrorFor(call, f.error, f.directoryFound);
}

// A name for the replacement beside its target `base`, not taken yet.
std::string temporaryEntry(const std::string& base, unsigned attempt) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long seed = static_cast<unsigned long long>(ts.tv_nsec) ^
                            (static_cast<unsigned long long>(::getpid()) << 32) ^
                            (attempt * 0x9E3779B97F4A7C15ull);
  std::string suffix(6, 'X');
  for (char& c : suffix) {
    c = kLetters[seed % (sizeof kLetters - 1)];
    seed /= sizeof kLetters - 1;
  }
  return "." + base + "." + suffix;
}

}  // namespace

// --- Names -----------------------------------------------------------------

bool LinuxDirectories::exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void LinuxDirectories::list(const std::string& directory, const std::function<void(std::string_view)>& visit) {
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) visit(e->d_name);
  ::closedir(d);
}

std::optional<std::string> LinuxHost::remapped(std::string_view dosName, const std::string& before) {
  names_.forget();
  auto again = hostName(dosName);
  if (!again || *again == before) return std::nullopt;
  return again;
}

Entry LinuxHost::probe(std::string_view name) {
  auto path = hostName(name);
  if (!path) return Entry::None;
  struct stat st;
  const std::string pattern = lastComponent(*path);
  if (!hasWildcard(pattern)) {
    if (::stat(path->c_str(), &st) == 0) return kindOf(st);
    if (errno != ENOENT) return Entry::None;
    path = remapped(name, *path);
    return path && ::stat(path->c_str(), &st) == 0 ? kindOf(st) : Entry::None;
  }

  const std::string dir = parentOf(*path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Entry::None;
  bool directory = false, file = false;
  while (const dirent* e = ::readdir(d)) {
    if (!wildcardMatch(pattern, e->d_name) || ::stat(join(dir, e->d_name).c_str(), &st) != 0) continue;
    const Entry kind = kindOf(st);
    file = file || kind == Entry::File;
    directory = directory || kind == Entry::Directory;
  }
  ::closedir(d);
  return file ? Entry::File : directory ? Entry::Directory : Entry::None;
}

// --- Files -----------------------------------------------------------------

// A refusal of the host's own (a wildcard, a directory, a read-only file,
// the link rule): PathFileAccess, and no errno, so no new mapping is tried.
HostError refusedOpen(const std::string& name, const char* why) {
  return HostError::refused("open", name, why, FileError::PathFileAccess);
}

ErrorOr<int> LinuxHost::openMapped(std::string_view name, const std::function<ErrorOr<int>(const std::string&)>& openAt) {
  if (hasWildcard(name)) return refusedOpen(std::string(name), "a wildcard names no one file");
  const auto path = hostName(name);
  if (!path) return refusedOpen(std::string(name), "names no entry");
  ErrorOr<int> o = openAt(*path);
  if (o || o.error().errnum() != ENOENT) return o;
  // A kept mapping may name an entry that is gone: map the name once more.
  const auto again = remapped(name, *path);
  return again ? openAt(*again) : o;
}

// An open that the link rule or the system refused.
static HostError followFailed(const posix::Followed& f, FileCall call, const std::string& path) {
  if (f.refusal != posix::Refusal::None) return refusedOpen(path, "a symbolic link on the way is not followed");
  return HostError("open", path, f.error, followError(f, call));
}

ErrorOr<int> LinuxHost::openInput(std::string_view name) {
  return openMapped(name, [](const std::string& path) -> ErrorOr<int> {
    posix::Followed f = posix::openFollowed(path, O_RDONLY);
    if (!f.ok()) return followFailed(f, FileCall::InputOpen, path);
    if (S_ISDIR(f.st.st_mode)) {
      ::close(f.fd);
      return refusedOpen(path, "a directory");
    }
    return f.fd;
  });
}

ErrorOr<int> LinuxHost::openWritable(std::string_view name, int flags) {
  return openMapped(name, [flags](const std::string& path) -> ErrorOr<int> {
    posix::Followed f = posix::openFollowed(path, flags | O_CREAT, 0666);
    if (!f.ok()) return followFailed(f, FileCall::OutputOpen, path);
    // Checked by mode, not by access(): root is kept off read-only files
    // too. Opening changed nothing: there is no truncation.
    if (!f.created && readOnlyForUser(f.st)) {
      ::close(f.fd);
      return refusedOpen(path, "read-only");
    }
    return f.fd;
  });
}

ErrorOr<int> LinuxHost::openExclusive(std::string_view name) {
  ErrorOr<int> o = openWritable(name, O_RDWR);
  if (!o) return o;
  const int fd = *o;
  // Told before the lock is taken: on a network filesystem that is a round
  // trip to the server, which the other nodes need not wait for.
  const bool shared = posix::onNetworkFilesystem(fd);
  if (retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
    const int err = errno;
    ::close(fd);
    return HostError("lock", std::string(name), err, fileErrorFor(FileCall::Lock, err));
  }
  // Another client may have written since this one last read the file:
  // under the lock its reads go to the file itself.
  if (shared) freshReads_.push_back(fd);
  return fd;
}

ErrorOr<std::size_t> LinuxHost::read(int handle, char* buffer, std::size_t size) {
  auto failed = [handle](int err) { return HostError("read", "handle " + std::to_string(handle), err, fileErrorFor(FileCall::Read, err)); };
  ssize_t n;
  if (std::find(freshReads_.begin(), freshReads_.end(), handle) != freshReads_.end()) {
    const off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at < 0) return failed(errno);
    n = posix::readFresh(handle, buffer, size, at, false);
    if (n > 0 && ::lseek(handle, at + n, SEEK_SET) < 0) return failed(errno);
  } else {
    n = retried([&] { return ::read(handle, buffer, size); });
  }
  if (n < 0) return failed(errno);
  return static_cast<std::size_t>(n);
}

FileError LinuxHost::write(int handle, std::string_view bytes) {
  if (const int err = posix::writeAll(handle, bytes); err != 0) return writeError(err);
  return FileError::None;
}

FileError LinuxHost::seek(int handle, std::int64_t position) {
  if (position < 0) return FileError::PathFileAccess;
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return fileErrorFor(FileCall::Position, errno);
  return FileError::None;
}

// The size as the file's server has it: a network filesystem's client may
// hold an older one (attribute cache), which statx is told not to trust.
ErrorOr<std::int64_t> LinuxHost::size(int handle) {
  auto failed = [handle](int err) { return HostError("size", "handle " + std::to_string(handle), err, fileErrorFor(FileCall::Position, err)); };
  struct statx sx;
  if (::statx(handle, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE))
    return static_cast<std::int64_t>(sx.stx_size);
  if (errno != ENOSYS && errno != EINVAL) return failed(errno);
  struct stat st;
  if (::fstat(handle, &st) < 0) return failed(errno);
  return static_cast<std::int64_t>(st.st_size);
}

FileError LinuxHost::truncate(int handle, std::int64_t length) {
  if (length < 0) return FileError::PathFileAccess;
  if (retried([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) < 0 && !notApplicable(handle, errno))
    return FileError::PathFileAccess;
  return FileError::None;
}

FileError LinuxHost::sync(int handle) {
  if (retried([&] { return ::fsync(handle); }) < 0 && !notApplicable(handle, errno)) return writeError(errno);
  return FileError::None;
}

FileError LinuxHost::publish(int handle) {
  const bool shared = std::find(freshReads_.begin(), freshReads_.end(), handle) != freshReads_.end() ||
                      posix::onNetworkFilesystem(handle);
  if (!shared) return FileError::None;
  if (posix::syncData(handle) < 0 && !notApplicable(handle, errno)) return writeError(errno);
  return FileError::None;
}

FileError LinuxHost::close(int handle) {
  std::erase(freshReads_, handle);
  // After EINTR the descriptor is gone on Linux: never close it twice.
  if (::close(handle) < 0 && errno != EINTR) return writeError(errno);
  return FileError::None;
}

// --- Replacement -----------------------------------------------------------
//
// The new file is built without a name (O_TMPFILE in the target's
// directory) and linked in only when complete: linked under a temporary
// name, then renamed over the target. Where the filesystem offers no
// O_TMPFILE (NFS, FUSE), it is built under a temporary name. Either way
// the file is held under flock from its making to its rename, the end
// signals remove a temporary name, and a later run clears a left-over one
// (a kill -9) once no run holds its lock.

namespace {

bool isTemporaryOf(std::string_view entry, const std::string& base) {
  // "." + base + "." + six letters, as temporaryEntry makes them.
  return entry.size() == base.size() + 8 && entry[0] == '.' && entry.substr(1, base.size()) == base &&
         entry[base.size() + 1] == '.';
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary files of `base` in `dir` that earlier runs left
// behind. One that a run still holds locked is being written and stays.
void clearStaleTemporaries(int dir, const std::string& base) {
  const int listing = retried([&] { return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> left;
  while (const dirent* e = ::readdir(d))
    if (isTemporaryOf(e->d_name, base)) left.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : left) {
    const int fd = retried([&] { return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 &&
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
      ::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
  }
}

// Every extended attribute name of the file, or nothing (with errno) when
// they cannot be listed. A filesystem without them has none.
std::optional<std::vector<std::string>> attributeNames(int fd) {
  std::vector<std::string> names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return names;
    if (size < 0) return std::nullopt;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grew in between
    if (got < 0) return std::nullopt;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::size_t end = list.find('\0', at);
      names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
}

// The value of one attribute, or nothing when it cannot be read.
std::optional<std::string> attributeValue(int fd, const std::string& name) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;  // grew in between
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}

// An attribute the new file already has with the same value (a security
// label the system gave it, an ACL it inherited) is left as it is.
bool copyAttribute(int from, int to, const std::string& name) {
  const auto value = attributeValue(from, name);
  if (!value) return false;
  if (attributeValue(to, name) == value) return true;
  return ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) == 0;
}

// The new file gets the old one's owner, group, extended attributes (ACLs
// among them) and mode, and no attribute the old one lacks (such as a
// default ACL of the directory). False when any of them cannot be had:
// the file is then not replaced.
bool keepAttributes(int from, const struct stat& old, int to) {
  struct stat now;
  if (::fstat(to, &now) < 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(to, old.st_uid, old.st_gid) < 0)
    return false;
  const auto wanted = attributeNames(from);
  const auto present = attributeNames(to);
  if (!wanted || !present) return false;
  for (const std::string& name : *present)
    if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() && ::fremovexattr(to, name.c_str()) < 0)
      return false;
  for (const std::string& name : *wanted)
    if (!copyAttribute(from, to, name)) return false;
  // Last: the owner change cleared set-id bits, and an ACL set its own.
  return ::fchmod(to, old.st_mode & 07777) == 0;
}

mode_t creationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A named temporary file in `dir` for `base`, made and locked. A later
// run's clearing may have taken the name between the making and the lock:
// then another name is made.
int makeNamedTemporary(int dir, const std::string& base, std::string& name, FileError& error) {
  for (unsigned attempt = 0; attempt <= 100; ++attempt) {
    name = temporaryEntry(base, attempt);
    const int fd =
        retried([&] { return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = fileErrorFor(FileCall::OutputOpen, errno);
      return -1;
    }
    struct stat held, named;
    if (retried([&] { return ::flock(fd, LOCK_EX); }) == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
      return fd;
    ::close(fd);
  }
  error = FileError::PathFileAccess;
  return -1;
}

}  // namespace

Replacement LinuxHost::openReplacement(std::string_view name) {
  Replacement r;
  const auto path = hasWildcard(name) ? std::nullopt : hostName(name);
  if (!path) {
    r.error = hasWildcard(name) ? FileError::PathFileAccess : unnamedError(name);
    return r;
  }
  // The links followed by the rule, to the file that is really replaced;
  // nothing is made through a dangling link.
  posix::PathEnd end = posix::walk(*path);
  if (!end.ok()) {
    r.error = end.refusal != posix::Refusal::None ? FileError::PathFileAccess
                                                   : fileErrorFor(FileCall::OutputOpen, end.error);
    return r;
  }
  if ((!end.exists && end.throughLink) ||
      (end.exists && (!S_ISREG(end.entry.st_mode) || readOnlyForUser(end.entry)))) {
    r.error = FileError::PathFileAccess;
    return r;
  }
  // The old file itself, for its attributes. Another run may have put its
  // new file in place since the walk: what is opened is checked again.
  struct stat st = end.entry;
  int old = -1;
  if (end.exists) {
    old = retried([&] { return ::openat(end.dir, end.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    struct stat opened;
    if (old < 0 || ::fstat(old, &opened) < 0 || !S_ISREG(opened.st_mode) || readOnlyForUser(opened)) {
      if (old >= 0) ::close(old);
      r.error = FileError::PathFileAccess;
      return r;
    }
    st = opened;
  }

  clearStaleTemporaries(end.dir, end.name);
  std::string temp;
  int fd = namedReplacements_
               ? -1
               : retried([&] { return ::openat(end.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
  if (namedReplacements_) errno = EOPNOTSUPP;
  if (fd >= 0) {
    retried([&] { return ::flock(fd, LOCK_EX); });
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    if (end_signals::install()) handlersOwned_ = true;
    fd = makeNamedTemporary(end.dir, end.name, temp, r.error);
    if (fd >= 0) {
      temp = join(parentOf(end.path), temp);
      end_signals::temporaryFile(temp.c_str());
    }
  } else {
    r.error = fileErrorFor(FileCall::OutputOpen, errno);
  }
  if (fd < 0) {
    if (old >= 0) ::close(old);
    return r;
  }

  const bool kept = end.exists ? keepAttributes(old, st, fd) : ::fchmod(fd, creationMode()) == 0;
  if (old >= 0) ::close(old);
  r.kept = fd;
  r.directory = ::fcntl(end.dir, F_DUPFD_CLOEXEC, 0);
  r.tempName = std::move(temp);
  r.targetName = end.path;
  // The caller's handle is a second descriptor: closing it after the
  // writes leaves the file (and its lock) to the commit.
  r.handle = kept && r.directory >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (r.handle < 0) {
    const FileError why = kept ? FileError::TooManyFiles : FileError::PathFileAccess;
    discardReplacement(r);
    Replacement refused;
    refused.error = why;
    return refused;
  }
  return r;
}

FileError LinuxHost::commitReplacement(const Replacement& r) {
  std::string named = r.tempName;
  if (named.empty()) {
    // Linked in under a temporary name, for the rename: only now, complete.
    const std::string self = "/proc/self/fd/" + std::to_string(r.kept);
    if (end_signals::install()) handlersOwned_ = true;
    for (unsigned attempt = 0; named.empty(); ++attempt) {
      const std::string entry = temporaryEntry(lastComponent(r.targetName), attempt);
      const std::string candidate = join(parentOf(r.targetName), entry);
      end_signals::temporaryFile(candidate.c_str());
      if (::linkat(AT_FDCWD, self.c_str(), r.directory, entry.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(r.kept, "", r.directory, entry.c_str(), AT_EMPTY_PATH) == 0) {
        named = candidate;
      } else if (errno != EEXIST || attempt == 100) {
        end_signals::temporaryFile(nullptr);
        discardReplacement(r);
        return FileError::PathFileAccess;
      }
    }
  }
  const std::string entry = lastComponent(named);
  if (::renameat(r.directory, entry.c_str(), r.directory, lastComponent(r.targetName).c_str()) < 0) {
    ::unlinkat(r.directory, entry.c_str(), 0);
    end_signals::temporaryFile(nullptr);
    if (r.kept >= 0) ::close(r.kept);
    ::close(r.directory);
    return FileError::PathFileAccess;
  }
  end_signals::temporaryFile(nullptr);
  ::close(r.kept);  // the lock goes with it
  // Make the rename itself lasting. A directory that cannot be opened for
  // this (no read permission) still took the rename; that is not an error.
  const int dir = retried([&] { return ::openat(r.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  ::close(r.directory);
  if (dir < 0) return FileError::None;
  const int rc = ::fsync(dir);
  const int err = errno;
  ::close(dir);
  if (rc < 0 && err != EINVAL && err != EROFS) return FileError::PathFileAccess;
  return FileError::None;
}

void LinuxHost::discardReplacement(const Replacement& r) {
  if (!r.tempName.empty() && r.directory >= 0) ::unlinkat(r.directory, lastComponent(r.tempName).c_str(), 0);
  end_signals::temporaryFile(nullptr);
  if (r.kept >= 0) ::close(r.kept);
  if (r.directory >= 0) ::close(r.directory);
}

}  // namespace veldra
