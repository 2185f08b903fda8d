// The calls of a directory worked in through one descriptor.
#include "linux/opened_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace veldra::posix {

namespace {

// Works on the entries of one directory through the descriptor that OpenedDirectory::open
// obtained, and hands failures back as HostError values with the errno of the call. The member
// calls name entries relative to dir_, so a directory renamed or replaced at its old path does not
// divert them; path_ goes only into error texts here. factsOf and entryFacts read a file's facts,
// and giveOwnership and giveTimes put such facts on another open file. The free functions take an
// open descriptor, and their `name` serves only the message.
FileFacts factsFrom(const struct stat& st) {
  FileFacts f;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  f.regular = S_ISREG(st.st_mode);
  f.owner = st.st_uid;
  f.group = st.st_gid;
  f.mode = st.st_mode & 07777;
  f.accessed = st.st_atim;
  f.modified = st.st_mtim;
  return f;
}

// Six characters of a fresh name, as mkstemp's.
std::string randomPart() {
  // The array also holds its terminating NUL, hence the `sizeof kLetters - 1` below: an index runs
  // from 0 to 61, so byte 65 gives index 3, 'D'.
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = retried([&] { return ::getrandom(bytes + got, sizeof bytes - got, 0); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string part;
  for (unsigned char b : bytes) part += kLetters[b % (sizeof kLetters - 1)];
  return part;
}

}  // namespace

ErrorOr<FileFacts> factsOf(const Descriptor& file, std::string_view name) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return HostError("fstat", std::string(name), errno);
  return factsFrom(st);
}

ErrorOr<OpenedDirectory> OpenedDirectory::open(const std::string& path) {
  Descriptor dir(retried([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir.ok()) return HostError("open", path, errno);
  return OpenedDirectory(std::move(dir), path);
}

// In "." the bare name is enough; elsewhere one slash is put between, so "/var/log" and
// "/var/log/" both give "/var/log/a" for "a".
std::string OpenedDirectory::pathOf(std::string_view name) const {
  if (path_ == ".") return std::string(name);
  std::string path = path_;
  if (path.empty() || path.back() != '/') path += '/';
  return path.append(name);
}

// The type is not checked here: a FIFO or a device may come back open, so a caller that needs a
// regular file asks factsOf and looks at `regular`.
ErrorOr<Descriptor> OpenedDirectory::openEntry(std::string_view name, Access access) const {
  // A string_view need not end in NUL, which the system call expects, hence the copy; the other
  // calls copy their names for the same reason.
  const std::string entry(name);
  const int how = access == Access::Read ? O_RDONLY : O_RDWR;
  Descriptor file(retried([&] {
    return ::openat(dir_.get(), entry.c_str(), how | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!file.ok()) return HostError("open", pathOf(name), errno);
  return file;
}

ErrorOr<FileFacts> OpenedDirectory::entryFacts(std::string_view name) const {
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dir_.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return HostError("stat", pathOf(name), errno);
  return factsFrom(st);
}

// O_EXCL makes the kernel refuse a name already taken, a link included, so a clash shows as EEXIST
// and a new name is drawn. Any other error ends the loop.
ErrorOr<MadeFile> OpenedDirectory::make(std::string_view prefix) const {
  for (;;) {
    std::string name = std::string(prefix) + randomPart();
    Descriptor file(retried([&] {
      return ::openat(dir_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (file.ok()) return MadeFile{std::move(name), std::move(file)};
    if (errno != EEXIST) return HostError("create", pathOf(name), errno);
  }
}

ErrorOr<void> OpenedDirectory::link(const Descriptor& file, std::string_view name) const {
  // The open file itself, not whatever a name leads to by now: through
  // its /proc/self/fd entry, which linkat follows to the file (the empty
  // path of AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH).
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  const std::string entry(name);
  if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), entry.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return HostError("link", pathOf(name), errno);
  return {};
}

// An existing file at `to` is replaced in one step: the name leads to the old file or the new one,
// with no moment in between without either.
ErrorOr<void> OpenedDirectory::rename(std::string_view from, std::string_view to) const {
  const std::string source(from), target(to);
  if (::renameat(dir_.get(), source.c_str(), dir_.get(), target.c_str()) != 0)
    return HostError("rename", pathOf(from) + " to " + target, errno);
  return {};
}

ErrorOr<void> OpenedDirectory::remove(std::string_view name) const {
  const std::string entry(name);
  if (::unlinkat(dir_.get(), entry.c_str(), 0) != 0) return HostError("remove", pathOf(name), errno);
  return {};
}

// The list includes "." and "..", which the caller has to skip.
ErrorOr<std::vector<std::string>> OpenedDirectory::names() const {
  // Opening "." anew gives the listing a read position of its own; a duplicate of dir_ would share
  // one, and a second listing would start where the first ended.
  Descriptor listed(retried([&] { return ::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!listed.ok()) return HostError("open", path_, errno);
  DIR* d = ::fdopendir(listed.get());
  if (d == nullptr) return HostError("opendir", path_, errno);
  // The DIR owns the descriptor from here and closedir closes it; keeping it in `listed` too would
  // close it twice.
  listed.release();
  std::vector<std::string> found;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared first and saved before closedir can change it.
  errno = 0;
  while (const dirent* e = ::readdir(d)) found.emplace_back(e->d_name);
  const int err = errno;
  ::closedir(d);
  if (err != 0) return HostError("readdir", path_, err);
  return found;
}

// The lock belongs to the open file, not to the name, and goes when its last descriptor is closed,
// so the caller keeps `file` open as long as it needs the lock.
ErrorOr<bool> tryLock(const Descriptor& file, std::string_view name) {
  if (retried([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return HostError("flock", std::string(name), errno);
}

ErrorOr<void> giveOwnership(const Descriptor& file, std::string_view name, const FileFacts& like) {
  if (::fchown(file.get(), like.owner, like.group) != 0) return HostError("chown", std::string(name), errno);
  if (::fchmod(file.get(), like.mode) != 0) return HostError("chmod", std::string(name), errno);
  return {};
}

// futimens takes the access time first, then the modification time. A later write to the file
// would move the latter again, so this belongs after the last one.
ErrorOr<void> giveTimes(const Descriptor& file, std::string_view name, const FileFacts& like) {
  const timespec times[2] = {like.accessed, like.modified};
  if (::futimens(file.get(), times) != 0) return HostError("utimens", std::string(name), errno);
  return {};
}

ErrorOr<void> syncData(const Descriptor& file, std::string_view name) {
  if (retried([&] { return ::fdatasync(file.get()); }) != 0) return HostError("fdatasync", std::string(name), errno);
  return {};
}

void sleepMilliseconds(unsigned milliseconds) {
  // 1500 ms become 1 s and 500,000,000 ns; the nanoseconds have to stay below one second.
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
  // clock_nanosleep returns its error instead of setting errno, and on EINTR stores the time still
  // to go in `left`, so the next round sleeps only the rest.
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

}  // namespace veldra::posix
