// Names and files of the Linux host: the DOS name mapping, the probes, the
// opens with their error mapping, and the whole-file replacement.
#include <dirent.h>
#include <signal.h>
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
#include "linux/paths.h"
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

using host_path::joined;
using host_path::parent;

// Whether `entry` of `dir` is another user's in a sticky world-writable
// directory; without an entry, whether `dir` is such a directory.
bool foreignEntry(const struct stat& dir, std::optional<struct stat> entry) {
  return posix::stickyWorldWritable(dir) && (!entry || !posix::trustedOwner(entry->st_uid));
}

Entry kindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Entry::Directory;
  if (S_ISREG(st.st_mode)) return Entry::File;
  return Entry::None;
}

// ---------------------------------------------------------------------------
// Errors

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

bool readOnlyForUser(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// An open that the link rule or the system refused. A FIFO, device or
// socket is not a file: missing to an input open, an access error to any
// other (never opened, so nothing waits on it).
FileError followError(const posix::Followed& f, FileCall call) {
  if (f.refusal == posix::Refusal::Special && call == FileCall::InputOpen) return FileError::FileNotFound;
  if (f.refusal != posix::Refusal::None) return FileError::PathFileAccess;
  return fileErrorFor(call, f.error, f.directoryFound);
}

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// What no other program puts in a name beside the board file: its backups
// (".PCBOARD.DAT.orig01") and rsync's temporaries (".PCBOARD.DAT.a1B2c3")
// are never taken for ours.
constexpr std::string_view kTemporaryMark = ".veldra-new.";

// A name for the replacement beside its target `base`, not taken yet:
// "." + base + ".veldra-new." + six letters.
std::string temporaryEntry(const std::string& base, unsigned attempt) {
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
  return "." + base + std::string(kTemporaryMark) + suffix;
}

}  // namespace

// --- Names -----------------------------------------------------------------

// An entry of a sticky world-writable directory that belongs to neither
// this user nor root is not there for the mapping: any user may have made
// it, as a twin in other letters of the name this one means.
bool LinuxDirectories::exists(const std::string& path) {
  struct stat st, dir;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !(::stat(parent(path).c_str(), &dir) == 0 && foreignEntry(dir, st));
}

