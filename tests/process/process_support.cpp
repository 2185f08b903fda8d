/*
 * Starts the program under test as real child processes, on plain descriptors or a
 * pseudo-terminal, and gives tests the files, users and scheduling around them. A Launch is turned
 * into an ExecImage before the fork, the child only rearranges descriptors and execs it, and the
 * parent follows the child through reap, which stores the one Finished result. Waiting on a
 * terminal also drains it, so a child never hangs on output this side has agreed to read.
 * ProcessTest ties the launches of one test together through a private directory with one cells
 * file and one log. Text helpers turn the log and the drawn output into values a test can compare.
 */
#include "process/process_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/board_file.h"

extern char** environ;

namespace veldra::process {

namespace {

[[noreturn]] void failSystem(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

double secondsOf(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// argv and envp for execve, built before the fork: the child only execs.
struct ExecImage {
  // Owns the bytes argv and envp point into, so it must not change once those are filled, and a
  // copy of the image would still point into the original's strings.
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  // Signals to leave ignored in the child. This works across execve because an ignored signal
  // stays ignored there, while a handler would be reset.
  std::vector<int> ignored;

  explicit ExecImage(const Launch& launch) : ignored(launch.ignoredSignals) {
    if (launch.argv.empty()) throw std::invalid_argument("no program to start");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      const std::string name(entry.substr(0, entry.find('=')));
      // An inherited entry is dropped when the launch sets the same name, so no name occurs twice.
      // The two fixed names are never inherited from the test's own environment; a launch that
      // wants them puts them in env.
      if (name == "VELDRA_CELLS" || name == "NO_COLOR" || launch.env.count(name) != 0) continue;
      env.emplace_back(entry);
    }
    for (const auto& [name, value] : launch.env) env.push_back(name + "=" + value);

    // Every string is in place before the first pointer is taken, since growing the vector would
    // move them. With 3 arguments and 5 environment entries, indexes 0 to 2 go to argv and 3 to 7
    // to envp, each list closed by the null execve needs.
    strings = launch.argv;
    strings.insert(strings.end(), env.begin(), env.end());
    for (std::size_t i = 0; i < launch.argv.size(); ++i) argv.push_back(strings[i].data());
    argv.push_back(nullptr);
    for (std::size_t i = launch.argv.size(); i < strings.size(); ++i) envp.push_back(strings[i].data());
    envp.push_back(nullptr);
  }
};

// The descriptor is the caller's to close. It is close-on-exec, but the copy dup2 makes on 1 or 2
// is not, so the child's output survives the exec.
int openOutput(const std::optional<fs::path>& file) {
  const char* path = file ? file->c_str() : "/dev/null";
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) failSystem(std::string("open ") + path);
  return fd;
}

// In the child, after the fork: nothing but system calls.
[[noreturn]] void execChild(const ExecImage& image) {
  ::close_range(3, ~0u, 0);
  // A child ended by SIGQUIT leaves no core file behind in the build tree.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signo : image.ignored) ::sigaction(signo, &ignore, nullptr);
  ::execve(image.argv[0], image.argv.data(), image.envp.data());
  ::_exit(127);
}

}  // namespace

// --- Files -------------------------------------------------------------------

std::string readFile(const fs::path& path) {
  // A file that cannot be opened reads as empty rather than failing, so a test can poll the log
  // before the program has created it.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::ostream& operator<<(std::ostream& os, const Cells& c) {
  return os << "{flag " << c.flag << ", count " << c.count << "}";
}

Cells readCells(const fs::path& file) {
  const std::string bytes = readFile(file);
  if (bytes.size() < 2) throw std::runtime_error("cells file " + file.string() + " holds fewer than 2 bytes");
  // Through unsigned char, so that a byte of 255 reads as 255 and not as -1 where char is signed.
  // Bytes after the second are ignored.
  return {static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1])};
}

