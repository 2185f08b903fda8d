// What is done under the event log's lock is done whole: an end signal at
// any moment of a node's start, or a rotation of the log under its lock at
// any moment of a night, never parts a node-down line from its count.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNodeDown = "Node Down Counter Updated";

std::size_t nodeDownLines(const std::string& log) {
  std::size_t n = 0;
  for (const LogLine& l : logLines(log)) n += l.message == kNodeDown;
  return n;
}

class LogLockTest : public ProcessTest {
 protected:
  // veldra with a log directory and a cells file of the caller's.
  Launch nodeOf(const std::string& label, const fs::path& log, const fs::path& store, std::vector<std::string> words) {
    std::vector<std::string> all = {"PCBOARD", board(label).string(), "LOG", log.string()};
    all.insert(all.end(), words.begin(), words.end());
    Launch l = veldra(all);
    l.env["VELDRA_CELLS"] = store.string();
    return l;
  }
};

// How long a node takes from its start to its end when it only counts
// itself down: the span in which the signals below are sent.
Millis startSpan(const std::function<Launch(int)>& launch) {
  double longest = 0;
  for (int i = 0; i < 5; ++i) longest = std::max(longest, runToEnd(launch(i), 60s).seconds);
  return Millis(std::max<long>(2, static_cast<long>(longest * 1000 * 1.5)));
}