void LinuxDirectories::list(const std::string& directory, const std::function<void(std::string_view)>& visit) {
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return;
  struct stat dir, st;
  const bool sticky = ::fstat(::dirfd(d), &dir) == 0 && foreignEntry(dir, std::nullopt);
  while (const dirent* e = ::readdir(d)) {
    if (sticky && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && foreignEntry(dir, st)) continue;
    visit(e->d_name);
  }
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
  const std::string pattern = host_path::lastEntry(*path);
  if (!hasWildcard(pattern)) {
    // Walked as an open walks (no twin taken, nothing opened that could
    // wait), so that what the probe finds an open finds. A link the rule
    // refuses is still found, as what it points to: the open refuses it.
    auto found = [](const std::string& at) -> std::optional<Entry> {
      const posix::PathEnd end = posix::walk(at);
      struct stat target;
      if (end.ok() && end.exists) return kindOf(end.entry);
      if (end.refusal == posix::Refusal::LinkOwner)
        return ::stat(at.c_str(), &target) == 0 ? kindOf(target) : Entry::None;
      if (end.ok() || end.error == ENOENT) return std::nullopt;  // missing
      return Entry::None;
    };
    if (auto kind = found(*path)) return *kind;
    path = remapped(name, *path);
    return path ? found(*path).value_or(Entry::None) : Entry::None;
  }

  const std::string dir = parent(*path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Entry::None;
  bool directory = false, file = false;
  while (const dirent* e = ::readdir(d)) {
    if (!wildcardMatch(pattern, e->d_name) || !directories_.exists(joined(dir, e->d_name)) ||
        ::stat(joined(dir, e->d_name).c_str(), &st) != 0)
      continue;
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
HostError refusedOpen(const std::string& name, const char* why, FileError code = FileError::PathFileAccess) {
  return HostError::refused("open", name, why, code);
}

ErrorOr<int> LinuxHost::openMapped(std::string_view name, const std::function<ErrorOr<int>(const std::string&)>& openAt) {
  if (hasWildcard(name)) return refusedOpen(std::string(name), "a wildcard names no one file");
  const auto path = hostName(name);
  if (!path) return refusedOpen(std::string(name), "names no entry", unnamedError(name));
  ErrorOr<int> o = openAt(*path);
  if (o || o.error().errnum() != ENOENT) return o;
  // A kept mapping may name an entry that is gone: map the name once more.
  const auto again = remapped(name, *path);
  return again ? openAt(*again) : o;
}

// An open that the link rule or the system refused.
static HostError followFailed(const posix::Followed& f, FileCall call, const std::string& path) {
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

ErrorOr<int> LinuxHost::openInput(std::string_view name) {
  return openMapped(name, [](const std::string& path) -> ErrorOr<int> {
    posix::Followed f = posix::openFollowed(path, O_RDONLY);
    if (!f.ok()) return followFailed(f, FileCall::InputOpen, path);
    if (S_ISDIR(f.st.st_mode)) return refusedOpen(path, "a directory");
    return f.fd.release();
  });
}

ErrorOr<int> LinuxHost::openWritable(std::string_view name, int flags) {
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

// Whether `path` still leads (by the link rule) to the file open at `fd`:
// a file renamed away (a log rotated) or replaced between the open and
// the lock is not the one the others lock.
bool stillNamed(const std::string& path, int fd) {
  struct stat held;
  if (::fstat(fd, &held) != 0) return false;
  const posix::PathEnd end = posix::walk(path);
  return end.ok() && end.exists && posix::sameFile(end.entry, held);
}

}  // namespace

ErrorOr<int> LinuxHost::openExclusive(std::string_view name) {
  ErrorOr<int> o = openWritable(name, O_RDWR);
  if (!o) return o;
  const int fd = *o;
  // Told before the lock is taken: on a network filesystem that is a round
  // trip to the server, which the other nodes need not wait for.
  const bool shared = posix::onNetworkFilesystem(fd);
  // A signal that ends the run waits while the lock is held, so that what
  // is done under it (a line and its count) is done whole.
  holdEndSignals();
  if (retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
    const int err = errno;
    ::close(fd);
    releaseEndSignals();
    return HostError("lock", std::string(name), err, fileErrorFor(FileCall::Lock, err));
  }
  // The lock is on the file; the others find it by the name. A name that
  // now leads elsewhere is met as a held lock: the caller's retry opens
  // the name again.
  if (const auto path = hostName(name); !path || !stillNamed(*path, fd)) {
    ::close(fd);
    releaseEndSignals();
    return HostError("lock", std::string(name), EWOULDBLOCK, fileErrorFor(FileCall::Lock, EWOULDBLOCK));
  }
  locked_.push_back(fd);
  // Another client may have written since this one last read the file:
  // under the lock its reads go to the file itself.
  if (shared) freshReads_.push_back(fd);
  return fd;
}

// Every signal that can end or stop the process, but the faults (which
// must not be blocked) and the stall timer's tick (which bounds a console
// write).
void LinuxHost::holdEndSignals() {
  if (signalsHeld_++ > 0) return;
  sigset_t held;
  sigfillset(&held);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, stallSignal()}) sigdelset(&held, s);
  ::pthread_sigmask(SIG_BLOCK, &held, &beforeHold_);
}

// A signal that came meanwhile takes effect here.
void LinuxHost::releaseEndSignals() {
  if (signalsHeld_ == 0 || --signalsHeld_ > 0) return;
  ::pthread_sigmask(SIG_SETMASK, &beforeHold_, nullptr);
}

ErrorOr<std::size_t> LinuxHost::read(int handle, char* buffer, std::size_t size) {
  auto failed = [handle](int err) { return handleFailed("read", handle, err, fileErrorFor(FileCall::Read, err)); };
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

ErrorOr<void> LinuxHost::write(int handle, std::string_view bytes) {
  if (const int err = posix::writeAll(handle, bytes); err != 0) return writeFailed("write", handle, err);
  return {};
}

ErrorOr<void> LinuxHost::seek(int handle, std::int64_t position) {
  if (position < 0) return HostError("lseek", "handle " + std::to_string(handle), EINVAL);
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0)
    return handleFailed("lseek", handle, errno, fileErrorFor(FileCall::Position, errno));
  return {};
}

// The size as the file's server has it: a network filesystem's client may
// hold an older one (attribute cache), which statx is told not to trust.
ErrorOr<std::int64_t> LinuxHost::size(int handle) {
  auto failed = [handle](int err) { return handleFailed("size", handle, err, fileErrorFor(FileCall::Position, err)); };
  struct statx sx;
  if (::statx(handle, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE))
    return static_cast<std::int64_t>(sx.stx_size);
  if (errno != ENOSYS && errno != EINVAL) return failed(errno);
  struct stat st;
  if (::fstat(handle, &st) < 0) return failed(errno);
  return static_cast<std::int64_t>(st.st_size);
}

ErrorOr<void> LinuxHost::truncate(int handle, std::int64_t length) {
  if (length < 0) return HostError("ftruncate", "handle " + std::to_string(handle), EINVAL);
  if (retried([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) < 0 && !notApplicable(handle, errno))
    return HostError("ftruncate", "handle " + std::to_string(handle), errno);
  return {};
}

ErrorOr<void> LinuxHost::sync(int handle) {
  if (retried([&] { return ::fsync(handle); }) < 0 && !notApplicable(handle, errno))
    return writeFailed("fsync", handle, errno);
  return {};
}

ErrorOr<void> LinuxHost::publish(int handle) {
  const bool shared = std::find(freshReads_.begin(), freshReads_.end(), handle) != freshReads_.end() ||
                      posix::onNetworkFilesystem(handle);
  if (!shared) return {};
  if (posix::syncData(handle) < 0 && !notApplicable(handle, errno)) return writeFailed("fdatasync", handle, errno);
  return {};
}

ErrorOr<void> LinuxHost::close(int handle) {
  std::erase(freshReads_, handle);
  const bool wasLocked = std::erase(locked_, handle) > 0;
  // After EINTR the descriptor is gone on Linux: never close it twice.
  const int rc = ::close(handle);
  const int err = errno;
  if (wasLocked) releaseEndSignals();
  if (rc < 0 && err != EINTR) return writeFailed("close", handle, err);
  return {};
}

// --- Replacement -----------------------------------------------------------
//
// The new file is built without a name (O_TMPFILE in the target's
// directory) and linked in only when complete: linked under a temporary
// name, then renamed over the target. Where the filesystem offers no
// O_TMPFILE (NFS, FUSE), it is built under a temporary name. Either way
// the file is held under flock from its making to its rename, the end
// signals remove a temporary name (held back while one is made or given
// up, so that a name is never made without being registered), and a later
// run clears a left-over one (a kill -9) once no run holds its lock.
//
// Until the commit the new file is this user's, mode 0600, with one name:
// the old file's owner, attributes and mode are given to it just before
// the rename. So a left-over name shows by its shape, its owner, its mode
// and its lock that it is an abandoned one of this program and this user;
// nothing else beside the board file is ever removed.

namespace {

bool isTemporaryOf(std::string_view entry, const std::string& base) {
  // "." + base + ".veldra-new." + six letters, as temporaryEntry makes them.
  const std::string prefix = "." + base + std::string(kTemporaryMark);
  if (entry.size() != prefix.size() + 6 || entry.substr(0, prefix.size()) != prefix) return false;
  return entry.substr(prefix.size()).find_first_not_of(kLetters) == std::string_view::npos;
}

// A temporary file as this user's runs make it and leave it only by a kill.
bool abandonedOfOurs(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600 && st.st_nlink == 1;
}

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
    const posix::Descriptor fd(
        retried([&] { return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd.ok()) continue;
    struct stat held, named;
    if (::fstat(fd.get(), &held) == 0 && abandonedOfOurs(held) &&
        retried([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0 &&
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && posix::sameFile(held, named))
      ::unlinkat(dir, name.c_str(), 0);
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

// A temporary file with a name, and its entry in the directory.
struct NamedTemporary {
  posix::Descriptor fd;
  std::string name;
};

// A named temporary file in `dir` for `base`, made, registered with the
// end signals as `at` (its host path) and locked. A later run's clearing
// may have taken the name between the making and the lock: then another
// name is made.
ErrorOr<NamedTemporary> makeNamedTemporary(int dir, const std::string& base, const std::string& at) {
  for (unsigned attempt = 0; attempt <= 100; ++attempt) {
    NamedTemporary made{{}, temporaryEntry(base, attempt)};
    {
      const end_signals::Held held;
      made.fd.reset(
          retried([&] { return ::openat(dir, made.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
      if (made.fd.ok()) end_signals::temporaryFile(joined(at, made.name).c_str());
    }
    if (!made.fd.ok()) {
      if (errno == EEXIST) continue;
      return HostError("open", joined(at, made.name), errno, fileErrorFor(FileCall::OutputOpen, errno));
    }
    struct stat held, named;
    if (retried([&] { return ::flock(made.fd.get(), LOCK_EX); }) == 0 && ::fstat(made.fd.get(), &held) == 0 &&
        ::fstatat(dir, made.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && posix::sameFile(held, named))
      return made;
    end_signals::temporaryFile(nullptr);  // the name is no longer ours
  }
  return HostError::refused("open", joined(at, "." + base), "no temporary name could be had beside it");
}

// The Linux replacement: its descriptors are its own, and each is closed
// whichever way it ends.
class LinuxReplacement final : public Replacement {
 public:
  LinuxReplacement(posix::Descriptor kept, posix::Descriptor directory, posix::Descriptor old,
                   const struct stat& oldStat, std::string target, std::string at, std::string temp, int handle)
      : kept_(std::move(kept)),
        directory_(std::move(directory)),
        old_(std::move(old)),
        oldStat_(oldStat),
        target_(std::move(target)),
        at_(std::move(at)),
        temp_(std::move(temp)),
        handle_(handle) {}
  ~LinuxReplacement() override { discard(); }

  int handle() const override { return handle_; }

  ErrorOr<void> commit() override {
    const std::string path = joined(at_, target_);
    if (!kept_.ok()) return HostError::refused("rename", path, "discarded already");
    // The errno is taken before the discard, which makes calls of its own.
    auto failed = [&](const char* call, int err) {
      discard();
      return HostError(call, path, err);
    };
    // Linked in under a temporary name only now, complete, with what it keeps.
    const bool named = !temp_.empty();
    if (!takeOnWhatIsKept()) return failed("attributes", errno);
    if (!named && !linkIn()) return failed("link", errno);
    {
      const end_signals::Held held;
      if (::renameat(directory_.get(), temp_.c_str(), directory_.get(), target_.c_str()) < 0) {
        const int err = errno;
        ::unlinkat(directory_.get(), temp_.c_str(), 0);
        end_signals::temporaryFile(nullptr);
        temp_.clear();
        return failed("rename", err);
      }
      end_signals::temporaryFile(nullptr);
      temp_.clear();
    }
    kept_.reset();  // the lock goes with it
    old_.reset();
    // Make the rename itself lasting. A directory that cannot be opened for
    // this (no read permission) still took the rename; that is not an error.
    const posix::Descriptor dir(
        retried([&] { return ::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    directory_.reset();
    if (!dir.ok()) return {};
    if (::fsync(dir.get()) < 0 && errno != EINVAL && errno != EROFS) return HostError("fsync", at_, errno);
    return {};
  }

  void discard() override {
    if (!temp_.empty() && directory_.ok()) {
      const end_signals::Held held;
      ::unlinkat(directory_.get(), temp_.c_str(), 0);
      end_signals::temporaryFile(nullptr);
    }
    temp_.clear();
    kept_.reset();
    directory_.reset();
    old_.reset();
  }

 private:
  // The old file's owner, group, attributes and mode; a new file's mode.
  bool takeOnWhatIsKept() {
    if (!old_.ok()) return ::fchmod(kept_.get(), creationMode()) == 0;
    return keepAttributes(old_.get(), oldStat_, kept_.get());
  }

  // The unnamed file linked in under a temporary name, registered with
  // the end signals as it gets the name.
  bool linkIn() {
    const std::string self = "/proc/self/fd/" + std::to_string(kept_.get());
    for (unsigned attempt = 0; attempt <= 100; ++attempt) {
      const std::string entry = temporaryEntry(target_, attempt);
      const end_signals::Held held;
      if (::linkat(AT_FDCWD, self.c_str(), directory_.get(), entry.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(kept_.get(), "", directory_.get(), entry.c_str(), AT_EMPTY_PATH) == 0) {
        temp_ = entry;
        end_signals::temporaryFile(joined(at_, entry).c_str());
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  posix::Descriptor kept_;       // the new file, locked until the rename
  posix::Descriptor directory_;  // the directory it goes into
  posix::Descriptor old_;        // the file it replaces, for what it keeps; none for a new file
  struct stat oldStat_ {};
  std::string target_;  // the old file's entry in the directory
  std::string at_;      // the directory's host path, for the end signals
  std::string temp_;    // the new file's entry while it has one
  int handle_;          // the program's, closed by the program
};

}  // namespace

ErrorOr<std::unique_ptr<Replacement>> LinuxHost::openReplacement(std::string_view name) {
  if (hasWildcard(name)) return refusedOpen(std::string(name), "a wildcard names no one file");
  const auto path = hostName(name);
  if (!path) return refusedOpen(std::string(name), "names no entry", unnamedError(name));
  // The old file itself, for its attributes, with the links followed by
  // the rule to the file that is really replaced. Another run may put its
  // new file in place meanwhile: the open is walked to again then.
  posix::Followed old = posix::openFollowed(*path, O_RDONLY);
  if (!old.ok()) {
    if (old.end.exists) return HostError("open", *path, old.error);
    if (old.error != ENOENT || !old.directoryFound) return followFailed(old, FileCall::OutputOpen, *path);
    // Nothing is made through a dangling link, nor over another user's
    // entry in a sticky world-writable directory.
    if (old.end.throughLink) return refusedOpen(*path, "a symbolic link to nothing");
    if (old.end.foreign) return refusedOpen(*path, "another user's entry in a sticky world-writable directory");
  } else {
    // A file of more than one name would be split silently: the rename
    // gives this name the new file and leaves the old one to the others.
    if (!S_ISREG(old.st.st_mode)) return refusedOpen(*path, "not a regular file");
    if (readOnlyForUser(old.st)) return refusedOpen(*path, "read-only");
    if (old.st.st_nlink > 1) return refusedOpen(*path, "a file of more than one name");
    // Only root gives a file to another owner; found now, before anything
    // is written (the commit would refuse it all the same).
    if (::geteuid() != 0 && old.st.st_uid != ::geteuid()) return refusedOpen(*path, "another user's file");
  }
  posix::PathEnd& end = old.end;

  clearStaleTemporaries(end.dir.get(), end.name);
  if (end_signals::install()) handlersOwned_ = true;
  const std::string at = parent(end.path);
  NamedTemporary made;
  if (!namedReplacements_)
    made.fd.reset(retried([&] { return ::openat(end.dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }));
  if (made.fd.ok()) {
    retried([&] { return ::flock(made.fd.get(), LOCK_EX); });
  } else if (namedReplacements_ || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    ErrorOr<NamedTemporary> named = makeNamedTemporary(end.dir.get(), end.name, at);
    if (!named) return named.error();
    made = std::move(*named);
  } else {
    return HostError("open", at, errno, fileErrorFor(FileCall::OutputOpen, errno));
  }

  // The caller's handle is a second descriptor: closing it after the
  // writes leaves the file (and its lock) to the commit.
  const int handle = ::fcntl(made.fd.get(), F_DUPFD_CLOEXEC, 0);
  const int err = errno;
  auto r = std::make_unique<LinuxReplacement>(std::move(made.fd), std::move(end.dir), std::move(old.fd), old.st,
                                              end.name, at, std::move(made.name), handle);
  if (handle < 0) return HostError("dup", *path, err, FileError::TooManyFiles);  // r discards itself
  return std::unique_ptr<Replacement>(std::move(r));
}

}  // namespace veldra
