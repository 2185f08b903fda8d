// The program on its terminal, its keeper, and their ends.
#include "linux/terminal_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <linux/close_range.h>

namespace veldra::posix {

namespace {

// Called through syscall(): glibc 2.36's own declarations lack C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void pidfdHangUp(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGHUP, nullptr, 0); }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& t : texts) list.push_back(t.data());
  list.push_back(nullptr);
  return list;
}

// In the child, before the exec: only async-signal-safe calls.
[[noreturn]] void becomeProgram(int slave, int execFailed, pid_t parent, char* const* argv, char* const* envp) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (::getppid() != parent) ::_exit(127);  // the caller is already gone
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(slave, 2);
  // Nothing of ours reaches the program: every other descriptor closes at
  // the exec (the one that reports a failed exec until then).
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(argv[0], argv, envp);
  const int err = errno;
  [[maybe_unused]] ssize_t n = ::write(execFailed, &err, sizeof err);
  ::_exit(127);
}

// The keeper: hangs the program up when the caller is silent for
// `leashMs`, and when the caller goes (its end of the pipe closes).
[[noreturn]] void keep(int program, int leash, unsigned leashMs) {
  // Up and out of the way first: either may be 3 or 4 already.
  const int programHigh = ::fcntl(program, F_DUPFD, 10);
  const int leashHigh = ::fcntl(leash, F_DUPFD, 10);
  ::dup2(programHigh, 3);
  ::dup2(leashHigh, 4);
  ::close_range(5, ~0U, 0);
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (;;) {
    pollfd p{4, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(leashMs));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      pidfdHangUp(3);
      ::_exit(1);
    }
    char pulls[64];
    if (::read(4, pulls, sizeof pulls) > 0) continue;
    // The caller is done with the program, or gone: a program that still
    // runs is hung up (one that ended is not there to be signalled).
    pidfdHangUp(3);
    ::_exit(0);
  }
}

}  // namespace

ErrorOr<TerminalProgram> TerminalProgram::start(const Launch& launch) {
  std::vector<std::string> args{launch.program};
  args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> env = launch.environment;
  const std::vector<char*> argv = pointers(args);
  const std::vector<char*> envp = pointers(env);

  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = launch.rows;
  size.ws_col = launch.columns;
  termios mode{};
  ::cfmakeraw(&mode);  // what the program writes comes through byte for byte
  mode.c_cc[VMIN] = 1;
  if (::openpty(&master, &slave, nullptr, &mode, &size) != 0) return HostError("openpty", launch.program, errno);
  TerminalProgram p;
  p.master_.reset(master);
  Descriptor slaveSide(slave);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return HostError("pipe2", launch.program, errno);
  Descriptor reportRead(report[0]), reportWrite(report[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return HostError("fork", launch.program, errno);
  if (pid == 0) becomeProgram(slaveSide.get(), reportWrite.get(), parent, argv.data(), envp.data());
  p.pid_ = pid;
  slaveSide.reset();
  reportWrite.reset();
  int execErrno = 0;
  if (retried([&] { return ::read(reportRead.get(), &execErrno, sizeof execErrno); }) == static_cast<ssize_t>(sizeof execErrno)) {
    ::waitpid(pid, nullptr, 0);
    p.pid_ = -1;
    return HostError("execve", launch.program, execErrno);
  }

  if (launch.leashMs > 0) {
    Descriptor pidfd(pidfdOpen(pid));
    int pipe[2];
    if (pidfd.ok() && ::pipe2(pipe, O_CLOEXEC) == 0) {
      Descriptor leashRead(pipe[0]);
      p.leash_.reset(pipe[1]);
      ::fcntl(pipe[1], F_SETFL, ::fcntl(pipe[1], F_GETFL) | O_NONBLOCK);
      const pid_t keeper = ::fork();
      if (keeper == 0) keep(pidfd.get(), leashRead.get(), launch.leashMs);
      if (keeper < 0) return HostError("fork", "the keeper of " + launch.program, errno);
      p.keeper_ = keeper;
    } else {
      return HostError("pidfd_open", launch.program, errno);
    }
  }
  return p;
}

TerminalProgram::TerminalProgram(TerminalProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      keeper_(std::exchange(other.keeper_, -1)),
      master_(std::move(other.master_)),
      leash_(std::move(other.leash_)),
      ended_(std::move(other.ended_)) {}

TerminalProgram::~TerminalProgram() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  leash_.reset();
  if (keeper_ > 0) {
    ::kill(keeper_, SIGKILL);
    ::waitpid(keeper_, nullptr, 0);
  }
}

std::optional<std::string> TerminalProgram::read() {
  if (!master_.ok()) return std::nullopt;
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = retried([&] { return ::read(master_.get(), buffer, sizeof buffer); });
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EAGAIN) return got;
    // EIO: every holder of the terminal has closed it.
    master_.reset();
    if (got.empty()) return std::nullopt;
    return got;
  }
}

ErrorOr<void> TerminalProgram::type(std::string_view keys) {
  if (!master_.ok()) return HostError("write", "terminal", EIO);
  if (const int err = writeAll(master_.get(), keys); err != 0) return HostError("write", "terminal", err);
  return {};
}

void TerminalProgram::pull() {
  if (leash_.ok()) [[maybe_unused]] ssize_t n = ::write(leash_.get(), "", 1);
}

void TerminalProgram::signalGroup(int signo) {
  if (pid_ <= 0 || ended_) return;
  // The program leads its own process group from its start on; until its
  // setsid() has run, the group is not there yet.
  if (::kill(-pid_, signo) != 0) ::kill(pid_, signo);
}

void TerminalProgram::hangUp() { signalGroup(SIGHUP); }
void TerminalProgram::terminate() { signalGroup(SIGTERM); }
void TerminalProgram::kill() { signalGroup(SIGKILL); }

std::optional<TerminalProgram::Ended> TerminalProgram::ended() {
  if (ended_) return ended_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  if (retried([&] { return ::waitpid(pid_, &status, WNOHANG); }) != pid_) return std::nullopt;
  Ended e;
  e.bySignal = WIFSIGNALED(status);
  e.code = e.bySignal ? WTERMSIG(status) : WEXITSTATUS(status);
  // The keeper is done: told by its pipe's end, then reaped.
  leash_.reset();
  if (keeper_ > 0) {
    int keeperStatus = 0;
    if (retried([&] { return ::waitpid(keeper_, &keeperStatus, 0); }) == keeper_)
      e.leashed = WIFEXITED(keeperStatus) && WEXITSTATUS(keeperStatus) == 1;
    keeper_ = -1;
  }
  ended_ = e;
  return ended_;
}

}  // namespace veldra::posix