// Blocks until `file` is written to (or opened, as asked); false when that takes longer than `timeout`.
class WriteWatch {
 public:
  explicit WriteWatch(const fs::path& file, std::uint32_t events = IN_MODIFY) : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), events) < 0) ADD_FAILURE() << "cannot watch " << file;
  }
  ~WriteWatch() { ::close(fd_); }
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;
  bool written(Millis timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    alignas(inotify_event) char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

enum class Moment { Random, LineWritten };

struct SignalCase {
  const char* name;
  Moment moment;
  int batches, nodes;  // a batch's count stays within its one byte
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class EndSignalTest : public LogLockTest, public ::testing::WithParamInterface<SignalCase> {};

// Nodes one after another, each sent SIGTERM while it starts: at a random
// moment of its start, or the moment its node-down line reaches the log.
// Each ends by the signal, and the log holds as many node-down lines as
// the count says.
TEST_P(EndSignalTest, NeverPartsALineFromItsCount) {
  const SignalCase& c = GetParam();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  const fs::path spanLog = dir() / "span";
  fs::create_directories(spanLog);
  const Millis span = startSpan([&](int i) { return nodeOf(std::to_string(i + 1), spanLog, dir() / "span-cells", {}); });
  std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
  std::optional<OneProcessor> one;
  if (c.moment == Moment::LineWritten) one.emplace();

  for (int batch = 0; batch < c.batches; ++batch) {
    const fs::path log = dir() / ("log-" + std::to_string(batch));
    const fs::path store = dir() / ("cells-" + std::to_string(batch));
    fs::create_directories(log);
    writeFile(log / "TAVRIKON.LOG", "");
    for (int n = 1; n <= c.nodes; ++n) {
      WriteWatch watch(log / "TAVRIKON.LOG");
      Process node(nodeOf(std::to_string(n), log, store, {"WAIT", "1"}));
      if (c.moment == Moment::Random)
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      else
        EXPECT_TRUE(watch.written(60s)) << "node " << n << " wrote no line";
      node.signal(SIGTERM);
      const Finished f = node.wait(60s);
      EXPECT_TRUE(!f.exited && !f.timedOut && f.signal == SIGTERM) << "node " << n << ": " << f;
    }
    const unsigned count = fs::exists(store) && fs::file_size(store) >= 2 ? readCells(store).count : 0;
    EXPECT_EQ(nodeDownLines(readFile(log / "TAVRIKON.LOG")), count)
        << "batch " << batch + 1 << " (signals within " << span.count() << " ms of the start)";
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, EndSignalTest,
                         ::testing::Values(SignalCase{"AtRandom", Moment::Random, 5, 60},
                                           SignalCase{"AsTheLineIsWritten", Moment::LineWritten, 3, 100}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Rotation under the log's lock -------------------------------------------

// One rotation, made while the old log's lock is held.
using Rotate = std::function<void(const fs::path& log, const fs::path& rotated)>;

// As flock(1) and mv would: rename the log, create the new one, release.
void renameAndCreate(const fs::path& log, const fs::path& rotated) {
  const int old = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(old, 0) << log;
  ASSERT_EQ(::flock(old, LOCK_EX), 0);
  ASSERT_EQ(::rename(log.c_str(), rotated.c_str()), 0);
  // A node may have made the new one meanwhile: it is taken as it is.
  const int fresh = ::open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fresh, 0);
  ::close(fresh);
  ::close(old);
}

// The program shipped for the sysop.
void shippedProgram(const fs::path& log, const fs::path&) {
  Launch l;
  l.argv = {VELDRA_ROTATE_LOG, "-k", "1000", log.string()};
  const Finished f = runToEnd(l, 60s);
  ASSERT_TRUE(f.exited && f.status == 0) << "veldra-rotate-log: " << f;
}

struct RotationCase {
  const char* name;
  Rotate rotate;
  std::chrono::microseconds pause;  // between two rotations
  friend void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }
};

class RotationUnderLockTest : public LogLockTest, public ::testing::WithParamInterface<RotationCase> {};

// Rotations one after another while the nodes of a night count themselves
// down all at once: every line is in one of the logs, the count is the
// number of lines, and a rotated log never gains a line after its rotation.
TEST_P(RotationUnderLockTest, LosesNoLineAndNoCount) {
  constexpr int kRounds = 10;
  constexpr int kNodes = 100;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path logs = dir() / ("round-" + std::to_string(round));
    const fs::path store = dir() / ("cells-" + std::to_string(round));
    fs::create_directories(logs);
    const fs::path log = logs / "TAVRIKON.LOG";
    writeFile(log, "");

    std::atomic<bool> stop{false};
    std::atomic<int> rotations{0};
    // The rotated logs as the lock left them, by inode: the script numbers
    // them anew at each rotation.
    std::map<ino_t, std::uintmax_t> sizeAtRotation;
    auto rotatedLogs = [&](const std::function<void(const fs::path&, ino_t)>& each) {
      for (const auto& e : fs::directory_iterator(logs)) {
        struct stat st {};
        if (e.path().filename().string().starts_with("TAVRIKON.LOG.") && ::stat(e.path().c_str(), &st) == 0)
          each(e.path(), st.st_ino);
      }
    };
    std::thread rotator([&] {
      while (!stop) {
        const fs::path rotated = logs / ("TAVRIKON.LOG." + std::to_string(rotations.load() + 1));
        GetParam().rotate(log, rotated);
        rotatedLogs([&](const fs::path& p, ino_t ino) { sizeAtRotation.try_emplace(ino, fs::file_size(p)); });
        ++rotations;
        std::this_thread::sleep_for(GetParam().pause);
      }
    });

    // The nodes start once a rotation is done, so the next one is under way
    // while they count down, however slow the rotation is on a loaded machine.
    for (int waited = 0; rotations.load() == 0 && waited < 60000; ++waited) std::this_thread::sleep_for(1ms);
    std::vector<std::unique_ptr<Process>> nodes;
    for (int n = 1; n <= kNodes; ++n) nodes.push_back(std::make_unique<Process>(nodeOf(std::to_string(n), logs, store, {})));
    for (int n = 0; n < kNodes; ++n) {
      const Finished f = nodes[n]->wait(60s);
      EXPECT_TRUE(f.exited && f.status == 0) << "node " << n + 1 << ": " << f;
    }
    stop = true;
    rotator.join();

    std::size_t lines = nodeDownLines(readFile(log));
    std::size_t rotated = 0;
    rotatedLogs([&](const fs::path& p, ino_t ino) {
      ++rotated;
      lines += nodeDownLines(readFile(p));
      EXPECT_EQ(fs::file_size(p), sizeAtRotation[ino]) << p.filename() << " gained lines after its rotation";
    });
    EXPECT_EQ(rotated, static_cast<std::size_t>(rotations.load())) << "round " << round + 1;
    EXPECT_GT(rotations.load(), 1) << "round " << round + 1;
    EXPECT_EQ(lines, static_cast<std::size_t>(kNodes)) << "round " << round + 1 << ", " << rotations << " rotations";
    EXPECT_EQ(readCells(store), (Cells{0, kNodes})) << "round " << round + 1 << ", " << rotations << " rotations";
  }
}

// A node that opened the log just before a rotation, and takes the lock
// after it: its line goes to the new log, with the others' lines.
// Today's binary wrote it into the rotated log in every round. Whether a
// round catches node 1 between its open and its lock is the scheduler's
// choice: rounds go on until enough have, within a bound of rounds.
TEST_F(LogLockTest, ANodeThatOpenedTheLogBeforeARotationWritesToTheNewLog) {
  constexpr int kWanted = 5, kMostRounds = 200;
  const OneProcessor one;
  int shown = 0;  // rounds in which node 1 was stopped between its open and its lock
  for (int round = 0; round < kMostRounds && shown < kWanted; ++round) {
    const fs::path logs = dir() / ("round-" + std::to_string(round));
    const fs::path store = dir() / ("cells-" + std::to_string(round));
    const fs::path log = logs / "TAVRIKON.LOG", rotated = logs / "TAVRIKON.LOG.1";
    fs::create_directories(logs);
    writeFile(log, "");

    // The first node is stopped right after its open of the log, before
    // its lock: the watch's wake-up takes the processor from it there.
    WriteWatch opened(log, IN_OPEN);
    Process first(nodeOf("1", logs, store, {}));
    ASSERT_TRUE(opened.written(60s)) << "node 1 never opened the log";
    first.signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return stopped(first.pid()) || !first.running(); }, 60s));
    // Where it went on to its lock (or its end) before the stop, the round
    // shows nothing.
    const int old = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(old, 0);
    if (!first.running() || ::flock(old, LOCK_EX | LOCK_NB) != 0 || !readFile(log).empty()) {
      ::close(old);
      first.signal(SIGCONT);
      expectExit(first.wait(60s), 0, "node 1");
      continue;
    }
    ++shown;
    ASSERT_EQ(::rename(log.c_str(), rotated.c_str()), 0);
    writeFile(log, "");
    ::close(old);
    expectExit(runToEnd(nodeOf("2", logs, store, {}), 60s), 0, "node 2");
    first.signal(SIGCONT);
    expectExit(first.wait(60s), 0, "node 1");

    EXPECT_EQ(readFile(rotated), "") << "round " << round + 1 << ": a line went into the rotated log";
    EXPECT_EQ(nodeDownLines(readFile(log)), 2u) << "round " << round + 1;
    EXPECT_EQ(readCells(store), (Cells{0, 2})) << "round " << round + 1;
  }
  EXPECT_GE(shown, kWanted) << "node 1 was stopped before its lock in too few of " << kMostRounds << " rounds";
}

