// The event night across real processes: nodes started as their batch
// files would start them, meeting only in the cells file and the event log.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNodeDown = "Node Down Counter Updated";
constexpr std::string_view kRed = "\x1b[0;31;40m";
constexpr std::string_view kResetText = "\x1b[0m \r\n";

// The messages of a node with `optional` taken out where it may stand
// (second, right after the node-down line), so that one list fits both
// orders in which the nodes can have come down.
std::vector<std::string> withoutOptional(std::vector<std::string> messages, std::string_view optional) {
  if (messages.size() > 1 && messages[1] == optional) messages.erase(messages.begin() + 1);
  return messages;
}

// Where `message` stands in the log, whichever node logged it.
std::vector<std::size_t> positionsOf(const std::vector<LogLine>& lines, std::string_view message) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].message == message) at.push_back(i);
  return at;
}

// A node has the cells store open once it is counting itself down: from then
// on it is at the event log, or past it.
bool atTheLog(pid_t pid, const fs::path& cells) {
  const fs::path store = fs::canonical(cells.parent_path()) / cells.filename();
  std::error_code ec;
  fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && fd != fs::directory_iterator(); fd.increment(ec)) {
    std::error_code gone;
    if (fs::read_symlink(fd->path(), gone) == store) return true;
  }
  return false;
}

// A descriptor holding the event log's lock, as another program would.
class HeldLog {
 public:
  explicit HeldLog(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << file;
  }
  ~HeldLog() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class EventNightTest : public ProcessTest {};

// One night of a main node and as many nodes in all as the parameter. The
// nodes race for the log: across nodes, only the order that one node's
// waiting on another's cell makes is asserted.
class NightOfNodesTest : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(NightOfNodesTest, AllNodesHoldOneNightTogether) {
  const int nodes = GetParam();
  Process main(node("1", {"EVENT", "1", std::to_string(nodes)}));
  std::vector<std::unique_ptr<Process>> secondaries;
  for (int n = 2; n <= nodes; ++n)
    secondaries.push_back(std::make_unique<Process>(node(std::to_string(n), {"WAIT", "1"})));
  const auto secondary = [&](int n) -> Process& { return *secondaries[static_cast<std::size_t>(n - 2)]; };
  const auto waitOn = [](int n) { return "WAIT on node " + std::to_string(n); };

  expectExit(main.wait(90s), 0, "EVENT");
  EXPECT_EQ(readCells(cells()), (Cells{255, static_cast<unsigned>(nodes)}));

  // The main node's event work: it lasts until every secondary node has
  // seen the start, and none of them may go on before the end.
  ASSERT_TRUE(eventually([&] { return occurrences(log(), "Waiting for Event Completion") == nodes - 1u; }, 60s))
      << "not every secondary node saw the event start:\n" << log();
  for (int n = 2; n <= nodes; ++n) EXPECT_TRUE(secondary(n).running()) << waitOn(n) << " went on before the end";
  expectExit(runToEnd(node("1", {"END"}), 60s), 0, "END");
  EXPECT_EQ(readCells(cells()), (Cells{0, 0}));
  // One bound for all of them: each sees the end at its next poll.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto left = [&] {
    return std::max(Millis(0), std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()));
  };
  for (int n = 2; n <= nodes; ++n) expectExit(secondary(n).wait(left()), 0, waitOn(n));

  // Each node's lines, in its own order.
  const std::vector<LogLine> lines = logLines(log());
  const auto mainLines = messagesOf(lines, "Node 1");
  EXPECT_EQ(withoutOptional(mainLines, "Waiting for Secondary Nodes"),
            (std::vector<std::string>{kNodeDown, "Event Started", "Event Ended"}));
  std::size_t logged = mainLines.size();
  for (int n = 2; n <= nodes; ++n) {
    const auto nodeLines = messagesOf(lines, "Node " + std::to_string(n));
    EXPECT_EQ(withoutOptional(nodeLines, "Waiting for Event StartUp"),
              (std::vector<std::string>{kNodeDown, "Waiting for Event Completion", "Event Completion Detected"}))
        << "node " << n;
    logged += nodeLines.size();
  }
  EXPECT_EQ(lines.size(), logged) << log();

  // Across the nodes. Each is down before the count reaches the node
  // count, so before the flag goes up, and the flag comes before the start
  // is logged and before any node waits for completion. END ran after
  // EVENT had ended and once every secondary node was waiting.
  const std::vector<std::size_t> down = positionsOf(lines, kNodeDown);
  const std::vector<std::size_t> started = positionsOf(lines, "Event Started");
  const std::vector<std::size_t> waiting = positionsOf(lines, "Waiting for Event Completion");
  const std::vector<std::size_t> detected = positionsOf(lines, "Event Completion Detected");
  ASSERT_EQ(down.size(), static_cast<std::size_t>(nodes)) << log();
  ASSERT_EQ(started.size(), 1u) << log();
  ASSERT_EQ(waiting.size(), nodes - 1u) << log();
  ASSERT_EQ(detected.size(), nodes - 1u) << log();
  EXPECT_LT(down.back(), started.front()) << "a node came down after the event started:\n" << log();
  EXPECT_LT(down.back(), waiting.front()) << "a node waited for completion before every node was down:\n" << log();
  EXPECT_LT(started.front(), detected.front()) << "completion seen before the event started:\n" << log();
  EXPECT_LT(waiting.back(), detected.front()) << "completion seen before every node was waiting:\n" << log();
}