void writeCells(const fs::path& file, Cells cells) {
  // Not truncated: both cells are replaced in place by a single write, so a node polling an
  // existing file does not find it empty in between.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) failSystem("open " + file.string());
  const unsigned char bytes[2] = {static_cast<unsigned char>(cells.flag), static_cast<unsigned char>(cells.count)};
  const bool ok = ::pwrite(fd, bytes, 2, 0) == 2;
  ::close(fd);
  if (!ok) failSystem("write " + file.string());
}

// --- Event log ---------------------------------------------------------------

std::vector<LogLine> logLines(const std::string& log) {
  // Whole lines only, with the carriage return required before the newline. "Node 2 - Event
  // Completion Detected" after its time stamp gives the label "Node 2" and the message "Event
  // Completion Detected".
  static const std::regex line(R"(^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d (Node \d+) - (.*)\r$)");
  std::vector<LogLine> lines;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find('\n', at);
    // A tail without a newline fails the test and ends the scan; a complete line of the wrong form
    // also fails it, but the lines after it are still read.
    if (end == std::string::npos) {
      ADD_FAILURE() << "event log ends inside a line: \"" << log.substr(at) << "\"";
      break;
    }
    const std::string text = log.substr(at, end - at);
    std::smatch m;
    if (std::regex_match(text, m, line))
      lines.push_back({m[1], m[2]});
    else
      ADD_FAILURE() << "not a whole event log line: \"" << text << "\"";
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> messagesOf(const std::vector<LogLine>& lines, std::string_view label) {
  std::vector<std::string> messages;
  for (const LogLine& l : lines)
    if (l.label == label) messages.push_back(l.message);
  return messages;
}

// Only sequences ending in m are removed. "\x1b[0m" goes while "\x1b[2J" stays, so an escape left
// in the result is a screen operation.
std::string withoutAttributes(std::string_view text) {
  static const std::regex attributes("\x1b\\[[0-9;]*m");
  return std::regex_replace(std::string(text), attributes, "");
}

// Counts without overlap: "aa" occurs twice in "aaaa". The piece must not be empty, or the search
// would never move on.
std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size()))
    ++n;
  return n;
}

// --- Processes ---------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const Finished& f) {
  // Asked first, because a timed-out child was killed by wait and would otherwise be reported as
  // ended by SIGKILL.
  if (f.timedOut) return os << "timed out after " << f.seconds << " s";
  if (f.exited) return os << "exit status " << f.status << " after " << f.seconds << " s";
  return os << "signal " << f.signal << " (" << strsignal(f.signal) << ") after " << f.seconds << " s";
}

Process::Process(const Launch& launch) {
  const ExecImage image(launch);
  const int out = openOutput(launch.stdoutFile);
  // Without a file the child keeps this process's standard error, unlike standard output, which
  // then goes to /dev/null.
  const int err = launch.stderrFile ? openOutput(launch.stderrFile) : -1;
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) failSystem("open /dev/null");
  const pid_t pid = ::fork();
  if (pid < 0) failSystem("fork");
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    execChild(image);
  }
  ::close(in);
  ::close(out);
  if (err >= 0) ::close(err);
  started(pid);
}

void Process::started(pid_t pid) {
  pid_ = pid;
  start_ = std::chrono::steady_clock::now();
}

Process::~Process() {
  // Only a child not yet reaped is killed; after that its number may belong to another process.
  // The test on pid_ covers an object without a child, since kill with 0 or -1 reaches many
  // processes.
  if (pid_ > 0 && !finished_) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
}

// Collects the child's end and fills finished_; false means it has not ended. Options 0 blocks
// until it does, WNOHANG only looks. An exit with 4 gives exited, status 4 and signal 0; an end by
// SIGTERM gives not exited, status -1 and signal 15.
bool Process::reap(int options) {
  int status = 0;
  rusage usage{};
  pid_t r;
  do r = ::wait4(pid_, &status, options, &usage);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  Finished f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  f.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  f.exited = WIFEXITED(status);
  f.status = f.exited ? WEXITSTATUS(status) : -1;
  f.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  finished_ = f;
  return true;
}

