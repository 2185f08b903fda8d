// The coordination cells of the Linux host: two bytes at the start of a
// file, read with pread and written with pwrite. The store is never mapped:
// a mapping of a file that shrinks or cannot grow ends the process with
// SIGBUS. On a network filesystem each read bypasses the client's cache
// and each write is synced to the server before the step goes on.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "linux/followed_path.h"
#include "linux/linux_host.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"

namespace veldra {

using posix::retried;

namespace {

std::string storeName() {
  const char* path = std::getenv("VELDRA_CELLS");
  return path != nullptr && *path != '\0' ? path : "/dev/shm/veldra-cells";
}

std::string userName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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
         "directory " + directoryOf(path) + ", where any user may have made it; it is not used. " + kHowUsersShare;
}

std::string groupName(gid_t gid) {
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
  const std::string me = "this user (" + userName(::geteuid()) + ")";
  struct stat dir {};
  const bool dirKnown = f.end.dir >= 0 && ::fstat(f.end.dir, &dir) == 0;
  const std::string reason = std::strerror(f.error);
  if (!f.end.ok()) return reason + ": " + me + " may not search a directory on the way to it. " + kHowUsersShare;
  if (f.end.exists) {
    const bool sticky = dirKnown && (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    if (sticky && f.end.entry.st_uid != ::geteuid() && f.end.entry.st_uid != 0)
      return reason + ": " + notOursReason(f.end.entry, f.end.path);
    return reason + ": " + ownership(f.end.entry) + ", which does not let " + me + " read and write it. " +
           kHowUsersShare + "; a node of one user alone runs as " + userName(f.end.entry.st_uid) +
           " or sets VELDRA_CELLS to a file of its own";
  }
  return reason + ": " + me + " may not make it in " + directoryOf(f.end.path) +
         (dirKnown ? ", " + ownership(dir) : std::string()) + ". " + kHowUsersShare;
}

}  // namespace

CellsOpened LinuxHost::openCells() {
  const std::string name = storeName();
  if (cells_.fd < 0) return openStore(name, true);

  // A store deleted or replaced since it was opened: where the name now
  // leads to another store, that one is used from here on. A name that
  // leads nowhere keeps the open store: a store made here would read 0
  // and 0, which a waiting node takes for the end of the event.
  const posix::PathEnd end = posix::walk(name);
  if (end.refusal == posix::Refusal::LinkOwner) return {name, kLinkRefused};
  if (!end.ok() || !end.exists) return {name, {}};
  if (end.entry.st_dev == cells_.device && end.entry.st_ino == cells_.inode) return {name, {}};
  return openStore(name, false);
}

CellsOpened LinuxHost::openStore(const std::string& name, bool create) {
  posix::Followed f = posix::openFollowed(name, O_RDWR | (create ? O_CREAT : 0), 0666);
  if (f.refusal == posix::Refusal::LinkOwner) return {name, kLinkRefused};
  if (f.refusal == posix::Refusal::DanglingLink) return {name, kDanglingLink};
  // Gone between the poll's look and the open: the open store stays.
  if (!f.ok() && !create && f.error == ENOENT) return {name, {}};
  if (!f.ok() && (f.error == EACCES || f.error == EPERM)) return {name, refusedReason(f)};
  if (!f.ok()) return {name, std::strerror(f.error)};
  auto failed = [&](std::string reason) {
    ::close(f.fd);
    return CellsOpened{name, std::move(reason)};
  };
  if (!S_ISREG(f.st.st_mode)) return failed("not a regular file");
  struct stat dir;
  if (::fstat(f.end.dir, &dir) < 0) return failed(std::strerror(errno));
  const bool sticky = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  if (sticky && f.st.st_uid != ::geteuid() && f.st.st_uid != 0) return failed(notOursReason(f.st, f.end.path));

  // Zero bytes up to the two cells, written out, so that a filesystem
  // without room for them says so now.
  const bool shared = posix::onNetworkFilesystem(f.fd);
  if (f.st.st_size < 2) {
    static constexpr unsigned char kZeros[2] = {0, 0};
    const auto from = static_cast<std::size_t>(f.st.st_size);
    const ssize_t n = retried([&] { return ::pwrite(f.fd, kZeros + from, 2 - from, static_cast<off_t>(from)); });
    if (n < 0) return failed(std::strerror(errno));
    if (n != static_cast<ssize_t>(2 - from)) return failed(std::strerror(ENOSPC));
    if (shared && posix::syncData(f.fd) < 0) return failed(std::strerror(errno));
  }
  closeCells();
  cells_ = {f.fd, shared, f.st.st_dev, f.st.st_ino};
  return {name, {}};
}

CellLoad LinuxHost::loadCell(int index) {
  const std::string name = storeName();
  if (cells_.fd < 0 || index < 0 || index > 1) return {0, {name, "not open"}};
  unsigned char bytes[2];
  const ssize_t n = cells_.shared ? posix::readFresh(cells_.fd, bytes, 2, 0, true)
                                  : retried([&] { return ::pread(cells_.fd, bytes, 2, 0); });
  if (n < 0) return {0, {name, std::strerror(errno)}};
  if (n < 2) return {0, {name, "holds fewer than its 2 bytes: cut short since it was opened"}};
  return {bytes[index], {name, {}}};
}

CellsOpened LinuxHost::storeCell(int index, std::uint8_t value) {
  const std::string name = storeName();
  if (cells_.fd < 0 || index < 0 || index > 1) return {name, "not open"};
  const ssize_t n = retried([&] { return ::pwrite(cells_.fd, &value, 1, index); });
  if (n < 0) return {name, std::strerror(errno)};
  if (n != 1) return {name, std::strerror(ENOSPC)};
  if (cells_.shared && posix::syncData(cells_.fd) < 0) return {name, std::strerror(errno)};
  return {name, {}};
}

void LinuxHost::closeCells() {
  if (cells_.fd >= 0) ::close(cells_.fd);
  cells_ = {};
}

}  // namespace veldra
