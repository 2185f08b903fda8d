#include "host/linux_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "support/wildcard.h"

namespace veldra {

namespace {

// ---------------------------------------------------------------------------
// Terminal restore, shared with the signal handler. Only one host per
// process reads keys; the handler may use nothing but these plain values.

struct KeyModeRestore {
  int fd = -1;
  termios saved{};
  std::atomic<bool> active{false};
};
KeyModeRestore g_keyMode;
std::atomic<int> g_screenFd{-1};  // the terminal the screen operations go to

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previousAction[std::size(kEndSignals)];
bool g_installed[std::size(kEndSignals)];

constexpr char kCursorAndAttributes[] = "\x1b[?25h\x1b[0m";
constexpr char kCursorOn[] = "\x1b[?25h";

// Puts the terminal back as it was, shows the cursor, then lets the signal
// end the process: it is raised again with its default action and arrives
// as soon as the handler returns.
extern "C" void onEndSignal(int signo) {
  const int savedErrno = errno;
  if (g_keyMode.active.load()) {
    ::tcsetattr(g_keyMode.fd, TCSANOW, &g_keyMode.saved);
    g_keyMode.active.store(false);
  }
  // The screen operations leave the cursor hidden: show it again, also
  // when the run was only waiting and never read a key.
  if (const int tty = g_screenFd.load(); tty >= 0) {
    [[maybe_unused]] ssize_t n = ::write(tty, kCursorAndAttributes, sizeof kCursorAndAttributes - 1);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  ::raise(signo);
  errno = savedErrno;
}

// tcsetattr from a background process group would stop the process with
// SIGTTOU; with SIGTTOU blocked the change is made.
int setTerminalMode(int fd, const termios& mode) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  int rc;
  do rc = ::tcsetattr(fd, TCSANOW, &mode);
  while (rc < 0 && errno == EINTR);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

void installEndHandlers() {
  struct sigaction ours {};
  ours.sa_handler = onEndSignal;
  sigemptyset(&ours.sa_mask);
  sigaddset(&ours.sa_mask, SIGTTOU);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction current {};
    ::sigaction(kEndSignals[i], nullptr, &current);
    // A signal the parent set to be ignored (nohup) stays ignored.
    g_installed[i] = current.sa_handler != SIG_IGN &&
                     ::sigaction(kEndSignals[i], &ours, &g_previousAction[i]) == 0;
  }
}

void removeEndHandlers() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (g_installed[i]) ::sigaction(kEndSignals[i], &g_previousAction[i], nullptr);
    g_installed[i] = false;
  }
}

// Every byte, continued after partial writes and EINTR; false when the
// descriptor refuses them.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Names

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

char foldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  return true;
}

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