INSTANTIATE_TEST_SUITE_P(NodeCount, NightOfNodesTest, ::testing::Values(3, 9),
                         [](const auto& test) { return std::to_string(test.param) + "Nodes"; });

TEST_F(EventNightTest, FortyNodesCountingDownAtOnceLoseNoCount) {
  constexpr int kNodes = 40;
  std::vector<Launch> launches;
  for (int n = 1; n <= kNodes; ++n) launches.push_back(node(std::to_string(n), {"EVENT", "1", "1"}));

  // The log is held while they start. Each node is stopped once it is at
  // the log, before the next one starts, so that no retries are spent
  // while the others start on a slow machine; then all of them go on,
  // retrying the moment it comes free.
  HeldLog held(logFile());
  std::vector<std::unique_ptr<Process>> nodes;
  for (int n = 1; n <= kNodes; ++n) {
    Process& p = *nodes.emplace_back(std::make_unique<Process>(launches[n - 1]));
    ASSERT_TRUE(eventually([&] { return !p.running() || atTheLog(p.pid(), cells()); }, 60s))
        << "node " << n << " never reached the event log";
    EXPECT_TRUE(p.running()) << "node " << n << " did not wait for the log";
    p.signal(SIGSTOP);
  }
  for (const auto& p : nodes) p->signal(SIGCONT);
  held.release();

  for (int n = 0; n < kNodes; ++n) expectExit(nodes[n]->wait(60s), 0, "node " + std::to_string(n + 1));
  EXPECT_EQ(readCells(cells()), (Cells{255, kNodes}));
  const std::vector<LogLine> lines = logLines(log());
  EXPECT_EQ(lines.size(), 2u * kNodes);
  for (int n = 1; n <= kNodes; ++n)
    EXPECT_EQ(messagesOf(lines, "Node " + std::to_string(n)), (std::vector<std::string>{kNodeDown, "Event Started"}))
        << "node " << n;
}

TEST_F(EventNightTest, AWaitingNodeSleepsThroughItsPolls) {
  writeCells(cells(), {255, 1});
  Launch waiting = node("2", {"WAIT", "1"});
  waiting.stdoutFile = dir() / "wait.out";
  Process wait(waiting);

  // Three polls shown: two whole poll intervals slept.
  const auto polls = [&] { return occurrences(readFile(dir() / "wait.out"), "Waiting for Event Completion"); };
  ASSERT_TRUE(eventually([&] { return polls() >= 3; }, 60s)) << polls() << " polls shown";
  ASSERT_TRUE(wait.running());
  expectExit(runToEnd(node("1", {"END"}), 60s), 0, "END");
  const Finished f = wait.wait(60s);
  expectExit(f, 0, "WAIT");
  EXPECT_LT(f.cpuSeconds, 0.050) << "processor time of a node that waited " << f.seconds << " s";
}

class EventLogLockTest : public ProcessTest {};

TEST_F(EventLogLockTest, LogHeldForASecondDelaysANodeButDoesNotFailIt) {
  HeldLog held(logFile());
  Launch down = node("1", {});  // no action: count down, then show the cells
  down.stdoutFile = dir() / "node.out";
  Process node(down);
  ASSERT_TRUE(eventually([&] { return !node.running() || atTheLog(node.pid(), cells()); }, 60s))
      << "the node never reached the log";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(node.running()) << "the node did not wait for the log";
  EXPECT_EQ(log(), "");
  held.release();

  expectExit(node.wait(60s), 0, "node");
  const std::vector<LogLine> lines = logLines(log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, kNodeDown);
  EXPECT_EQ(readCells(cells()), (Cells{0, 1}));
  EXPECT_NE(withoutAttributes(readFile(dir() / "node.out")).find("Node Count is: 1\r\n"), std::string::npos);
}

TEST_F(EventLogLockTest, LogHeldPastEveryRetryFailsTheNodeWithoutCountingIt) {
  writeCells(cells(), {0, 2});  // two nodes already down
  HeldLog held(logFile());
  Launch waiting = node("3", {"WAIT", "1"});
  waiting.stdoutFile = dir() / "wait.out";
  const Finished f = runToEnd(waiting, 60s);
  held.release();

  expectExit(f, 16, "WAIT");
  // 5000 retries with a pause of 1 ms between them.
  EXPECT_GE(f.seconds, 5.0);
  const std::string out = readFile(dir() / "wait.out");
  EXPECT_NE(out.find(std::string(kRed) + "Unrecoverable error -- 70\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Waiting"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(kResetText)) << out;
  EXPECT_EQ(log(), "");
  EXPECT_EQ(readCells(cells()), (Cells{0, 2}));
}

}  // namespace
}  // namespace veldra::process
