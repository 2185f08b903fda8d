// The console of the Linux host: standard output, the screen sequences,
// key mode and the end signals that must give the terminal back.
#include "linux/linux_console.h"

#include <fcntl.h>
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "linux/end_signals.h"
#include "linux/no_color.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"
#include "host/screen_codes.h"

namespace veldra {

using posix::monotonicMs;
using posix::retried;
using posix::writeAll;

namespace {

// Only one console per process reads keys.
std::atomic<bool> g_keyboardTaken{false};

// tcsetattr from a background process group would stop the process with
// SIGTTOU; with SIGTTOU blocked the change is made.
int setTerminalMode(int fd, const termios& mode) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  const int rc = retried([&] { return ::tcsetattr(fd, TCSANOW, &mode); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

termios keyModeOf(termios mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  return mode;
}

bool inKeyMode(const termios& mode) {
  return (mode.c_lflag & (ICANON | ECHO)) == 0 && mode.c_cc[VMIN] == 0 && mode.c_cc[VTIME] == 0;
}

// --- Standard output within a bound --------------------------------------
//
// A write that takes nothing for kStallMs is given up. Standard output is
// the shell's, shared and blocking: it is never made non-blocking. Where
// the file takes writes that do not wait (RWF_NOWAIT: a pipe, a socket,
// /dev/null) each write is one of those, and poll waits for room; a
// terminal refuses them, so it is written through a non-blocking
// descriptor of our own on it. Elsewhere a timer signal without
// SA_RESTART breaks a blocked write() every kTickMs.

constexpr long kStallMs = 250;
constexpr long kTickMs = 50;

extern "C" void onStallTick(int) {}

class StallTimer {
 public:
  StallTimer() {
    static const int signo = [] {
      const int s = end_signals::stallSignal();
      struct sigaction tick {};
      tick.sa_handler = onStallTick;  // no SA_RESTART: the write returns
      sigemptyset(&tick.sa_mask);
      ::sigaction(s, &tick, nullptr);
      return s;
    }();
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = signo;
    if (::timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
    armed_ = true;
    const itimerspec every{{0, kTickMs * 1'000'000}, {0, kTickMs * 1'000'000}};
    ::timer_settime(timer_, 0, &every, nullptr);
  }
  ~StallTimer() {
    if (armed_) ::timer_delete(timer_);
  }
  StallTimer(const StallTimer&) = delete;
  StallTimer& operator=(const StallTimer&) = delete;
  bool armed() const { return armed_; }

 private:
  timer_t timer_{};
  bool armed_ = false;
};

enum class Written { All, Stalled, Failed };

// One write of what is left; with `noWait` one that returns EAGAIN where a
// plain write to the blocking descriptor would wait.
ssize_t writeOnce(int fd, std::string_view bytes, bool noWait) {
  if (!noWait) return ::write(fd, bytes.data(), bytes.size());
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  return ::pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
}

// Every byte unless the descriptor takes nothing for kStallMs; `taken`
// counts the bytes that went, the first write's too. A blocking write is
// broken by the stall timer's tick (EINTR); one that does not wait says
// EAGAIN and waits in poll for room, a signal or the bound.
Written writeWithinBound(int fd, std::string_view bytes, std::size_t& taken, bool noWait = false) {
  taken = 0;
  long long deadline = monotonicMs() + kStallMs;
  while (taken < bytes.size()) {
    const ssize_t n = writeOnce(fd, bytes.substr(taken), noWait);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      deadline = monotonicMs() + kStallMs;
      continue;
    }
    const bool wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (!wouldBlock && !(n < 0 && errno == EINTR)) return Written::Failed;
    const long long left = deadline - monotonicMs();
    if (left <= 0) return Written::Stalled;
    if (wouldBlock) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }
  return Written::All;
}

// Our own terminal descriptor is non-blocking: a terminal stopped by the
// operator (Ctrl-S) or full and never read takes nothing, and the write is
// given up.
Written writeTerminalWithinBound(int fd, std::string_view bytes) {
  std::size_t taken = 0;
  return writeWithinBound(fd, bytes, taken);
}

// A file that refuses a write without waiting.
bool refusesNoWait(int err) { return err == EOPNOTSUPP || err == EINVAL || err == ENOSYS; }

bool takesWritesNow(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return retried([&] { return ::poll(&p, 1, 0); }) == 1 && (p.revents & POLLOUT) != 0;
}

}  // namespace

// --- Output ----------------------------------------------------------------

bool LinuxConsole::stalledWriting(std::string_view bytes, std::size_t& taken) {
  taken = 0;
  if (outWay_ == OutputWay::Unknown || outWay_ == OutputWay::NoWait) {
    const Written w = writeWithinBound(STDOUT_FILENO, bytes, taken, true);
    if (w != Written::Failed || taken > 0 || !refusesNoWait(errno)) {
      if (w != Written::Failed || taken > 0) outWay_ = OutputWay::NoWait;
      return w == Written::Stalled;
    }
    outWay_ = otherWayOut();
  }
  switch (outWay_) {
    case OutputWay::OwnDescriptor: return writeWithinBound(ownOut_.get(), bytes, taken) == Written::Stalled;
    case OutputWay::Plain: (void)writeAll(STDOUT_FILENO, bytes); return false;
    default: break;
  }
  StallTimer timer;
  if (!timer.armed()) {
    (void)writeAll(STDOUT_FILENO, bytes);
    return false;
  }
  return writeWithinBound(STDOUT_FILENO, bytes, taken) == Written::Stalled;
}

// Standard output refused a write that does not wait. A regular file keeps
// the plain write: a second descriptor would have an offset of its own and
// write over the shell's, and a local file never stalls (nor would a
// signal break the write if it did); one on a network filesystem may hang
// with its server and keeps the timer. A terminal is opened once more,
// non-blocking, without touching the shell's descriptor; where that is
// refused (another user's terminal, after su), the timer.
LinuxConsole::OutputWay LinuxConsole::otherWayOut() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode))
    return posix::onNetworkFilesystem(STDOUT_FILENO, st.st_dev) ? OutputWay::Timer : OutputWay::Plain;
  if (::isatty(STDOUT_FILENO)) {
    ownOut_.reset(retried([] { return ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (ownOut_.ok()) return OutputWay::OwnDescriptor;
  }
  return OutputWay::Timer;
}

void LinuxConsole::writeOut(std::string_view text) {
  static const bool plain = noColorAsked();
  std::string uncoloured;
  if (plain) text = uncoloured = withoutAttributes(text);
  if (outputStalled_) {
    // Dropped at once until standard output takes writes again; then a
    // text cut short by the stall gets its line end, so that what follows
    // starts a line of its own.
    if (!takesWritesNow(STDOUT_FILENO)) return;
    outputStalled_ = false;
    if (textCut_) {
      textCut_ = false;
      std::size_t taken = 0;
      if (stalledWriting("\r\n", taken)) {
        outputStalled_ = true;
        textCut_ = taken == 0;
        return;
      }
    }
  }
  std::size_t taken = 0;
  if (stalledWriting(text, taken)) {
    outputStalled_ = true;
    textCut_ = taken > 0;
  }
}

void LinuxConsole::writeScreen(std::string_view control) {
  const int fd = terminal();
  if (fd < 0) return;
  // As standard output: dropped at once while the terminal takes nothing.
  // A sequence cut short needs no mending: the next one begins with ESC,
  // which the terminal takes as the start of a new sequence.
  if (screenStalled_ && !takesWritesNow(fd)) return;
  static const bool plain = noColorAsked();
  std::string uncoloured;
  if (plain) control = uncoloured = withoutAttributes(control);
  screenStalled_ = writeTerminalWithinBound(fd, control) == Written::Stalled;
}

int LinuxConsole::terminal() {
  if (!ttyTried_) {
    ttyTried_ = true;
    // Non-blocking: this open is our own, not the shell's, and no write to
    // it may wait on the operator. Keys are read only when poll has some.
    tty_ = retried([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
    if (tty_ >= 0) {
      if (end_signals::install()) handlersOwned_ = true;
      end_signals::screen(tty_);
      screenOwned_ = true;
    }
  }
  return tty_;
}

// --- Keyboard --------------------------------------------------------------

std::string LinuxConsole::readKeyBytes(std::size_t max) {
  const int fd = terminal();
  if (fd < 0 || max == 0) return {};
  // In the background a terminal read (or mode change) would stop the
  // process; there are no keys for it then.
  if (::tcgetpgrp(fd) != ::getpgrp()) return {};
  termios mode{};
  if (::tcgetattr(fd, &mode) < 0) return {};
  if (!keyMode_) {
    if (g_keyboardTaken.exchange(true)) return {};  // another console holds the keyboard
    savedMode_ = mode;
    end_signals::keyMode(fd, &savedMode_);
    keyMode_ = true;
    if (setTerminalMode(fd, keyModeOf(mode)) < 0) {
      leaveKeyMode();
      return {};
    }
  } else if (!inKeyMode(mode)) {
    // Stopped and continued (a job-control shell puts its own mode back on
    // the way), or reset by someone else: take key mode again, keys typed
    // ahead kept.
    setTerminalMode(fd, keyModeOf(mode));
  }
  // Whatever mode the terminal is in, a read is made only when it can
  // return at once.
  pollfd p{fd, POLLIN, 0};
  if (retried([&] { return ::poll(&p, 1, 0); }) != 1 || (p.revents & POLLIN) == 0) return {};
  std::string bytes(max, '\0');
  const ssize_t n = retried([&] { return ::read(fd, bytes.data(), max); });
  if (n <= 0) return {};
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

void LinuxConsole::leaveKeyMode() {
  if (!keyMode_) return;
  end_signals::keyMode(-1, nullptr);
  setTerminalMode(tty_, savedMode_);
  g_keyboardTaken.store(false);
  keyMode_ = false;
}

int LinuxConsole::ctrlHeld() {
  const int fd = terminal();
  if (fd < 0) return -1;
  char state = TIOCL_GETSHIFTSTATE;  // the kernel answers in the same byte
  if (::ioctl(fd, TIOCLINUX, &state) < 0) return -1;
  constexpr int kCtrlBits = (1 << KG_CTRL) | (1 << KG_CTRLL) | (1 << KG_CTRLR);
  return (static_cast<unsigned char>(state) & kCtrlBits) != 0 ? 1 : 0;
}

// --- End -------------------------------------------------------------------

LinuxConsole::~LinuxConsole() {
  leaveKeyMode();
  if (screenOwned_) end_signals::screen(-1);
  if (handlersOwned_) end_signals::remove();
  if (tty_ >= 0) ::close(tty_);
}

}  // namespace veldra