// The first nodes of a night make the store. One that found it shorter
// than its two bytes and is held before it fills them (the preloaded
// library holds it there) while another node makes it and counts itself
// down: the count it finds is kept.
// Once where the filesystem allocates the two bytes (fallocate), once where
// it cannot (EOPNOTSUPP: NFSv3, some FUSE filesystems).
class HeldNodeTest : public LogLockTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldNodeTest, ANodeHeldWhileItMakesTheStoreKeepsTheCountOfAQuickerOne) {
  const fs::path logs = dir() / "logs", store = dir() / "cells";
  const fs::path paused = dir() / "paused", release = dir() / "release";
  fs::create_directories(logs);
  writeFile(logs / "TAVRIKON.LOG", "");

  Launch slow = nodeOf("1", logs, store, {});
  preload(slow, SLOW_CELLS_FILL);
  slow.env["SLOW_FILL_PAUSED"] = paused.string();
  slow.env["SLOW_FILL_RELEASE"] = release.string();
  if (!GetParam()) slow.env["SLOW_FILL_NO_FALLOCATE"] = "1";
  Process first(slow);
  // Held, or done: a node that only extends the store never writes there.
  ASSERT_TRUE(eventually([&] { return fs::exists(paused) || !first.running(); }, 60s)) << "node 1 never made the store";
  if (!GetParam()) {
    EXPECT_TRUE(fs::exists(paused)) << "node 1 was not held where it gives the store its length";
  }
  expectExit(runToEnd(nodeOf("2", logs, store, {}), 60s), 0, "node 2");
  writeFile(release, "");
  expectExit(first.wait(60s), 0, "node 1");

  EXPECT_EQ(nodeDownLines(readFile(logs / "TAVRIKON.LOG")), 2u);
  EXPECT_EQ(readCells(store), (Cells{0, 2})) << (fs::exists(paused) ? "node 1 was held" : "node 1 was not held");
}

INSTANTIATE_TEST_SUITE_P(Cells, HeldNodeTest, ::testing::Values(true, false),
                         [](const auto& test) { return test.param ? "Fallocate" : "FallocateUnsupported"; });

INSTANTIATE_TEST_SUITE_P(Rotations, RotationUnderLockTest,
                         ::testing::Values(RotationCase{"RenameAndCreate", renameAndCreate, 200us},
                                           RotationCase{"ShippedProgram", shippedProgram, 0us}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace veldra::process
