// The private directory: the way to it checked one component at a time,
// each judged on the descriptor the walk holds, never on a second look-up.
#include "linux/private_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "linux/shared_filesystem.h"

namespace veldra::posix {

namespace {

// Opens a directory by walking to it from the root, then serves its files through the descriptor
// the walk ends on. PrivateDirectory::open resolves the path with realpath; each directory on the
// way must pass wayFault, and the last one leafFault, before the walk goes on or ends. The entry
// calls go relative to the resulting fd_, while path_ serves messages and stillAtItsPath.
// reserveSpace and rewriteWhole take a bare descriptor and work at explicit offsets, so its file
// position neither matters nor moves.
std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The group's write bit counts as well as everyone's: 0775 is refused, 0755 passes.
bool writableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A directory on the way: root's or the user's, and only its owner writes
// there (a sticky bit is no excuse: its owner may still move entries).
std::optional<std::string> wayFault(const std::string& at, const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return at + ": owned by uid " + std::to_string(st.st_uid) +
           ", neither root nor this user, who could move what is below it away";
  if (writableByOthers(st))
    return at + ": others than its owner may write to it (mode " + modeText(st.st_mode) +
           "), and so move what is below it away: every directory on the way must be writable by its owner alone";
  return std::nullopt;
}

// Stricter than wayFault on the owner: root's directory passes on the way, but the last one must
// belong to the effective user itself. The first fault found is the one reported.
std::optional<std::string> leafFault(const std::string& at, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return at + ": not a directory";
  if (st.st_uid != ::geteuid())
    return at + ": not owned by this user (uid " + std::to_string(::geteuid()) + "; its owner is uid " +
           std::to_string(st.st_uid) + ")";
  if (writableByOthers(st))
    return at + ": others may write to it (mode " + modeText(st.st_mode) +
           "); whoever can write there gives orders as this user: chmod go-w";
  return std::nullopt;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b". "/" gives none, and the walk then judges
// the root itself as the last directory.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = path.find('/', at);
    const std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return parts;
}

// The process holding a lock on the file, from /proc/locks.
std::optional<long> holderOf(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char wanted[64];
  // The form /proc/locks uses: device numbers in hex with at least two digits, the inode in
  // decimal, so device 8:1 and inode 1234 are "08:01:1234".
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string id, kind, advisory, access, pid, file;
    // A "->" in second place marks a process waiting for a lock, not one that holds it.
    if (!(words >> id >> kind >> advisory >> access >> pid >> file) || kind == "->") continue;
    if (file == wanted) return std::strtol(pid.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

}  // namespace

ErrorOr<PrivateDirectory> PrivateDirectory::open(const std::string& path) {
  if (path.empty() || path.front() != '/') return HostError::refused("open", path, path + ": not an absolute path");
  struct stat st {};
  // lstat does not follow a link at the last name, so one there is seen as such. Links higher up
  // are resolved by realpath, and the walk then checks the directories they lead to. A failing
  // lstat is left for realpath to report.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return HostError::refused("open", path, path + ": a symbolic link; name the directory itself");
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return HostError("realpath", path, errno);
  // A directory on a share is refused whatever its way: every machine of
  // the share may write there. (Judged again on what the walk opens.)
  if (const Descriptor there(retried([&] { return ::open(real.get(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
      there.ok() && onNetworkFilesystem(there.get()))
    return HostError::refused("open", path, path + ": not on a local filesystem; it must be local to this machine");

  std::string at = "/";
  // O_PATH is enough for fstat and openat and needs no read permission, so a directory on the way
  // that may be searched but not listed does not stop the walk.
  Descriptor dir(retried([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir.ok()) return HostError("open", at, errno);
  const std::vector<std::string> parts = componentsOf(real.get());
  // For "/home/u", round 0 judges "/" and opens "home", round 1 judges "/home" and opens "u" for
  // reading, and round 2 judges "u" as the last and stops. Each directory is thus judged before
  // anything is opened through it.
  for (std::size_t i = 0;; ++i) {
    if (::fstat(dir.get(), &st) != 0) return HostError("fstat", at, errno);
    const bool last = i == parts.size();
    if (auto fault = last ? leafFault(path, st) : wayFault(at, st)) return HostError::refused("open", path, *fault);
    if (last) break;
    at += (at.size() > 1 ? "/" : "") + parts[i];
    // The last one is opened to be read; a link met on the way now is a
    // change since the path was resolved, and refused (ELOOP, ENOTDIR).
    const int flags = (i + 1 == parts.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor next(retried([&] { return ::openat(dir.get(), parts[i].c_str(), flags); }));
    if (!next.ok()) return HostError("open", at, errno);
    // The parent is closed only now, after its child was opened relative to it.
    dir = std::move(next);
  }
  if (onNetworkFilesystem(dir.get()))
    return HostError::refused("open", path, path + ": not on a local filesystem; it must be local to this machine");
  return PrivateDirectory(path, std::move(dir));
}

ErrorOr<void> PrivateDirectory::lock() {
  // flock fails on an O_PATH descriptor, so this relies on the walk having opened the last
  // component O_RDONLY. A lock held elsewhere is an error here, EWOULDBLOCK, and not waited for.
  if (retried([&] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB); }) != 0) return HostError("flock", path_, errno);
  return {};
}

// Only a snapshot: the holder may let go before the caller uses the answer. Nothing comes back
// when no lock is listed or the look-up fails.
std::optional<long> PrivateDirectory::lockHolder() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
  return holderOf(st);
}

// False also when either look fails. Because of lstat, a link now at the path is compared as
// itself and does not match, even if it leads to the held directory.
bool PrivateDirectory::stillAtItsPath() const {
  struct stat now {}, held {};
  if (::lstat(path_.c_str(), &now) != 0 || ::fstat(fd_.get(), &held) != 0) return false;
  return now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

ErrorOr<std::vector<std::string>> PrivateDirectory::entries() const {
  // A fresh open of the directory has its own read position, so each listing starts at the
  // beginning and fd_ is not moved.
  Descriptor listing(retried([&] { return ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!listing.ok()) return HostError("open", path_, errno);
  DIR* d = ::fdopendir(listing.get());
  if (d == nullptr) return HostError("fdopendir", path_, errno);
  listing.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return HostError("readdir", path_, err);
  return names;
}

ErrorOr<std::string> PrivateDirectory::readWhole(const std::string& name, std::size_t cap) const {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the check for a regular
  // file then refuses it.
  Descriptor file(retried([&] { return ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (!file.ok()) return HostError("open", name, errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return HostError("fstat", name, errno);
  if (!S_ISREG(st.st_mode)) return HostError::refused("open", name, "not a regular file");
  if (static_cast<std::size_t>(st.st_size) > cap)
    return HostError::refused("read", name, "longer than " + std::to_string(cap) + " bytes");
  // One byte more than allowed, to notice a file that grew after fstat: with a cap of 10, a file
  // of 10 bytes leaves room for the read that returns 0, while an eleventh byte makes `got` 11 and
  // is refused.
  std::string text(cap + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = retried([&] { return ::read(file.get(), text.data() + got, text.size() - got); });
    if (n < 0) return HostError("read", name, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > cap) return HostError::refused("read", name, "longer than " + std::to_string(cap) + " bytes");
  }
  text.resize(got);
  return text;
}

// A leftover of that name is unlinked first, since O_EXCL would refuse it. The unlink's result is
// not needed: if an entry is still there, openat fails with EEXIST. Whoever has the old file open
// keeps it, as the new one is a different inode.
ErrorOr<Descriptor> PrivateDirectory::create(const std::string& name) const {
  ::unlinkat(fd_.get(), name.c_str(), 0);
  Descriptor file(retried([&] {
    return ::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!file.ok()) return HostError("open", name, errno);
  return file;
}

// Neither creates the file nor cuts it: the old content stays until the caller writes over it.
ErrorOr<Descriptor> PrivateDirectory::openForWriting(const std::string& name) const {
  Descriptor file(retried([&] { return ::openat(fd_.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (!file.ok()) return HostError("open", name, errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return HostError("fstat", name, errno);
  if (!S_ISREG(st.st_mode)) return HostError::refused("open", name, "not a regular file");
  return file;
}

// Tells whether the entry is still the file open as `fd`, by device and inode; a link at the name
// is not followed, and a missing entry gives false.
bool PrivateDirectory::names(const std::string& name, int fd) const {
  struct stat entry {}, open {};
  if (::fstatat(fd_.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd, &open) != 0) return false;
  return entry.st_dev == open.st_dev && entry.st_ino == open.st_ino;
}

ErrorOr<void> PrivateDirectory::rename(const std::string& from, const std::string& to) const {
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) return HostError("rename", from, errno);
  return {};
}

// Unlike rename, this fails with EEXIST when `to` is there; the kernel checks and renames in one
// step, so no file made in between is lost.
ErrorOr<void> PrivateDirectory::renameNoReplace(const std::string& from, const std::string& to) const {
  if (::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_NOREPLACE) != 0)
    return HostError("rename", from, errno);
  return {};
}

void PrivateDirectory::remove(const std::string& name) const { ::unlinkat(fd_.get(), name.c_str(), 0); }

// `bytes` must be above 0, as fallocate refuses a length of 0 with EINVAL. With mode 0 it keeps
// what the file holds and extends it if shorter; the fallback for filesystems without it writes
// spaces over the first `bytes` bytes instead.
ErrorOr<void> reserveSpace(int fd, std::size_t bytes, const std::string& name) {
  const off_t length = static_cast<off_t>(bytes);
  if (::fallocate(fd, 0, 0, length) == 0) return {};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return HostError("fallocate", name, errno);
  const std::string blanks(bytes, ' ');
  if (::pwrite(fd, blanks.data(), blanks.size(), 0) != static_cast<ssize_t>(blanks.size()))
    return HostError("write", name, errno == 0 ? ENOSPC : errno);
  return {};
}

// Writes from offset 0 and cuts afterwards: 10 bytes over a file of 25 replace the first 10, then
// the length becomes 10. Cutting first would give back reserved blocks before the text is in them.
// If a write fails midway, the file holds new text followed by old.
ErrorOr<void> rewriteWhole(int fd, std::string_view text, const std::string& name) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = retried([&] { return ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done)); });
    if (n < 0) return HostError("write", name, errno);
    if (n == 0) return HostError("write", name, ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  if (retried([&] { return ::ftruncate(fd, static_cast<off_t>(text.size())); }) != 0) return HostError("ftruncate", name, errno);
  return {};
}

}  // namespace veldra::posix
