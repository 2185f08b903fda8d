// The whole-file replacement of the Linux host.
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
#include "linux/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "linux/end_signals.h"
#include "linux/file_refusals.h"
#include "linux/paths.h"
#include "linux/posix.h"

namespace veldra {

using host_path::joined;
using host_path::parent;
using posix::retried;

namespace {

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

bool isTemporaryOf(std::string_view entry, const std::string& base) {
  // "." + base + ".veldra-new." + six letters, as temporaryEntry makes them.
  const std::string prefix = "." + base + std::string(kTemporaryMark);
  if (entry.size() != prefix.size() + 6 || entry.substr(0, prefix.size()) != prefix) return false;
  return entry.substr(prefix.size()).find_first_not_of(kLetters) == std::string_view::npos;
}

// A temporary file as this user's runs make it and leave it only by a kill.
bool abandonedOfOurs(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == posix::effectiveUser() && (st.st_mode & 07777) == 0600 && st.st_nlink == 1;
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

ErrorOr<std::unique_ptr<Replacement>> LinuxFiles::openReplacement(std::string_view name) {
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
    if (posix::effectiveUser() != 0 && old.st.st_uid != posix::effectiveUser()) return refusedOpen(*path, "another user's file");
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
