// The end signals' handlers and the values they give back, set before
// they can be needed.
#include "linux/end_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/screen_codes.h"
#include "linux/no_color.h"

namespace veldra::end_signals {

namespace {

struct Restore {
  std::atomic<int> keyFd{-1};
  termios saved{};
  std::atomic<int> screenFd{-1};
  std::atomic<bool> hasFile{false};
  char file[4096] = {};
};
Restore g_restore;
// What the cursor's return takes with it: the attribute reset too, unless
// NO_COLOR leaves attributes out.
const std::string_view g_giveBack = noColorAsked() ? screen_codes::kShowCursor : screen_codes::kShowCursorPlain;

// The end signals that are caught.
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction g_previous[std::size(kCaught)];
bool g_installed[std::size(kCaught)];
bool g_any = false;

int g_holds = 0;
sigset_t g_beforeHold;  // the signal mask before the first hold

// Async-signal-safe: only plain system calls on the values above.
void giveBackTerminal() {
  if (const int fd = g_restore.keyFd.load(); fd >= 0) ::tcsetattr(fd, TCSANOW, &g_restore.saved);
  if (const int tty = g_restore.screenFd.load(); tty >= 0) {
    [[maybe_unused]] ssize_t n = ::write(tty, g_giveBack.data(), g_giveBack.size());
  }
}

// Lets the signal take its default action: it is raised again with that
// action and arrives as soon as it is unblocked.
void actByDefault(int signo) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  ::raise(signo);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signo);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

extern "C" void onSignal(int signo);

struct sigaction ours() {
  struct sigaction a {};
  a.sa_handler = onSignal;
  sigemptyset(&a.sa_mask);
  // A terminal change from the background must not stop the handler, and
  // no other of ours may cut into it.
  sigaddset(&a.sa_mask, SIGTTOU);
  for (int s : kCaught) sigaddset(&a.sa_mask, s);
  a.sa_flags = SA_RESTART;
  return a;
}

extern "C" void onSignal(int signo) {
  const int savedErrno = errno;
  if (signo == SIGTSTP) {
    giveBackTerminal();
    actByDefault(SIGTSTP);  // stops here until continued
    const struct sigaction again = ours();
    ::sigaction(SIGTSTP, &again, nullptr);
  } else {
    giveBackTerminal();
    if (g_restore.hasFile.load()) ::unlink(g_restore.file);
    actByDefault(signo);  // ends here
  }
  errno = savedErrno;
}

}  // namespace

bool install() {
  if (g_any) return false;
  const struct sigaction handler = ours();
  for (std::size_t i = 0; i < std::size(kCaught); ++i) {
    struct sigaction current {};
    ::sigaction(kCaught[i], nullptr, &current);
    g_installed[i] = current.sa_handler != SIG_IGN && ::sigaction(kCaught[i], &handler, &g_previous[i]) == 0;
  }
  g_any = true;
  return true;
}

void remove() {
  for (std::size_t i = 0; i < std::size(kCaught); ++i) {
    if (g_installed[i]) ::sigaction(kCaught[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  g_any = false;
}

void keyMode(int fd, const termios* saved) {
  if (fd < 0 || saved == nullptr) {
    g_restore.keyFd.store(-1);
    return;
  }
  g_restore.keyFd.store(-1);
  g_restore.saved = *saved;
  g_restore.keyFd.store(fd);
}

void screen(int fd) { g_restore.screenFd.store(fd); }

int stallSignal() { return SIGRTMIN + 4; }

void hold() {
  if (g_holds++ > 0) return;
  sigset_t ends;
  sigfillset(&ends);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, stallSignal()}) sigdelset(&ends, s);
  ::pthread_sigmask(SIG_BLOCK, &ends, &g_beforeHold);
}

// A signal that came meanwhile takes effect here.
void release() {
  if (g_holds == 0 || --g_holds > 0) return;
  ::pthread_sigmask(SIG_SETMASK, &g_beforeHold, nullptr);
}

void temporaryFile(const char* path) {
  g_restore.hasFile.store(false);
  if (path == nullptr || std::strlen(path) >= sizeof g_restore.file) return;
  std::strcpy(g_restore.file, path);
  g_restore.hasFile.store(true);
}

}  // namespace veldra::end_signals
