// The terminal side of the Linux host: standard output, the screen
// sequences, key mode and the end signals that must give the terminal back.
#include <fcntl.h>
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "host/linux_host.h"
#include "host/posix.h"

namespace veldra {

using posix::retried;
using posix::writeAll;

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
  const int rc = retried([&] { return ::tcsetattr(fd, TCSANOW, &mode); });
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

}  // namespace

// --- Console ---------------------------------------------------------------

void LinuxHost::writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void LinuxHost::writeScreen(std::string_view control) {
  if (const int fd = terminal(); fd >= 0) writeAll(fd, control);
}

int LinuxHost::terminal() {
  if (!ttyTried_) {
    ttyTried_ = true;
    tty_ = retried([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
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
  const ssize_t n = retried([&] { return ::read(fd, bytes.data(), max); });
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

// --- Exit ------------------------------------------------------------------

void LinuxHost::exitProcess(int returnCode) {
  leaveKeyMode();
  if (tty_ >= 0) writeAll(tty_, kCursorOn);
  // Nothing is buffered on our side, so nothing is lost by _exit.
  ::_exit(returnCode & 0xFF);
}


void LinuxHost::closeTerminal() {
  leaveKeyMode();
  if (handlersOwned_) {
    removeEndHandlers();
    g_screenFd.store(-1);
  }
  if (tty_ >= 0) ::close(tty_);
  tty_ = -1;
}

}  // namespace veldra