// Looking may also reap: when the child has just ended, its result is stored here and a later wait
// returns it.
bool Process::running() {
  if (finished_) return false;
  return !reap(WNOHANG);
}

void Process::signal(int signo) {
  if (!finished_) ::kill(pid_, signo);
}

Finished Process::wait(Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!finished_) {
    // Drained on every round, since a child blocked on a full terminal would never come to its
    // end.
    drain();
    // Before the deadline check, so a child that has ended is not counted as late, even with a
    // timeout of zero.
    if (reap(WNOHANG)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      reap(0);
      finished_->timedOut = true;
      break;
    }
    std::this_thread::sleep_for(Millis(2));
  }
  // Picks up what the child wrote between the last drain and its end.
  drain();
  return *finished_;
}

bool stopped(pid_t pid) {
  // State T in /proc/PID/stat, after the command's name in parentheses.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The last parenthesis, because the command's name may itself contain one: in "42 (a) b) T 1"
  // the state is two characters after the second. A process that is gone gives an empty text and
  // so false.
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
}

void expectExit(const Finished& f, int status, std::string_view who) {
  EXPECT_TRUE(f.exited && f.status == status) << who << ": " << f << ", expected exit status " << status;
}

void preload(std::map<std::string, std::string>& env, const std::string& library) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["LD_PRELOAD"] = library;
  // AddressSanitizer otherwise refuses to start when another library is loaded ahead of its
  // runtime. The option is added behind those already in this process's environment: "a=1" becomes
  // "a=1:verify_asan_link_order=0".
  env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

void preload(Launch& launch, const std::string& library) {
  // Only a launch that starts the program directly is switched. After as() the first word is
  // setpriv, so preload has to come before it.
  if (!launch.argv.empty() && launch.argv[0] == kVeldra) launch.argv[0] = kPreloadableVeldra;
  preload(launch.env, library);
}

Finished runToEnd(const Launch& launch, Millis timeout) {
  Process p(launch);
  return p.wait(timeout);
}

PtyProcess::PtyProcess(const Launch& launch, Reader reader) : reader_(reader) {
  const ExecImage image(launch);
  std::optional<int> out;
  if (launch.stdoutFile) out = openOutput(launch.stdoutFile);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  // Both ends stay open here for the object's lifetime. Holding the slave keeps the terminal alive
  // after the child ends, so its last output and its mode can still be read.
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) < 0) failSystem("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Taken before the fork, so it is the mode the child finds and the one it is later compared
  // with.
  if (::tcgetattr(master_, &before_) < 0) failSystem("tcgetattr");
  if (reader_ == Reader::NoOne) {
    // Written full from a descriptor of its own, so that the child's
    // terminal descriptors stay blocking ones.
    const int fill = ::open(::ttyname(slave_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fill < 0) failSystem("open the terminal");
    // The kernel moves what was written on into the reading side's buffer
    // a moment later, which makes room again: full is when a while passes
    // without room.
    const std::string block(1024, 'f');
    for (int round = 0; round < 1000; ++round) {
      // Whole blocks first, then single bytes for any room a block was refused.
      while (::write(fill, block.data(), block.size()) > 0) {
      }
      while (::write(fill, "f", 1) > 0) {
      }
      pollfd p{fill, POLLOUT, 0};
      if (::poll(&p, 1, 50) == 0) break;
    }
    ::close(fill);
  }
  const pid_t pid = ::fork();
  if (pid < 0) failSystem("fork");
  if (pid == 0) {
    // New session, the slave as its controlling terminal and on 0, 1, 2.
    if (::login_tty(::dup(slave_)) < 0) ::_exit(126);
    // After login_tty, which puts the terminal on all three descriptors and would undo an earlier
    // redirection.
    if (out) ::dup2(*out, STDOUT_FILENO);
    execChild(image);
  }
  if (out) ::close(*out);
  started(pid);
}

PtyProcess::~PtyProcess() {
  // A child still running is ended before its terminal goes away.
  signal(SIGKILL);
  // Must be done here, with master_ still open for draining; the base destructor then finds the
  // child already reaped.
  wait(Millis(5000));
  ::close(master_);
  ::close(slave_);
}

termios PtyProcess::mode() const {
  termios t{};
  if (::tcgetattr(master_, &t) < 0) ADD_FAILURE() << "tcgetattr on the terminal: " << std::strerror(errno);
  return t;
}

void PtyProcess::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    // The master end does not block, so a full input queue shows as EAGAIN and the rest is tried
    // again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) failSystem("write to the terminal");
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyProcess::drain() {
  // Reading would make room, and the terminal is meant to stay full.
  if (reader_ == Reader::NoOne) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      drawn_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: nothing more for now
  }
}

