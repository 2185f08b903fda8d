// The coordination cells of the Linux host: two bytes at the start of a
// file, read with pread and written with pwrite. The store is never mapped:
// a mapping of a file that shrinks or cannot grow ends the process with
// SIGBUS. On a network filesystem each read bypasses the client's cache
// and each write is synced to the server before the step goes on.
#include "linux/linux_cells.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#if VELDRA_STATIC_PIE
#include <nss.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "linux/followed_path.h"
#include "linux/paths.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"

namespace veldra {

using posix::retried;

namespace {

std::string storeName() {
  const char* path = std::getenv("VELDRA_CELLS");
  return path != nullptr && *path != '\0' ? path : "/dev/shm/veldra-cells";
}

// Linked static, the C library must never load the machine's modules of
// the user database, another C library's after an upgrade: the owners a
// refusal names come from /etc/passwd and /etc/group, any other by number.
// Asked for on the way to a refusal only: a step that names no owner reads
// no configuration for it.
void ownersFromTheFilesAlone() {
#if VELDRA_STATIC_PIE
  [[maybe_unused]] static const bool once = [] {
    ::__nss_configure_lookup("passwd", "files");
    ::__nss_configure_lookup("group", "files");
    return true;
  }();
#endif
}

std::string userName(uid_t uid) {
  ownersFromTheFilesAlone();
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

constexpr const char* kLinkRefused =
    "a symbolic link on the way belongs to another user, and neither to root nor to the owner of what it "
    "points to; it is not followed";
constexpr const char* kDanglingLink = "a symbolic link to nothing; no store is made through it";

constexpr const char* kHowUsersShare =
    "Nodes of several users share their cells in a directory of their group: set VELDRA_CELLS to a file in a "
    "setgid directory of that group and run the nodes with umask 002";

// Why a store in a sticky world-writable directory is not used, and what
// nodes of several users do instead.
std::string notOursReason(const struct stat& store, const std::string& path) {
  return "owned by " + userName(store.st_uid) + ", neither this user nor root, in the world-writable sticky "
         "directory " + host_path::parent(path) + ", where any user may have made it; it is not used. " + kHowUsersShare;
}

std::string groupName(gid_t gid) {
  ownersFromTheFilesAlone();
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? std::string(gr->gr_name) : "gid " + std::to_string(gid);
}

std::string ownership(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owned by " + userName(st.st_uid) + " (group " + groupName(st.st_gid) + ", mode " + mode + ")";
}

// Why this user may not open the store (EACCES, EPERM), said as the owner
// rule of a sticky directory says it: whose it is, and what to do.
std::string refusedReason(const posix::Followed& f) {
  const std::string me = "this user (" + userName(posix::effectiveUser()) + ")";
  struct stat dir {};
  const bool dirKnown = f.end.dir.ok() && ::fstat(f.end.dir.get(), &dir) == 0;
  const std::string reason = std::strerror(f.error);
  if (!f.end.ok()) return reason + ": " + me + " may not search a directory on the way to it. " + kHowUsersShare;
  if (f.end.exists) {
    if (dirKnown && posix::stickyWorldWritable(dir) && !posix::trustedOwner(f.end.entry.st_uid))
      return reason + ": " + notOursReason(f.end.entry, f.end.path);
    return reason + ": " + ownership(f.end.entry) + ", which does not let " + me + " read and write it. " +
           kHowUsersShare + "; a node of one user alone runs as " + userName(f.end.entry.st_uid) +
           " or sets VELDRA_CELLS to a file of its own";
  }
  return reason + ": " + me + " may not make it in " + host_path::parent(f.end.path) +
         (dirKnown ? ", " + ownership(dir) : std::string()) + ". " + kHowUsersShare;
}

// The store's errors name the call ("open", "read", "write") and the store.
HostError refused(const std::string& name, std::string reason, const char* call = "open") {
  return HostError::refused(call, name, std::move(reason));
}
HostError failed(const std::string& name, int errnum, const char* call = "open") {
  return HostError(call, name, errnum);
}

// The rules every use of the store keeps, the nodes' and a reader's: the
// links on the way by the owner rule, nothing made through a dangling link,
// a regular file, and in a world-writable sticky directory only a store of
// this user or root. Nothing when `f` is a store that may be used.
std::optional<HostError> ruleRefusal(const posix::Followed& f, const std::string& name) {
  if (f.refusal == posix::Refusal::LinkOwner) return refused(name, kLinkRefused);
  if (f.refusal == posix::Refusal::DanglingLink) return refused(name, kDanglingLink);
  if (f.refusal == posix::Refusal::Special) return refused(name, "not a regular file");
  // Another user's in a sticky world-writable directory: the walk takes it
  // for missing (it is never opened). Where its mode would have refused
  // this user anyway, the report says that first.
  if (f.end.foreign) {
    const bool permitted = ::faccessat(f.end.dir.get(), f.end.name.c_str(), R_OK | W_OK,
                                       AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    const std::string why = notOursReason(f.end.entry, f.end.path);
    if (permitted) return refused(name, why);
    return HostError::explained("open", name, EACCES, std::strerror(EACCES) + std::string(": ") + why);
  }
  if (!f.ok()) return std::nullopt;
  if (!S_ISREG(f.st.st_mode)) return refused(name, "not a regular file");
  return std::nullopt;
}

// The store made two bytes long, by extending it, never by writing the
// cells: another node may have made the store since this one looked at its
// size, and counted itself down in it; zeros written over that lose its
// count. Where the filesystem cannot allocate (NFSv3, some FUSE), the file
// is given its length: ftruncate only ever adds zeros past the end it
// finds, and leaves a store another node made two bytes long as it is.
int extendToTheCells(int fd) {
  if (retried([&] { return ::fallocate(fd, 0, 0, 2); }) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_size >= 2) return 0;
  return retried([&] { return ::ftruncate(fd, 2); }) == 0 ? 0 : errno;
}

// Both bytes from the start of the store; on a network filesystem from the
// server, not this client's cache.
ssize_t readPair(int fd, std::optional<posix::FreshReads>& fresh, unsigned char (&bytes)[2]) {
  return fresh ? fresh->read(fd, bytes, 2, 0, true) : retried([&] { return ::pread(fd, bytes, 2, 0); });
}

}  // namespace

ErrorOr<void> LinuxCells::openCells() {
  const std::string name = storeName();
  if (!store_.fd.ok()) return openStore(name, true);

  // Asked at every poll, so first by one stat: where the name still leads
  // to the very store that is open, it is the one the rule took, whatever
  // way the kernel went there. No one can make the stat say so of another
  // file: an open file's inode is given to no other while it is open.
  // Anything else (another file, none, a refusal) is walked by the rule.
  // Only which file the name leads to is asked, never its attributes,
  // which a share's client fetches from its server after every write.
  if (posix::leadsTo(name, store_.opened)) return {};

  // A store deleted or replaced since it was opened: where the name now
  // leads to another store, that one is used from here on. A name that
  // leads nowhere keeps the open store: a store made here would read 0
  // and 0, which a waiting node takes for the end of the event.
  const posix::PathEnd end = posix::walk(name);
  if (end.refusal == posix::Refusal::LinkOwner) return refused(name, kLinkRefused);
  if (end.ok() && end.foreign) return openStore(name, false);  // refused there, with the owner named
  if (!end.ok() || !end.exists) return {};
  if (posix::sameFile(end.entry, store_.opened)) return {};
  return openStore(name, false);
}

ErrorOr<void> LinuxCells::openStore(const std::string& name, bool create) {
  posix::Followed f = posix::openFollowed(name, O_RDWR | (create ? O_CREAT : 0), 0666);
  // Gone between the poll's look and the open: the open store stays.
  if (!f.ok() && f.refusal == posix::Refusal::None && !f.end.foreign && !create && f.error == ENOENT) return {};
  if (std::optional<HostError> refusal = ruleRefusal(f, name)) return std::move(*refusal);
  if (!f.ok() && (f.error == EACCES || f.error == EPERM)) return HostError::explained("open", name, f.error, refusedReason(f));
  if (!f.ok()) return failed(name, f.error);
  auto failedWith = [&](int errnum) { return failed(name, errnum); };

  // Zero bytes up to the two cells, allocated now, so that a filesystem
  // without room for them says so now.
  const bool shared = posix::onNetworkFilesystem(f.fd.get(), f.st.st_dev);
  if (f.st.st_size < 2) {
    if (const int err = extendToTheCells(f.fd.get()); err != 0) return failedWith(err);
    if (shared && posix::syncData(f.fd.get()) < 0) return failedWith(errno);
  }
  store_ = {std::move(f.fd), f.st, std::nullopt};
  if (shared) store_.fresh.emplace(O_RDWR);
  return {};
}

ErrorOr<std::uint8_t> LinuxCells::loadCell(int index) {
  if (index < 0 || index > 1) return refused(storeName(), "not open", "read");
  const ErrorOr<CellBytes> both = loadCells();
  if (!both) return both.error();
  return index == 0 ? both->flag : both->count;
}

ErrorOr<CellBytes> LinuxCells::loadCells() {
  const std::string name = storeName();
  if (!store_.fd.ok()) return refused(name, "not open", "read");
  unsigned char bytes[2];
  const ssize_t n = readPair(store_.fd.get(), store_.fresh, bytes);
  if (n < 0) return failed(name, errno, "read");
  if (n < 2) return refused(name, "holds fewer than its 2 bytes: cut short since it was opened", "read");
  return CellBytes{bytes[0], bytes[1]};
}

ErrorOr<void> LinuxCells::storeCell(int index, std::uint8_t value) {
  const std::string name = storeName();
  if (!store_.fd.ok() || index < 0 || index > 1) return refused(name, "not open", "write");
  if (store_.fresh && store_.fresh->beforeWrite(store_.fd.get()) < 0) return failed(name, errno, "write");
  const ssize_t n = retried([&] { return ::pwrite(store_.fd.get(), &value, 1, index); });
  if (n < 0) return failed(name, errno, "write");
  if (n != 1) return failed(name, ENOSPC, "write");
  if (store_.fresh && posix::syncData(store_.fd.get()) < 0) return failed(name, errno, "write");
  return {};
}

ErrorOr<CellsReading> LinuxCells::peekCells() {
  const std::string name = storeName();
  // Never blocks: a FIFO in the store's place is refused, not waited on.
  posix::Followed f = posix::openFollowed(name, O_RDONLY | O_NONBLOCK);
  // No store is made through a dangling link, so the nodes refuse one.
  if (!f.ok() && f.error == ENOENT && f.end.throughLink) return refused(name, kDanglingLink);
  if (std::optional<HostError> refusal = ruleRefusal(f, name)) return std::move(*refusal);
  if (!f.ok() && (f.error == EACCES || f.error == EPERM)) return HostError::explained("open", name, f.error, refusedReason(f));
  if (!f.ok()) return failed(name, f.error);
  unsigned char bytes[2] = {0, 0};
  std::optional<posix::FreshReads> fresh;
  if (posix::onNetworkFilesystem(f.fd.get(), f.st.st_dev)) fresh.emplace(O_RDONLY | O_NONBLOCK);
  const ssize_t n = readPair(f.fd.get(), fresh, bytes);
  const int errnum = errno;
  f.fd.reset();
  if (n < 0) return failed(name, errnum, "read");
  // Short: found by the read, as a file that ends too soon.
  if (n < 2)
    return HostError::refused("read", name, "short: " + std::to_string(n) + " of its 2 bytes", FileError::InputPastEnd);
  return CellsReading{name, bytes[0], bytes[1]};
}

}  // namespace veldra
