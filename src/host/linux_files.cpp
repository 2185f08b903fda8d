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

#include "host/end_signals.h"
#include "host/followed_path.h"
#include "host/linux_host.h"
#include "host/posix.h"
#include "host/system_error.h"
#include "host/wildcard.h"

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

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An open that failed. `creating`: an output-type open, which makes the file.
FileError openError(int err, const std::string& path, bool creating) {
  if (creating) return fileErrorFor(FileCall::OutputOpen, err);
  return fileErrorFor(FileCall::InputOpen, err, err == ENOENT && isDirectory(parentOf(path)));
}

FileError writeError(int err) { return fileErrorFor(FileCall::Write, err); }

// EINVAL and EROFS from fsync or ftruncate: a device or pipe, which has
// nothing of that kind to do.
bool notApplicable(int fd, int err) {
  if (err != EINVAL && err != EROFS) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  return retried([&] { return ::open(path, flags, mode); });
}

bool readOnlyForUser(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// An open that the link rule or the system refused.
FileError followError(const posix::Followed& f, FileCall call) {
  if (f.refusal != posix::Refusal::None) return FileError::PathFileAccess;
  return fileErrorFor(call, f.error, f.directoryFound);
}

// A name for the replacement beside its target, not taken yet.
std::string temporaryName(const std::string& target, unsigned attempt) {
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
  return join(parentOf(target), "." + lastComponent(target) + "." + suffix);
}

}  // namespace

// --- Names -----------------------------------------------------------------

