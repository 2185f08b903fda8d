#pragma once
// Running the built veldra in real processes: a directory of its own per
// test, child processes without a terminal or on a pseudo-terminal, and
// the shared things the nodes leave behind (event log, cells file).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldra::process {

namespace fs = std::filesystem;
using Millis = std::chrono::milliseconds;

inline constexpr const char* kVeldra = VELDRA_BINARY;
// veldra linked against the shared C library: where veldra is static, the
// only one a preloaded library reaches.
inline constexpr const char* kPreloadableVeldra = VELDRA_PRELOADABLE_BINARY;

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, std::string_view bytes);

// The two bytes of a cells file: event flag and node count.
struct Cells {
  unsigned flag = 0;
  unsigned count = 0;
  bool operator==(const Cells&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Cells& c);
Cells readCells(const fs::path& file);
// Stores the bytes in place, as a node would: the file is not replaced, so
// a process that has it mapped sees them.
void writeCells(const fs::path& file, Cells cells);

// One line of the event log, taken apart.
struct LogLine {
  std::string label;    // "Node 3"
  std::string message;  // "Event Started"
};
// Every line of `log`, or a test failure for each line that is not
// "mm-dd-yyyy hh:mm:ss <label> - <message>" ending in CR LF.
std::vector<LogLine> logLines(const std::string& log);
// The messages of one node, in the order they stand in the log.
std::vector<std::string> messagesOf(const std::vector<LogLine>& lines, std::string_view label);

// Console output with its colour sequences (ESC [ ... m) taken out.
std::string withoutAttributes(std::string_view text);
std::size_t occurrences(std::string_view text, std::string_view piece);

// How a child process ended.
struct Finished {
  bool timedOut = false;  // killed by the wait with SIGKILL
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // the signal that ended it otherwise
  double seconds = 0;     // wall time from start to end
  double cpuSeconds = 0;  // user + system time
};
std::ostream& operator<<(std::ostream& os, const Finished& f);

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Added to this process's environment, from which VELDRA_CELLS and
  // NO_COLOR are always dropped: a child sees a cells file only when the
  // test gives one, and the exact bytes of its console keep their colours
  // unless the test leaves them out.
  std::map<std::string, std::string> env;
  std::optional<fs::path> stdoutFile;  // none: /dev/null (or the terminal, on a pty)
  std::vector<int> ignoredSignals;     // set to be ignored before the exec, as nohup does
  std::optional<fs::path> stderrFile;  // none: this process's standard error (not on a pty)
};

// A running child. Without a terminal it is the leader of a session of its
// own, so it has no controlling terminal; stdin is /dev/null. Descriptors
// of this process above 2 are not passed on.
class Process {
 public:
  explicit Process(const Launch& launch);
  virtual ~Process();  // kills and reaps a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int signo);
  Finished wait(Millis timeout);

 protected:
  Process() = default;
  void started(pid_t pid);
  virtual void drain() {}  // called while waiting

 private:
  bool reap(int options);
  pid_t pid_ = -1;
  std::optional<Finished> finished_;
  std::chrono::steady_clock::time_point start_;
};

Finished runToEnd(const Launch& launch, Millis timeout);
// The child with `library` preloaded (LD_PRELOAD). A sanitizer's runtime
// wants to be first, and is told that this one comes first on purpose.
void preload(std::map<std::string, std::string>& env, const std::string& library);
// The same for a launch, veldra run as kPreloadableVeldra.
void preload(Launch& launch, const std::string& library);
// Stopped by a signal: a signal is sent at once, but the process may run
// on for a while before it stops.
bool stopped(pid_t pid);
// A failure of the test unless the child exited with `status`.
void expectExit(const Finished& f, int status, std::string_view who);

// A child on a pseudo-terminal: the slave is its controlling terminal and
// stdin, stdout (unless stdoutFile) and stderr. This process keeps both
// ends open, so the terminal's mode can be read after the child is gone.
class PtyProcess final : public Process {
 public:
  // Who reads what the child draws: this process, or no one (the terminal
  // is then full before the child starts, and stays full).
  enum class Reader { ThisProcess, NoOne };
  explicit PtyProcess(const Launch& launch, Reader reader = Reader::ThisProcess);
  ~PtyProcess() override;

  // The terminal's mode as the child sets it (the master shows the slave's).
  termios mode() const;
  const termios& modeBefore() const { return before_; }
  // Bytes typed at the keyboard.
  void type(std::string_view keys);
  // Everything drawn on the terminal so far.
  const std::string& drawn() const { return drawn_; }
  // Reads what is drawn until `done(drawn)` holds; false when time ran out.
  bool drawUntil(const std::function<bool(const std::string&)>& done, Millis timeout);

 private:
  void drain() override;
  int master_ = -1;
  int slave_ = -1;
  Reader reader_;
  termios before_{};
  std::string drawn_;
};

bool sameMode(const termios& a, const termios& b);

// A node user of this machine, in the nodes' group (veldra-nodes). Made
// when missing and kept: test runs at the same time make the same users.
struct NodeUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};
NodeUser nodeUser(const std::string& name);
gid_t nodeGroup();
// The same run as another user, with that user's groups and a umask.
Launch as(const NodeUser& u, Launch l, const char* umask = "022");

// Polls `done` every few milliseconds; false when time ran out.
bool eventually(const std::function<bool()>& done, Millis timeout);

// A user made for the tests (no home, no login), in `group` besides its
// own, or a group; one left by an earlier run is taken as it is.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};
std::optional<gid_t> testGroup(const std::string& name);
std::optional<Account> testUser(const std::string& name, const std::string& group = "");

// This process and the children it starts on one processor: the wake-up of
// a watch then takes the processor from the child that made it, right
// there. On a loaded machine a wake-up of equal rank may wait its turn
// behind the load, so where it may (as root) this thread takes a real-time
// rank that the children it starts do not inherit. It only ever sleeps or
// waits.
class OneProcessor {
 public:
  OneProcessor();
  ~OneProcessor();
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t before_{};
  bool ranked_ = false;
};

// A directory of its own for each test, with the files of an installation
// in it: one board directory per node, a shared LOG directory, a cells file.
class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest();
  ~ProcessTest() override;

  const fs::path& dir() const { return dir_; }
  fs::path cells() const { return dir_ / "cells"; }
  fs::path logDir() const { return dir_ / "log"; }
  fs::path logFile() const { return logDir() / "TAVRIKON.LOG"; }
  std::string log() const;

  // The board directory of a node: a PCBOARD.DAT whose item 91 is `node`.
  fs::path board(std::string_view node);

  // veldra PCBOARD <board of node> LOG <log dir> <words...>, with this
  // test's cells file.
  Launch node(std::string_view node, std::vector<std::string> words);
  Launch veldra(std::vector<std::string> words) const;  // nothing added

 private:
  fs::path dir_;
};

}  // namespace veldra::process