// The entry of `dir` that `name` stands for: the one of exactly that name,
// else the first in byte order that differs from it only in letter case.
std::optional<std::string> findEntry(const std::string& dir, std::string_view name) {
  struct stat st;
  if (::lstat(join(dir, name).c_str(), &st) == 0) return std::string(name);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view candidate = e->d_name;
    if (equalIgnoringCase(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  ::closedir(d);
  return best;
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
  switch (err) {
    case ENOENT:
      return !creating && isDirectory(parentOf(path)) ? FileError::FileNotFound : FileError::PathNotFound;
    case ENOTDIR: return FileError::PathNotFound;
    case EMFILE:
    case ENFILE: return FileError::TooManyFiles;
    case ENOSPC:
    case EDQUOT: return creating ? FileError::TooManyFiles : FileError::PathFileAccess;
    default: return FileError::PathFileAccess;
  }
}

FileError writeError(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileError::DiskFull;
    default: return FileError::PathFileAccess;
  }
}

// EINVAL and EROFS from fsync or ftruncate: a device or pipe, which has
// nothing of that kind to do.
bool notApplicable(int fd, int err) {
  if (err != EINVAL && err != EROFS) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool readOnlyForUser(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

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

// ---------------------------------------------------------------------------

LinuxHost::LinuxHost() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

LinuxHost::~LinuxHost() {
  leaveKeyMode();
  if (handlersOwned_) {
    removeEndHandlers();
    g_screenFd.store(-1);
  }
  if (cells_ != nullptr) ::munmap(cells_, 2);
  if (tty_ >= 0) ::close(tty_);
}

// --- Console ---------------------------------------------------------------

void LinuxHost::writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void LinuxHost::writeScreen(std::string_view control) {
  if (const int fd = terminal(); fd >= 0) writeAll(fd, control);
}

int LinuxHost::terminal() {
  if (!ttyTried_) {
    ttyTried_ = true;
    tty_ = openRetrying("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_ >= 0 && g_screenFd.load() < 0) {
      g_screenFd.store(tty_);
      installEndHandlers();
      handlersOwned_ = true;
    }
  }
  return tty_;
}

// --- Keyboard --------------------------------------------------------------

std::string LinuxHost::readKeyBytes(std::size_t max) {
  const int fd = terminal();
  if (fd < 0 || max == 0) return {};
  // In the background a terminal read (or mode change) would stop the
  // process; there are no keys for it then.
  if (::tcgetpgrp(fd) != ::getpgrp()) return {};
  if (!keyMode_) {
    if (g_keyMode.active.load()) return {};  // another host holds the keyboard
    termios mode{};
    if (::tcgetattr(fd, &mode) < 0) return {};
    g_keyMode.fd = fd;
    g_keyMode.saved = mode;
    g_keyMode.active.store(true);
    mode.c_lflag &= ~(ICANON | ECHO);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    keyMode_ = true;
    if (setTerminalMode(fd, mode) < 0) {
      leaveKeyMode();
      return {};
    }
  }
  std::string bytes(max, '\0');
  ssize_t n;
  do n = ::read(fd, bytes.data(), max);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

void LinuxHost::leaveKeyMode() {
  if (!keyMode_) return;
  setTerminalMode(g_keyMode.fd, g_keyMode.saved);
  g_keyMode.active.store(false);
  keyMode_ = false;
}

int LinuxHost::ctrlHeld() {
  const int fd = terminal();
  if (fd < 0) return -1;
  char state = TIOCL_GETSHIFTSTATE;  // the kernel answers in the same byte
  if (::ioctl(fd, TIOCLINUX, &state) < 0) return -1;
  constexpr int kCtrlBits = (1 << KG_CTRL) | (1 << KG_CTRLL) | (1 << KG_CTRLR);
  return (static_cast<unsigned char>(state) & kCtrlBits) != 0 ? 1 : 0;
}

// --- Clock -----------------------------------------------------------------

ClockReading LinuxHost::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  ::tzset();  // localtime_r alone need not notice a changed TZ
  tm local{};
  const time_t seconds = ts.tv_sec;
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  ClockReading r;
  r.year = local.tm_year + 1900;
  r.month = local.tm_mon + 1;
  r.day = local.tm_mday;
  r.weekday = local.tm_wday;
  r.hour = local.tm_hour;
  r.minute = local.tm_min;
  r.second = local.tm_sec;
  r.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return r;
}

void LinuxHost::sleepMs(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

// --- Coordination cells ----------------------------------------------------

std::string LinuxHost::openCells() {
  if (cells_ != nullptr) return {};
  const char* path = std::getenv("VELDRA_CELLS");
  const bool ownFile = path != nullptr && *path != '\0';
  const std::string store = ownFile ? path : "/dev/shm/veldra-cells";

  int fd = ownFile ? openRetrying(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                   : ::shm_open("/veldra-cells", O_RDWR | O_CREAT, 0666);
  auto failed = [&](int err) {
    if (fd >= 0) ::close(fd);
    return "Coordination cells " + store + ": " + std::strerror(err);
  };
  if (fd < 0) return failed(errno);
  struct stat st;
  if (::fstat(fd, &st) < 0) return failed(errno);
  if (st.st_size < 2 && ::ftruncate(fd, 2) < 0) return failed(errno);
  void* map = ::mmap(nullptr, 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return failed(errno);
  ::close(fd);
  cells_ = static_cast<unsigned char*>(map);
  return {};
}

std::uint8_t LinuxHost::loadCell(int index) {
  if (cells_ == nullptr || index < 0 || index > 1) return 0;
  return std::atomic_ref<unsigned char>(cells_[index]).load();
}

void LinuxHost::storeCell(int index, std::uint8_t value) {
  if (cells_ == nullptr || index < 0 || index > 1) return;
  std::atomic_ref<unsigned char>(cells_[index]).store(value);
}

// --- Names -----------------------------------------------------------------

std::optional<std::string> LinuxHost::hostName(std::string_view dosName) {
  if (dosName.empty() || isSeparator(dosName.back())) return std::nullopt;
  std::string path = isSeparator(dosName.front()) ? "/" : "";
  // Once a component is missing, nothing below it can exist: the rest keep
  // their letters as written.
  bool looking = true;
  std::size_t at = 0;
  while (at < dosName.size()) {
    if (isSeparator(dosName[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < dosName.size() && !isSeparator(dosName[end])) ++end;
    const std::string_view part = dosName.substr(at, end - at);
    at = end;

    std::string taken(part);
    if (looking && part != "." && part != "..") {
      if (auto found = findEntry(path.empty() ? "." : path, part))
        taken = std::move(*found);
      else
        looking = false;
    }
    path = path.empty() ? taken : join(path, taken);
  }
  return path;
}

Entry LinuxHost::probe(std::string_view name) {
  const auto path = hostName(name);
  if (!path) return Entry::None;
  struct stat st;
  const std::string pattern = lastComponent(*path);
  if (!hasWildcard(pattern)) return ::stat(path->c_str(), &st) == 0 ? kindOf(st) : Entry::None;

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

Opened LinuxHost::openInput(std::string_view name) {
  if (hasWildcard(name)) return {-1, FileError::PathFileAccess};
  const auto path = hostName(name);
  if (!path) return {-1, FileError::PathFileAccess};
  const int fd = openRetrying(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {-1, openError(errno, *path, false)};
  struct stat st;
  if (::fstat(fd, &st) < 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {-1, FileError::PathFileAccess};
  }
  return {fd, FileError::None};
}

Opened LinuxHost::openWritable(std::string_view name, int flags) {
  if (hasWildcard(name)) return {-1, FileError::PathFileAccess};
  const auto path = hostName(name);
  if (!path) return {-1, FileError::PathFileAccess};
  // Checked by mode, not by access(): root is kept off read-only files too.
  struct stat st;
  if (::stat(path->c_str(), &st) == 0 && readOnlyForUser(st)) return {-1, FileError::PathFileAccess};
  const int fd = openRetrying(path->c_str(), flags | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {-1, openError(errno, *path, true)};
  return {fd, FileError::None};
}

Opened LinuxHost::openOutput(std::string_view name) { return openWritable(name, O_WRONLY); }

Opened LinuxHost::openExclusive(std::string_view name) {
  Opened o = openWritable(name, O_RDWR);
  if (!o.ok()) return o;
  int rc;
  do rc = ::flock(o.handle, LOCK_EX | LOCK_NB);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int err = errno;
    ::close(o.handle);
    return {-1, err == EWOULDBLOCK ? FileError::PermissionDenied : FileError::PathFileAccess};
  }
  return o;
}

Transfer LinuxHost::read(int handle, char* buffer, std::size_t size) {
  ssize_t n;
  do n = ::read(handle, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return {0, FileError::PathFileAccess};
  return {static_cast<std::size_t>(n), FileError::None};
}

FileError LinuxHost::write(int handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return writeError(errno);
    if (n == 0) return FileError::DiskFull;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return FileError::None;
}

FileError LinuxHost::seek(int handle, std::int64_t position) {
  if (position < 0 || ::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return FileError::PathFileAccess;
  return FileError::None;
}

std::int64_t LinuxHost::size(int handle) {
  struct stat st;
  if (::fstat(handle, &st) < 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

FileError LinuxHost::truncate(int handle) {
  int rc;
  do rc = ::ftruncate(handle, 0);
  while (rc < 0 && errno == EINTR);
  if (rc < 0 && !notApplicable(handle, errno)) return FileError::PathFileAccess;
  return FileError::None;
}

FileError LinuxHost::sync(int handle) {
  int rc;
  do rc = ::fsync(handle);
  while (rc < 0 && errno == EINTR);
  if (rc < 0 && !notApplicable(handle, errno)) return writeError(errno);
  return FileError::None;
}

FileError LinuxHost::close(int handle) {
  // After EINTR the descriptor is gone on Linux: never close it twice.
  if (::close(handle) < 0 && errno != EINTR) return writeError(errno);
  return FileError::None;
}

// --- Replacement -----------------------------------------------------------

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

  int fd = -1;
  std::string temp;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temp = temporaryName(target, attempt);
    fd = openRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) {
      r.error = openError(errno, temp, true);
      return r;
    }
  }
  if (exists) {
    // The owner may not be ours to give; the mode is, and must carry over.
    [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    if (::fchmod(fd, st.st_mode & 07777) < 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      r.error = FileError::PathFileAccess;
      return r;
    }
  }
  r.handle = fd;
  r.tempName = std::move(temp);
  r.targetName = std::move(target);
  return r;
}

FileError LinuxHost::commitReplacement(const Replacement& r) {
  if (::rename(r.tempName.c_str(), r.targetName.c_str()) < 0) return FileError::PathFileAccess;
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
}

// --- Exit ------------------------------------------------------------------

void LinuxHost::exitProcess(int returnCode) {
  leaveKeyMode();
  if (tty_ >= 0) writeAll(tty_, kCursorOn);
  // Nothing is buffered on our side, so nothing is lost by _exit.
  ::_exit(returnCode & 0xFF);
}

}  // namespace veldra