bool LinuxDirectories::exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> LinuxDirectories::list(const std::string& directory) {
  std::vector<std::string> names;
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

std::optional<std::string> LinuxHost::hostName(std::string_view dosName) { return names_.hostName(dosName); }

std::optional<std::string> LinuxHost::remapped(std::string_view dosName, const std::string& before) {
  names_.forget();
  auto again = names_.hostName(dosName);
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

Opened LinuxHost::openMapped(std::string_view name, const std::function<Opened(const std::string&, int&)>& openAt) {
  if (hasWildcard(name)) return {-1, FileError::PathFileAccess};
  const auto path = hostName(name);
  if (!path) return {-1, FileError::PathFileAccess};
  int err = 0;
  Opened o = openAt(*path, err);
  if (o.ok() || err != ENOENT) return o;
  // A kept mapping may name an entry that is gone: map the name once more.
  const auto again = remapped(name, *path);
  return again ? openAt(*again, err) : o;
}

// An open that the link rule or the system refused; `err` the errno behind
// it, or 0 for a refusal (which no new mapping of the name changes).
static Opened followFailed(const posix::Followed& f, FileCall call, int& err) {
  err = f.refusal == posix::Refusal::None ? f.error : 0;
  return {-1, followError(f, call)};
}

Opened LinuxHost::openInput(std::string_view name) {
  return openMapped(name, [](const std::string& path, int& err) -> Opened {
    posix::Followed f = posix::openFollowed(path, O_RDONLY);
    if (!f.ok()) return followFailed(f, FileCall::InputOpen, err);
    if (S_ISDIR(f.st.st_mode)) {
      ::close(f.fd);
      return {-1, FileError::PathFileAccess};
    }
    return {f.fd, FileError::None};
  });
}

Opened LinuxHost::openWritable(std::string_view name, int flags) {
  return openMapped(name, [flags](const std::string& path, int& err) -> Opened {
    posix::Followed f = posix::openFollowed(path, flags | O_CREAT, 0666);
    if (!f.ok()) return followFailed(f, FileCall::OutputOpen, err);
    // Checked by mode, not by access(): root is kept off read-only files
    // too. Opening changed nothing: there is no truncation.
    if (!f.created && readOnlyForUser(f.st)) {
      ::close(f.fd);
      return {-1, FileError::PathFileAccess};
    }
    return {f.fd, FileError::None};
  });
}

Opened LinuxHost::openOutput(std::string_view name) { return openWritable(name, O_WRONLY); }

Opened LinuxHost::openExclusive(std::string_view name) {
  Opened o = openWritable(name, O_RDWR);
  if (!o.ok()) return o;
  if (retried([&] { return ::flock(o.handle, LOCK_EX | LOCK_NB); }) < 0) {
    const int err = errno;
    ::close(o.handle);
    return {-1, fileErrorFor(FileCall::Lock, err)};
  }
  return o;
}

Transfer LinuxHost::read(int handle, char* buffer, std::size_t size) {
  const ssize_t n = retried([&] { return ::read(handle, buffer, size); });
  if (n < 0) return {0, fileErrorFor(FileCall::Read, errno)};
  return {static_cast<std::size_t>(n), FileError::None};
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

FileSize LinuxHost::size(int handle) {
  struct stat st;
  if (::fstat(handle, &st) < 0) return {0, fileErrorFor(FileCall::Position, errno)};
  return {static_cast<std::int64_t>(st.st_size), FileError::None};
}

FileError LinuxHost::truncate(int handle) {
  if (retried([&] { return ::ftruncate(handle, 0); }) < 0 && !notApplicable(handle, errno))
    return FileError::PathFileAccess;
  return FileError::None;
}

FileError LinuxHost::sync(int handle) {
  if (retried([&] { return ::fsync(handle); }) < 0 && !notApplicable(handle, errno)) return writeError(errno);
  return FileError::None;
}

FileError LinuxHost::close(int handle) {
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
  // "." + base + "." + six letters, as temporaryName makes them.
  return entry.size() == base.size() + 8 && entry[0] == '.' && entry.substr(1, base.size()) == base &&
         entry[base.size() + 1] == '.';
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary files of `target` that earlier runs left behind.
// One that a run still holds locked is being written and stays.
void clearStaleTemporaries(const std::string& target) {
  const std::string dir = parentOf(target);
  const std::string base = lastComponent(target);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> left;
  while (const dirent* e = ::readdir(d))
    if (isTemporaryOf(e->d_name, base)) left.push_back(join(dir, e->d_name));
  ::closedir(d);
  for (const std::string& name : left) {
    const int fd = openRetrying(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 && ::lstat(name.c_str(), &named) == 0 &&
        sameFile(held, named))
      ::unlink(name.c_str());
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

bool copyAttribute(int from, int to, const std::string& name) {
  for (;;) {
    const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    return ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) == 0;
  }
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

// A named temporary file beside the target, made and locked. A later
// run's clearing may have taken the name between the making and the lock:
// then another name is made.
int makeNamedTemporary(const std::string& target, std::string& name, FileError& error) {
  for (unsigned attempt = 0; attempt <= 100; ++attempt) {
    name = temporaryName(target, attempt);
    const int fd = openRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = openError(errno, name, true);
      return -1;
    }
    struct stat held, named;
    if (retried([&] { return ::flock(fd, LOCK_EX); }) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(name.c_str(), &named) == 0 && sameFile(held, named))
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
    r.error = FileError::PathFileAccess;
    return r;
  }

  // Follow the links to the file that is really replaced.
  std::string target = *path;
  struct stat st;
  bool exists = false;
  for (int hops = 0;; ++hops) {
    if (::lstat(target.c_str(), &st) < 0) {
      if (errno != ENOENT) {
        r.error = openError(errno, target, true);
        return r;
      }
      break;  // a new file, made where the name points
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
    if (hops == 40 || n <= 0) {
      r.error = FileError::PathFileAccess;
      return r;
    }
    const std::string_view to(link, static_cast<std::size_t>(n));
    target = to.front() == '/' ? std::string(to) : join(parentOf(target), to);
  }
  if (exists && (!S_ISREG(st.st_mode) || readOnlyForUser(st))) {
    r.error = FileError::PathFileAccess;
    return r;
  }
  // The old file itself, for its attributes: the one that was checked.
  int old = -1;
  if (exists) {
    old = openRetrying(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    if (old < 0 || ::fstat(old, &opened) < 0 || !sameFile(opened, st)) {
      if (old >= 0) ::close(old);
      r.error = FileError::PathFileAccess;
      return r;
    }
    st = opened;
  }

  clearStaleTemporaries(target);
  std::string temp;
  int fd = namedReplacements_ ? -1 : openRetrying(parentOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (namedReplacements_) errno = EOPNOTSUPP;
  if (fd >= 0) {
    retried([&] { return ::flock(fd, LOCK_EX); });
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    if (end_signals::install()) handlersOwned_ = true;
    fd = makeNamedTemporary(target, temp, r.error);
    if (fd >= 0) end_signals::temporaryFile(temp.c_str());
  } else {
    r.error = openError(errno, join(parentOf(target), lastComponent(target)), true);
  }
  if (fd < 0) {
    if (old >= 0) ::close(old);
    return r;
  }

  const bool kept = exists ? keepAttributes(old, st, fd) : ::fchmod(fd, creationMode()) == 0;
  if (old >= 0) ::close(old);
  r.kept = fd;
  r.tempName = std::move(temp);
  r.targetName = std::move(target);
  if (!kept) {
    discardReplacement(r);
    return Replacement{-1, {}, {}, FileError::PathFileAccess, -1};
  }
  // The caller's handle is a second descriptor: closing it after the
  // writes leaves the file (and its lock) to the commit.
  r.handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (r.handle < 0) {
    discardReplacement(r);
    return Replacement{-1, {}, {}, FileError::TooManyFiles, -1};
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
      std::string candidate = temporaryName(r.targetName, attempt);
      end_signals::temporaryFile(candidate.c_str());
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(r.kept, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
        named = std::move(candidate);
      } else if (errno != EEXIST || attempt == 100) {
        end_signals::temporaryFile(nullptr);
        return FileError::PathFileAccess;
      }
    }
  }
  if (::rename(named.c_str(), r.targetName.c_str()) < 0) {
    ::unlink(named.c_str());
    end_signals::temporaryFile(nullptr);
    return FileError::PathFileAccess;
  }
  end_signals::temporaryFile(nullptr);
  ::close(r.kept);  // the lock goes with it
  // Make the rename itself lasting. A directory that cannot be opened for
  // this (no read permission) still took the rename; that is not an error.
  const int dir = openRetrying(parentOf(r.targetName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return FileError::None;
  const int rc = ::fsync(dir);
  const int err = errno;
  ::close(dir);
  if (rc < 0 && err != EINVAL && err != EROFS) return FileError::PathFileAccess;
  return FileError::None;
}

void LinuxHost::discardReplacement(const Replacement& r) {
  if (!r.tempName.empty()) ::unlink(r.tempName.c_str());
  end_signals::temporaryFile(nullptr);
  if (r.kept >= 0) ::close(r.kept);
}

}  // namespace veldra
