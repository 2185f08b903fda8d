// The event night across real processes: nodes started as their batch
// files would start them, meeting only in the cells file and the event log.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNodeDown = "Node Down Counter Updated";
constexpr std::string_view kRed = "\x1b[0;31;40m";
constexpr std::string_view kResetText = "\x1b[0m \r\n";

void expectExit(const Finished& f, int status, std::string_view who) {
  EXPECT_TRUE(f.exited && f.status == status) << who << ": " << f << ", expected exit status " << status;
}

// The messages of a node with `optional` taken out where it may stand
// (second, right after the node-down line), so that one list fits both
// orders in which the nodes can have come down.
std::vector<std::string> withoutOptional(std::vector<std::string> messages, std::string_view optional) {
  if (messages.size() > 1 && messages[1] == optional) messages.erase(messages.begin() + 1);
  return messages;
}

// Position of a node's line in the log; the size when it is missing.
std::size_t indexOf(const std::vector<LogLine>& lines, std::string_view label, std::string_view message) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].label == label && lines[i].message == message) return i;
  ADD_FAILURE() << label << " logged no \"" << message << "\"";
  return lines.size();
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

bool heldByAnother(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

class EventNightTest : public ProcessTest {};

TEST_F(EventNightTest, ThreeNodesHoldOneNightTogether) {
  Process main(node("1", {"EVENT", "1", "3"}));
  Process second(node("2", {"WAIT", "1"}));
  Process third(node("3", {"WAIT", "1"}));

  const Finished event = main.wait(20s);
  expectExit(event, 0, "EVENT");
  EXPECT_EQ(readCells(cells()), (Cells{255, 3}));

  // The main node's event work: long enough for both secondary nodes to
  // see the event start.
  ASSERT_TRUE(eventually([&] { return occurrences(log(), "Waiting for Event Completion") == 2; }, 10s))
      << log();
  EXPECT_TRUE(second.running());
  EXPECT_TRUE(third.running());
  expectExit(runToEnd(node("1", {"END"}), 10s), 0, "END");
  EXPECT_EQ(readCells(cells()), (Cells{0, 0}));
  expectExit(second.wait(10s), 0, "WAIT on node 2");
  expectExit(third.wait(10s), 0, "WAIT on node 3");

  const std::vector<LogLine> lines = logLines(log());
  const std::vector<std::string> mainNode = {kNodeDown, "Event Started", "Event Ended"};
  const std::vector<std::string> secondaryNode = {kNodeDown, "Waiting for Event Completion",
                                                  "Event Completion Detected"};
  const auto mainLines = messagesOf(lines, "Node 1");
  EXPECT_EQ(withoutOptional(mainLines, "Waiting for Secondary Nodes"), mainNode);
  const auto secondLines = messagesOf(lines, "Node 2");
  const auto thirdLines = messagesOf(lines, "Node 3");
  EXPECT_EQ(withoutOptional(secondLines, "Waiting for Event StartUp"), secondaryNode);
  EXPECT_EQ(withoutOptional(thirdLines, "Waiting for Event StartUp"), secondaryNode);
  EXPECT_EQ(lines.size(), mainLines.size() + secondLines.size() + thirdLines.size()) << log();

  // Across the nodes: all three down before the start, the start seen
  // after it was made, the end before either node saw the completion.
  const std::size_t started = indexOf(lines, "Node 1", "Event Started");
  const std::size_t ended = indexOf(lines, "Node 1", "Event Ended");
  for (const char* label : {"Node 1", "Node 2", "Node 3"}) EXPECT_LT(indexOf(lines, label, kNodeDown), started);
  for (const char* label : {"Node 2", "Node 3"}) {
    EXPECT_GT(indexOf(lines, label, "Waiting for Event Completion"), started) << label;
    EXPECT_GT(indexOf(lines, label, "Event Completion Detected"), ended) << label;
  }
}

TEST_F(EventNightTest, FortyNodesCountingDownAtOnceLoseNoCount) {
  constexpr int kNodes = 40;
  std::vector<Launch> launches;
  for (int n = 1; n <= kNodes; ++n) launches.push_back(node(std::to_string(n), {"EVENT", "1", "1"}));

  // The log is held while they start, so that all of them are retrying
  // the moment it comes free.
  HeldLog held(logFile());
  std::vector<std::unique_ptr<Process>> nodes;
  for (const Launch& l : launches) nodes.push_back(std::make_unique<Process>(l));
  std::this_thread::sleep_for(500ms);
  for (int n = 0; n < kNodes; ++n) EXPECT_TRUE(nodes[n]->running()) << "node " << n + 1 << " did not wait for the log";
  held.release();

  for (int n = 0; n < kNodes; ++n) expectExit(nodes[n]->wait(20s), 0, "node " + std::to_string(n + 1));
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

  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(wait.running());
  expectExit(runToEnd(node("1", {"END"}), 10s), 0, "END");
  const Finished f = wait.wait(10s);
  expectExit(f, 0, "WAIT");

  EXPECT_GE(occurrences(readFile(dir() / "wait.out"), "Waiting for Event Completion"), 3u);
  EXPECT_LT(f.cpuSeconds, 0.050) << "processor time of a node that waited " << f.seconds << " s";
}

class EventLogLockTest : public ProcessTest {};

TEST_F(EventLogLockTest, LogHeldForASecondDelaysANodeButDoesNotFailIt) {
  const fs::path flockTool = "/usr/bin/flock";
  if (!fs::exists(flockTool)) GTEST_SKIP() << "flock (util-linux) is not installed";
  writeFile(logFile(), "");
  Launch holder;
  holder.argv = {flockTool.string(), logFile().string(), "sleep", "1"};
  Process hold(holder);
  ASSERT_TRUE(eventually([&] { return heldByAnother(logFile()); }, 5s));

  Launch down = node("1", {});  // no action: count down, then show the cells
  down.stdoutFile = dir() / "node.out";
  const Finished f = runToEnd(down, 15s);
  expectExit(hold.wait(5s), 0, "flock");

  expectExit(f, 0, "node");
  EXPECT_GT(f.seconds, 0.5) << "the node did not wait for the log";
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
  const Finished f = runToEnd(waiting, 20s);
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
