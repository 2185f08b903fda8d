// The bridge's serving loop: a request taken, veldra run for it on a
// pseudo-terminal, the answer and the heartbeat written back.
#include "bridge/bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "bridge/exchange.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"

namespace veldra::bridge {

using posix::retried;

namespace {

// What a request may hold: a DOS directory and a command tail.
constexpr std::size_t kRequestCap = 4096;

std::int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // CLOCK_MONOTONIC keeps the grace periods right when the wall clock is set. 3 s and 250,000,000
  // ns give 3250.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void say(const std::string& text) {
  const std::string line = "veldra-bridge: " + text + "\n";
  posix::writeAll(2, line);
}

std::string systemReason(int err) { return std::strerror(err); }

// The entries of the directory.
std::vector<std::string> entries(int dir) {
  std::vector<std::string> names;
  // Opening "." gives a descriptor with a read position of its own, so each listing starts at the
  // first entry and dir_ stays usable. fdopendir takes the descriptor over and closedir closes it;
  // only when fdopendir fails must it be closed here.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// A file written whole under `temporary` and renamed to `final`.
bool putWhole(int dir, const std::string& temporary, const std::string& final, std::string_view text) {
  // O_TRUNC lets a temporary left by an earlier failure be written over, and O_NOFOLLOW refuses a
  // symbolic link under that name.
  const int fd = retried([&] { return ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644); });
  if (fd < 0) return false;
  const bool written = posix::writeAll(fd, text) == 0;
  ::close(fd);
  // A failed write or a failed rename leaves any file already under `final` as it was, and the
  // temporary is taken away.
  if (!written || ::renameat(dir, temporary.c_str(), dir, final.c_str()) != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  return true;
}

// Reads at most `cap` bytes and drops the rest. A file that cannot be opened gives the same empty
// text as an empty one. O_NONBLOCK keeps the open from hanging should the name be a FIFO.
std::string readSmall(int dir, const std::string& name, std::size_t cap) {
  const int fd = retried([&] { return ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  if (fd < 0) return {};
  std::string text(cap, '\0');
  std::size_t got = 0;
  while (got < cap) {
    const ssize_t n = retried([&] { return ::read(fd, text.data() + got, cap - got); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

// One line of a request: up to CR, LF or the end.
std::string_view takeLine(std::string_view& text) {
  // From "C:\GAMES" CR LF "/X 1" CR LF the first call returns "C:\GAMES" and leaves "/X 1" CR LF.
  // An empty first line is still returned as empty, but the whole run of CR and LF behind a line
  // goes with it.
  const std::size_t end = text.find_first_of("\r\n");
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  return line;
}

}  // namespace

Bridge::Bridge(Config config, Timing timing) : config_(std::move(config)), timing_(timing) {}

Bridge::~Bridge() {
  // Descriptors not open are -1, so this also works after a start() that gave up half way.
  for (int fd : {dir_, inotify_, signals_, timer_, run_.master, run_.output})
    if (fd >= 0) ::close(fd);
}

std::string Bridge::start() {
  const std::string& path = config_.directory;
  // Every later file operation goes through this descriptor, so the files are those of the
  // directory checked below, whatever the path names by then.
  dir_ = retried([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (dir_ < 0) return path + ": " + systemReason(errno);
  struct stat st {};
  if (::fstat(dir_, &st) != 0) return path + ": " + systemReason(errno);
  // Whoever can write there runs command lines as the node.
  if (st.st_uid != ::geteuid())
    return path + ": not owned by this user (uid " + std::to_string(::geteuid()) +
           "); whoever owns the bridge directory runs command lines as the node";
  // Mode 775 is refused for the group's write bit and shown as "775"; 755 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return path + ": others may write to it (mode " + std::to_string((st.st_mode >> 6) & 7) +
           std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
           "); whoever can write there runs command lines as the node: chmod go-w";
  if (posix::onNetworkFilesystem(dir_))
    return path + ": not on a local filesystem; the bridge directory must be local to the node's machine";

  // Only renames into the directory are watched, not creations: requests and keys arrive by
  // rename, so a temporary still being written wakes nobody.
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0 ||
      ::inotify_add_watch(inotify_, path.c_str(), IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
    return path + ": cannot watch it: " + systemReason(errno);

  // A signalfd only delivers signals that are blocked, otherwise their default action would strike
  // first. The mask and the ignored SIGPIPE survive an exec, so begin() undoes both in the child.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signals_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (signals_ < 0 || timer_ < 0) return "cannot set up: " + systemReason(errno);
  // 1500 ms becomes 1 s and 500,000,000 ns. A beatMs of 0 would leave the timer disarmed, with no
  // periodic heartbeat.
  const timespec period{static_cast<time_t>(timing_.beatMs / 1000), static_cast<long>(timing_.beatMs % 1000) * 1'000'000L};
  const itimerspec beatEvery{period, period};
  ::timerfd_settime(timer_, 0, &beatEvery, nullptr);

  return settle();
}

// What an earlier bridge left: a request never answered gets the fatal
// status (its step may have run in part, or its stub may be gone: it is
// never run now); everything else goes, so that nothing stale meets the
// next step. Numbering goes on after the highest number found.
std::string Bridge::settle() {
  // The parts are gathered by number first, since no single entry tells whether its exchange was
  // answered.
  std::map<std::uint32_t, std::set<Part>> found;
  for (const std::string& entry : entries(dir_)) {
    if (const auto name = exchangeNameOf(entry)) found[name->number].insert(name->part);
    if (entry == kAliveTemporary) ::unlinkat(dir_, entry.c_str(), 0);
  }
  std::set<std::uint32_t> answered;
  for (const auto& [number, parts] : found) {
    if (number >= next_) next_ = number + 1;
    // A status still under its temporary name does not count as an answer, as it was never renamed
    // in.
    if ((parts.count(Part::Request) || parts.count(Part::Claimed)) && !parts.count(Part::Status)) {
      // No O_TRUNC here, unlike in begin(): what the step wrote before the bridge stopped stays,
      // and the note goes behind it.
      const int output = retried([&, n = number] {
        return ::openat(dir_, nameOf({n, Part::Output}).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
      });
      // In the fatal stop's form, as the stub shows any line of veldra's.
      answer(number, 255, output, "\r\nService restarted -- the step was not finished\r\n");
      // Answered, never run: the request goes.
      ::unlinkat(dir_, nameOf({number, Part::Request}).c_str(), 0);
      answered.insert(number);
      say("exchange " + nameOf({number, Part::Request}).substr(0, 8) + " was not answered before the bridge stopped: status 255");
    }
  }
  // The directory is read again because answer() has just added files. Those of the exchanges
  // answered above stay for their stubs until the next begin() clears them.
  for (const std::string& entry : entries(dir_)) {
    const auto name = exchangeNameOf(entry);
    if (name && !answered.count(name->number)) ::unlinkat(dir_, entry.c_str(), 0);
  }
  // Number FFFFFFFF makes next_ wrap to 0; numbering then starts over at 1.
  if (next_ == 0) next_ = 1;
  beat();
  return {};
}

void Bridge::beat() {
  // The count changes with each call, so two heartbeats differ even when the next number is the
  // same. A beat that could not be written is not reported; the next tick writes a new one.
  ++beats_;
  putWhole(dir_, std::string(kAliveTemporary), std::string(kAlive), aliveText(next_, beats_));
}

// Ends an exchange: the status is renamed in last, after the output is
// whole, and the heartbeat names the next number before that, so a stub
// that saw this status never takes this number again.
void Bridge::answer(std::uint32_t number, int status, int output, std::string_view note) {
  // `output` is closed here, so callers holding it in run_.output must set that to -1 afterwards,
  // or the destructor would close the same number again. With -1 the note is dropped and only the
  // status is written.
  if (output >= 0) {
    if (!note.empty()) posix::writeAll(output, note);
    ::close(output);
  }
  if (number >= next_) next_ = number + 1;
  beat();
  putWhole(dir_, nameOf({number, Part::StatusTemporary}), nameOf({number, Part::Status}), std::to_string(status) + "\r\n");
}

// Waiting requests are spared, or a second stub's step would vanish unanswered. begin() calls this
// only once its claim stands, so an answer stays readable until the next exchange begins.
void Bridge::removeAllBut(std::uint32_t number) {
  for (const std::string& entry : entries(dir_)) {
    const auto name = exchangeNameOf(entry);
    if (name && name->number != number && name->part != Part::Request) ::unlinkat(dir_, entry.c_str(), 0);
  }
}

// The oldest request waiting, if none is running.
void Bridge::takeRequests() {
  // begin() leaves running_ false when it could not start the step, and the loop then tries the
  // next request; a started step ends the loop.
  while (!running_) {
    std::optional<std::uint32_t> oldest;
    for (const std::string& entry : entries(dir_)) {
      const auto name = exchangeNameOf(entry);
      if (name && name->part == Part::Request && (!oldest || name->number < *oldest)) oldest = name->number;
    }
    if (!oldest) return;
    begin(*oldest);
  }
}

bool Bridge::begin(std::uint32_t number) {
  const std::string request = nameOf({number, Part::Request});
  const std::string claimed = nameOf({number, Part::Claimed});
  // Claimed on disk: a bridge that starts again finds it and answers it.
  if (::renameat(dir_, request.c_str(), dir_, claimed.c_str()) != 0) {
    ::unlinkat(dir_, request.c_str(), 0);
    // With the request gone, takeRequests() does not pick the same number again on its next pass.
    return false;
  }
  removeAllBut(number);
  const std::string text = readSmall(dir_, claimed, kRequestCap);
  std::string_view rest = text;
  const std::string current(takeLine(rest));
  // Only the blanks around the tail go; those inside it are kept.
  std::string_view tail = takeLine(rest);
  while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
  while (!tail.empty() && tail.back() == ' ') tail.remove_suffix(1);

  // A fresh Running clears the reaped flag and status of the step before, which finished() would
  // otherwise take for this one's.
  run_ = Running{};
  run_.number = number;
  running_ = true;
  run_.output = retried([&] {
    return ::openat(dir_, nameOf({number, Part::Output}).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  });

  // The node's environment and nothing of the bridge's own: the drives,
  // the DOS current directory, the store, and the local time's zone.
  std::vector<std::string> environment;
  for (const auto& [letter, root] : config_.drives) environment.push_back(std::string("VELDRA_DRIVE_") + letter + "=" + root);
  if (!current.empty()) environment.push_back("VELDRA_DIRECTORY=" + current);
  if (!config_.cells.empty()) environment.push_back("VELDRA_CELLS=" + config_.cells);
  if (const char* tz = std::getenv("TZ")) environment.push_back(std::string("TZ=") + tz);
  // The pointers are taken only after the last string is in, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = config_.veldra;
  std::string tailArgument(tail);
  std::vector<char*> argv{program.data()};
  // The whole tail is one argument, not split at blanks: "/A /B" reaches veldra as a single
  // argv[1]. An empty tail passes none.
  if (!tailArgument.empty()) argv.push_back(tailArgument.data());
  argv.push_back(nullptr);

  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  termios mode{};
  ::cfmakeraw(&mode);  // what veldra writes reaches the stub byte for byte
  // One byte is enough to end a read on the terminal; the timer in VTIME stays 0.
  mode.c_cc[VMIN] = 1;
  if (::openpty(&master, &slave, nullptr, &mode, &size) != 0) {
    say("exchange " + claimed.substr(0, 8) + ": no pseudo-terminal: " + systemReason(errno));
    posix::writeAll(run_.output, "\r\nveldra-bridge: no pseudo-terminal -- " + systemReason(errno) + "\r\n");
    running_ = false;
    answer(number, 255, run_.output);
    run_.output = -1;
    return false;
  }
  sigset_t none;
  sigemptyset(&none);
  // SIGCHLD is blocked, so even a child that ends at once is only noticed through the signalfd,
  // after run_.pid has been set.
  const pid_t pid = ::fork();
  // setsid must come before TIOCSCTTY, since only a session leader can take a controlling
  // terminal. The death signal makes the kernel send SIGHUP to the child if the bridge dies
  // without stopping it.
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    ::close(master);
    ::execve(program.c_str(), argv.data(), envp.data());
    // execve returns only on failure. Standard output is the terminal by now, so this text reaches
    // the output file through pump() like any other output, and 255 becomes the status.
    const std::string why = "\r\nveldra-bridge: cannot run " + program + " -- " + systemReason(errno) + "\r\n";
    posix::writeAll(1, why);
    ::_exit(255);
  }
  ::close(slave);
  // The bridge's copy of the slave had to be closed: while it is open, the master never reports
  // that the other side is gone.
  if (pid < 0) {
    ::close(master);
    posix::writeAll(run_.output, "\r\nveldra-bridge: cannot start veldra -- " + systemReason(errno) + "\r\n");
    running_ = false;
    answer(number, 255, run_.output);
    run_.output = -1;
    return false;
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  run_.pid = pid;
  run_.master = master;
  return true;
}

// What veldra wrote, to the output file as it comes.
void Bridge::pump() {
  // Reads until the terminal has nothing more, which needs the non-blocking master set in begin().
  // A master of -1 afterwards tells finished() that no more output can come.
  char buffer[4096];
  for (;;) {
    const ssize_t n = retried([&] { return ::read(run_.master, buffer, sizeof buffer); });
    if (n > 0) {
      // Without an output file the bytes are still read and dropped, so veldra does not block on a
      // full terminal.
      if (run_.output >= 0) posix::writeAll(run_.output, std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EAGAIN) return;
    // EIO: every holder of the terminal has closed it.
    ::close(run_.master);
    run_.master = -1;
    return;
  }
}

void Bridge::reap() {
  // Once reaped the pid may belong to another process, so it is never waited for twice.
  if (!running_ || run_.reaped) return;
  int wstatus = 0;
  if (retried([&] { return ::waitpid(run_.pid, &wstatus, WNOHANG); }) != run_.pid) return;
  run_.reaped = true;
  run_.reapedAt = nowMs();
  // A veldra ended by a signal is the fatal stop.
  run_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 255;
}

bool Bridge::finished() const {
  // A process veldra left behind may hold the terminal open. With a grace of 2000 ms and the end
  // seen at 10000, the exchange finishes at 12000 at the latest check due, or as soon as the
  // terminal closes.
  return run_.reaped && (run_.master < 0 || nowMs() - run_.reapedAt >= timing_.hangupGraceMs);
}

void Bridge::finish() {
  if (run_.master >= 0) {
    // Takes what is still buffered before the status goes out. pump() may close the master itself,
    // hence the second test.
    pump();
    if (run_.master >= 0) ::close(run_.master);
    run_.master = -1;
  }
  running_ = false;
  answer(run_.number, run_.status, run_.output);
  run_.output = -1;
}

void Bridge::passKey(const std::string& entry) {
  const auto name = exchangeNameOf(entry);
  if (!name || name->part != Part::Key) return;
  // The key is judged by the file's text, not by the digits in its name. The file goes before the
  // checks, so a key for an exchange that is over is used up and not passed to the next step.
  const std::string text = readSmall(dir_, entry, 16);
  ::unlinkat(dir_, entry.c_str(), 0);
  if (!running_ || name->number != run_.number || run_.master < 0) return;
  const std::string_view keys = keySequence(text);
  if (!keys.empty()) posix::writeAll(run_.master, keys);
}

void Bridge::stop() {
  if (!running_) return;
  // A reaped pid is not signalled, as it could be someone else's by now.
  if (!run_.reaped) ::kill(run_.pid, SIGTERM);
  const std::int64_t until = nowMs() + timing_.stopGraceMs;
  while (!run_.reaped) {
    reap();
    if (run_.reaped) break;
    // With the default grace, SIGKILL follows 5000 ms after SIGTERM. It cannot be ignored, so the
    // wait behind it may block.
    if (nowMs() >= until) {
      ::kill(run_.pid, SIGKILL);
      ::waitpid(run_.pid, nullptr, 0);
      run_.reaped = true;
      run_.status = 255;
      break;
    }
    // signals_ stands first so that a count of 1 leaves out a closed master.
    pollfd waitFor[2] = {{signals_, POLLIN, 0}, {run_.master, POLLIN, 0}};
    ::poll(waitFor, run_.master >= 0 ? 2 : 1, 50);
    signalfd_siginfo info;
    // The signals only serve to end the poll early; reap() at the top of the loop finds out what
    // happened.
    while (::read(signals_, &info, sizeof info) > 0) {
    }
    // Output is still taken while waiting, since a veldra blocked on a full terminal could not
    // end.
    if (run_.master >= 0) pump();
  }
  // The stub gets its status even when the bridge is stopping.
  finish();
}

int Bridge::serve() {
  takeRequests();
  for (;;) {
    // poll passes over a descriptor of -1, so the fourth slot stays idle until a terminal is open.
    pollfd fds[4] = {{inotify_, POLLIN, 0}, {signals_, POLLIN, 0}, {timer_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (running_ && run_.master >= 0) fds[3].fd = run_.master;
    int timeout = -1;
    if (running_ && run_.reaped) timeout = 50;  // the terminal's last bytes, within the grace
    if (::poll(fds, 4, timeout) < 0 && errno != EINTR) {
      say("poll: " + systemReason(errno));
      stop();
      return 1;
    }
    // Any event counts, not only POLLIN: a bare hang-up must reach pump(), which closes the
    // master, or poll would return at once again and again.
    if (fds[3].revents != 0) pump();
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      bool end = false;
      while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (info.ssi_signo != SIGCHLD) end = true;
      reap();
      if (end) {
        stop();
        return 0;
      }
    }
    if (fds[2].revents & POLLIN) {
      std::uint64_t expirations = 0;
      // The read clears the timer. Several periods missed together give one beat, not one for
      // each.
      if (::read(timer_, &expirations, sizeof expirations) > 0) beat();
    }
    if (fds[0].revents & POLLIN) {
      alignas(inotify_event) char buffer[4096];
      ssize_t n;
      bool rescan = false;
      while ((n = ::read(inotify_, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          // Events vary in length, the name's padding counted in `len`. The step forward comes
          // before any `continue`, so a skipped event cannot stall the loop.
          at += sizeof(inotify_event) + event->len;
          if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            say(config_.directory + ": the bridge directory was removed or moved");
            stop();
            return 1;
          }
          // After an overflow events are lost, so the directory itself is read for waiting
          // requests.
          if (event->mask & IN_Q_OVERFLOW) rescan = true;
          if (event->len == 0) continue;
          const std::string entry(event->name);
          const auto name = exchangeNameOf(entry);
          if (!name) continue;
          if (name->part == Part::Key) passKey(entry);
          if (name->part == Part::Request) rescan = true;
        }
      }
      // One scan serves all requests of this round. During a step it does nothing; the call after
      // finish() picks up what waited.
      if (rescan) takeRequests();
    }
    if (running_ && finished()) {
      finish();
      takeRequests();
    }
  }
}

}  // namespace veldra::bridge