// The condition sees everything drawn since the start, not just what is new, so one already met
// returns at once. The child's end is not noticed here: if it exits early, the full timeout
// passes.
bool PtyProcess::drawUntil(const std::function<bool(const std::string&)>& done, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    if (done(drawn_)) return true;
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

bool sameMode(const termios& a, const termios& b) {
  // Field by field, because a comparison of the whole structure would include its padding bytes.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool eventually(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

// --- Fixture -----------------------------------------------------------------

ProcessTest::ProcessTest() {
  // Digits only: the command tail upper-cases the paths given to the
  // program, and names that differ only in letter case would be one name.
  static unsigned serial = 0;
  for (;;) {
    dir_ = fs::temp_directory_path() /
           ("veldra-process-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    // mkdir tests and claims the name in one step. If an earlier run with the same process number
    // left directory 1 behind, this one gets EEXIST and takes 2.
    if (::mkdir(dir_.c_str(), 0700) == 0) break;
    if (errno != EEXIST) failSystem("mkdir " + dir_.string());
  }
  fs::create_directory(logDir());
}

ProcessTest::~ProcessTest() {
  std::error_code ignored;
  // The form with an error code, since a destructor must not throw; what cannot be removed stays.
  fs::remove_all(dir_, ignored);
}

std::string ProcessTest::log() const { return readFile(logFile()); }

fs::path ProcessTest::board(std::string_view node) {
  const fs::path d = dir_ / ("node" + std::string(node));
  // An existing file is kept, so later launches of the same node do not undo a test's changes to
  // it.
  if (fs::exists(d / "PCBOARD.DAT")) return d;
  fs::create_directory(d);
  // Item 91 is the node number; more lines follow, as in a real file.
  writeFile(d / "PCBOARD.DAT", veldra::testing::boardFile(120, {{91, std::string(node)}}));
  return d;
}

Launch ProcessTest::node(std::string_view node, std::vector<std::string> words) {
  // node("2", {"WAIT", "1"}) runs the program with PCBOARD, the node2 directory, LOG, the log
  // directory, WAIT and 1.
  std::vector<std::string> all = {"PCBOARD", board(node).string(), "LOG", logDir().string()};
  all.insert(all.end(), words.begin(), words.end());
  return veldra(all);
}

Launch ProcessTest::veldra(std::vector<std::string> words) const {
  Launch l;
  l.argv = {kVeldra};
  l.argv.insert(l.argv.end(), words.begin(), words.end());
  // All launches of one test share this cells file, which is how an END by one node reaches
  // another's wait.
  l.env["VELDRA_CELLS"] = cells().string();
  return l;
}

std::optional<gid_t> testGroup(const std::string& name) {
  const std::string command = "groupadd " + name + " >/dev/null 2>&1";
  const int rc = std::system(command.c_str());
  // system returns a wait status, so the exit code has to be unpacked before it is compared.
  if (rc != 0 && !(WIFEXITED(rc) && WEXITSTATUS(rc) == 9)) return std::nullopt;  // 9: exists
  const group* g = ::getgrnam(name.c_str());
  if (g == nullptr) return std::nullopt;
  return g->gr_gid;
}

std::optional<Account> testUser(const std::string& name, const std::string& group) {
  std::string command = "useradd -M -s /usr/sbin/nologin ";
  if (!group.empty()) command += "-G " + group + " ";
  command += name + " >/dev/null 2>&1";
  const int rc = std::system(command.c_str());
  if (rc != 0 && !(WIFEXITED(rc) && WEXITSTATUS(rc) == 9)) return std::nullopt;
  // A user left by an earlier run may lack the group; getpwnam below is the check that counts.
  if (!group.empty()) [[maybe_unused]] const int added = std::system(("usermod -a -G " + group + " " + name + " >/dev/null 2>&1").c_str());
  const passwd* p = ::getpwnam(name.c_str());
  if (p == nullptr) return std::nullopt;
  return Account{p->pw_uid, p->pw_gid};
}

OneProcessor::OneProcessor() {
  ::sched_getaffinity(0, sizeof before_, &before_);
  cpu_set_t one;
  CPU_ZERO(&one);
  // The lowest processor this thread may use, not simply 0, which may be outside its allowed set.
  // Children inherit the binding and so compete for the same one.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &before_)) {
      CPU_SET(c, &one);
      break;
    }
  ::sched_setaffinity(0, sizeof one, &one);
  sched_param first{};
  first.sched_priority = 1;
  // A real-time rank puts this thread ahead of ordinary ones on that processor. The reset on fork
  // keeps children from inheriting the rank. Without the privilege the call fails, and only the
  // binding to one processor remains.
  ranked_ = ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &first) == 0;
}

OneProcessor::~OneProcessor() {
  if (ranked_) {
    sched_param none{};
    ::sched_setscheduler(0, SCHED_OTHER, &none);
  }
  ::sched_setaffinity(0, sizeof before_, &before_);
}

// --- Users --------------------------------------------------------------------

namespace {
constexpr const char* kNodeGroup = "veldra-nodes";
}  // namespace

NodeUser nodeUser(const std::string& name) {
  Launch make;
  // The lock lets test processes running side by side make the same user in turn. The commands are
  // joined by semicolons, so the status checked below is that of the last one, usermod, which also
  // brings an existing user into the group.
  make.argv = {"/usr/bin/flock", "/run/veldra-test-users.lock", "/bin/sh", "-c",
               "getent group " + std::string(kNodeGroup) + " >/dev/null || groupadd " + kNodeGroup + "; " +
                   "getent passwd " + name + " >/dev/null || useradd --system --no-create-home --shell " +
                   "/usr/sbin/nologin -G " + kNodeGroup + " " + name + "; " + "usermod -a -G " + kNodeGroup +
                   " " + name};
  const Finished f = runToEnd(make, std::chrono::seconds(60));
  EXPECT_TRUE(f.exited && f.status == 0) << "making user " << name << ": " << f;
  const passwd* pw = ::getpwnam(name.c_str());
  if (pw == nullptr) {
    ADD_FAILURE() << "no user " << name;
    return {name, 65534, 65534};
  }
  return {name, pw->pw_uid, pw->pw_gid};
}

gid_t nodeGroup() {
  const group* g = ::getgrnam(kNodeGroup);
  return g == nullptr ? 65534 : g->gr_gid;
}

Launch as(const NodeUser& u, Launch l, const char* umask) {
  // setpriv changes the ids, then the shell sets the umask and replaces itself by the program.
  // Because of the exec, the program keeps the process number the test signals and waits for. In
  // the shell, $0 is the original program and $@ its arguments.
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(u.uid),
                                   "--regid=" + std::to_string(u.gid), "--init-groups", "--", "/bin/sh", "-c",
                                   std::string("umask ") + umask + " && exec \"$0\" \"$@\""};
  argv.insert(argv.end(), l.argv.begin(), l.argv.end());
  l.argv = std::move(argv);
  return l;
}

}  // namespace veldra::process
