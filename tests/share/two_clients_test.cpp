// The built program on two clients of one network share, as nodes on two
// machines would run it: what one client writes the other sees at its next
// step, and nodes counting down on both at once lose no count and no line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/board_file.h"
#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNodeDown = "Node Down Counter Updated";

// The share as its set-up left it: the two mount points of one volume, or
// why this machine has none.
struct Share {
  fs::path a, b;
  std::string skipped;
};

std::optional<Share> theShare() {
  std::istringstream state(readFile(fs::path(VELDRA_SHARE) / "state"));
  Share share;
  for (std::string line; std::getline(state, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "a") share.a = value;
    if (key == "b") share.b = value;
    if (key == "skipped") share.skipped = value;
  }
  if (share.skipped.empty() && (share.a.empty() || share.b.empty())) return std::nullopt;
  return share;
}

// A file as its server has it: read with O_DIRECT, past this client's page
// cache, which another client's writes leave stale (the test reads the way
// the program does).
std::string readShared(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return {};
  constexpr std::size_t kBlock = 1 << 20;
  void* block = std::aligned_alloc(4096, kBlock);
  std::string bytes;
  for (off_t at = 0;; at += kBlock) {
    const ssize_t n = ::pread(fd, block, kBlock, at);
    if (n <= 0) break;
    bytes.append(static_cast<const char*>(block), static_cast<std::size_t>(n));
  }
  std::free(block);
  ::close(fd);
  return bytes;
}

Cells sharedCells(const fs::path& file) {
  const std::string bytes = readShared(file);
  if (bytes.size() < 2) {
    ADD_FAILURE() << file << " holds fewer than 2 bytes";
    return {};
  }
  return {static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1])};
}

enum class Client { A, B };
const char* nameOf(Client c) { return c == Client::A ? "A" : "B"; }

// One test's directory on the share, seen through both clients: boards,
// the LOG directory and the cells file. Console output goes to a local
// directory of the test's own.
class TwoClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<Share> share = theShare();
    ASSERT_TRUE(share) << "no share in " << VELDRA_SHARE << ": run these tests through ctest, whose share.setup mounts it";
    if (!share->skipped.empty()) GTEST_SKIP() << "SKIPPED: " << share->skipped;
    share_ = *share;
    // Digits only: the command tail upper-cases the paths it is given.
    static unsigned serial = 0;
    name_ = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    fs::create_directories(at(Client::A) / "log");
    local_ = fs::temp_directory_path() / ("veldra-share-" + name_);
    fs::create_directories(local_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!name_.empty()) fs::remove_all(at(Client::A), ignored);
    if (!local_.empty()) fs::remove_all(local_, ignored);
  }

  fs::path at(Client c) const { return (c == Client::A ? share_.a : share_.b) / name_; }
  fs::path cells(Client c) const { return at(c) / "cells"; }
  fs::path logFile(Client c) const { return at(c) / "log" / "TAVRIKON.LOG"; }
  std::string log(Client c) const { return readShared(logFile(c)); }
  fs::path out(std::string_view name) const { return local_ / name; }

  // The board directory of a node on the share: item 91 is the node, item
  // 113 an event time for CHANGE.
  fs::path board(Client c, std::string_view node) {
    const fs::path made = at(Client::A) / ("node" + std::string(node));
    if (!fs::exists(made / "PCBOARD.DAT")) {
      fs::create_directory(made);
      std::string dat;
      for (int item = 1; item <= 120; ++item)
        dat += (item == 91 ? std::string(node) : item == 113 ? "01:00" : "ITEM" + std::to_string(item)) + "\r\n";
      writeFile(made / "PCBOARD.DAT", dat);
    }
    return at(c) / made.filename();
  }

  Launch veldra(Client c, std::vector<std::string> words) const {
    Launch l;
    l.argv = {kVeldra};
    l.argv.insert(l.argv.end(), words.begin(), words.end());
    l.env["VELDRA_CELLS"] = cells(c).string();
    return l;
  }
  // veldra PCBOARD <board> LOG <log dir> <words...> on one client.
  Launch node(Client c, std::string_view node, std::vector<std::string> words) {
    std::vector<std::string> all = {"PCBOARD", board(c, node).string(), "LOG", (at(c) / "log").string()};
    all.insert(all.end(), words.begin(), words.end());
    return veldra(c, all);
  }

  void run(Client c, std::vector<std::string> words) {
    expectExit(runToEnd(veldra(c, words), 30s), 0, std::string(nameOf(c)) + ": " + words.front());
  }

 private:
  Share share_;
  std::string name_;
  fs::path local_;
};

TEST_F(TwoClientsTest, AWaitSeesTheFlagRaisedAndClearedOnTheOtherClientWithinOnePoll) {
  run(Client::A, {"SET", "0", "0"});
  Launch waiting = node(Client::B, "2", {"WAIT", "1"});
  waiting.stdoutFile = out("wait.out");
  Process wait(waiting);
  auto polls = [&](std::string_view what) { return occurrences(readFile(out("wait.out")), what); };
  constexpr std::string_view kStartUp = "Waiting for Event StartUp", kCompletion = "Waiting for Event Completion";

  ASSERT_TRUE(eventually([&] { return polls(kStartUp) >= 2; }, 30s)) << readFile(out("wait.out"));
  run(Client::A, {"SET", "255", "1"});
  const std::size_t beforeSet = polls(kStartUp);
  ASSERT_TRUE(eventually([&] { return polls(kCompletion) >= 1; }, 30s))
      << "the flag raised on A was not seen on B after " << polls(kStartUp) - beforeSet << " more polls";
  EXPECT_LE(polls(kStartUp) - beforeSet, 1u) << "polls on B between the SET on A and its detection";

  ASSERT_TRUE(eventually([&] { return polls(kCompletion) >= 2; }, 30s));
  expectExit(runToEnd(node(Client::A, "1", {"END"}), 30s), 0, "END on A");
  const std::size_t beforeEnd = polls(kCompletion);
  expectExit(wait.wait(30s), 0, "WAIT on B");
  EXPECT_LE(polls(kCompletion) - beforeEnd, 1u) << "polls on B between the END on A and its detection";
  EXPECT_EQ(messagesOf(logLines(log(Client::A)), "Node 2").back(), "Event Completion Detected");
}

TEST_F(TwoClientsTest, RoundsOfTwentyNodeDownsOnEachClientAtOnceLoseNoCountAndNoLine) {
  constexpr int kPerClient = 20, kRounds = 5;
  run(Client::A, {"SET", "0", "0"});
  double worst = 0;
  for (int round = 1; round <= kRounds; ++round) {
    // Nodes 1 to 20 on A, 21 to 40 on B, started alternately.
    std::vector<std::unique_ptr<Process>> nodes;
    for (int n = 1; n <= kPerClient; ++n) {
      nodes.push_back(std::make_unique<Process>(node(Client::A, std::to_string(n), {})));
      nodes.push_back(std::make_unique<Process>(node(Client::B, std::to_string(kPerClient + n), {})));
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Finished f = nodes[i]->wait(60s);
      expectExit(f, 0, "round " + std::to_string(round) + ", node " + std::to_string(i + 1));
      worst = std::max(worst, f.seconds);
    }
    const unsigned expected = static_cast<unsigned>(round * 2 * kPerClient);
    EXPECT_EQ(sharedCells(cells(Client::A)).count, expected) << "round " << round << ", count seen on A";
    EXPECT_EQ(sharedCells(cells(Client::B)).count, expected) << "round " << round << ", count seen on B";
    for (Client c : {Client::A, Client::B}) {
      const std::vector<LogLine> lines = logLines(log(c));
      EXPECT_EQ(lines.size(), expected) << "round " << round << ", lines seen on " << nameOf(c);
      for (int n = 1; n <= 2 * kPerClient; ++n)
        EXPECT_EQ(messagesOf(lines, "Node " + std::to_string(n)), std::vector<std::string>(round, kNodeDown))
            << "round " << round << ", node " << n << ", seen on " << nameOf(c);
    }
  }
  std::cout << "slowest of " << kRounds * 2 * kPerClient << " node-downs: " << worst << " s\n";
  RecordProperty("slowest_node_down_ms", static_cast<int>(worst * 1000));

  // A RESET on one client is what the other sees next.
  run(Client::A, {"RESET"});
  Launch display = veldra(Client::B, {"DISPLAY"});
  display.stdoutFile = out("display.out");
  expectExit(runToEnd(display, 30s), 0, "DISPLAY on B");
  EXPECT_NE(withoutAttributes(readFile(out("display.out"))).find("Node Count is: 0\r\n"), std::string::npos)
      << readFile(out("display.out"));
}

// Where a node may have come down before or after the other two, its wait
// for the start may or may not be in the log.
std::vector<std::string> withoutOptional(std::vector<std::string> messages, std::string_view optional) {
  if (messages.size() > 1 && messages[1] == optional) messages.erase(messages.begin() + 1);
  return messages;
}

TEST_F(TwoClientsTest, AThreeNodeNightWithTheMainNodeOnOneClientAndTheOthersOnTheOther) {
  run(Client::A, {"SET", "0", "0"});
  // Every day: 01:00 is event 1, 04:30 follows it.
  writeFile(board(Client::A, "1") / "TAVRIKON.DAT", "01:00,1234567\r\n04:30,1234567\r\n");
  Process second(node(Client::B, "2", {"WAIT", "1"}));
  Process third(node(Client::B, "3", {"WAIT", "1"}));
  Process main(node(Client::A, "1", {"EVENT", "1", "3"}));

  expectExit(main.wait(60s), 0, "EVENT on A");
  EXPECT_EQ(sharedCells(cells(Client::B)), (Cells{255, 3}));
  ASSERT_TRUE(eventually([&] { return occurrences(log(Client::A), "Waiting for Event Completion") == 2; }, 30s))
      << log(Client::A);

  // The main node's maintenance: the next event time goes into its
  // PCBOARD.DAT, which the other client then reads.
  expectExit(runToEnd(veldra(Client::A, {"CHANGE", board(Client::A, "1").string()}), 30s), 1, "CHANGE on A");
  std::istringstream dat(readShared(board(Client::B, "1") / "PCBOARD.DAT"));
  std::string line;
  for (int n = 1; n <= 113; ++n) std::getline(dat, line);
  EXPECT_EQ(line, "04:30\r") << "item 113 as client B reads it";
  EXPECT_TRUE(second.running());
  EXPECT_TRUE(third.running());

  expectExit(runToEnd(node(Client::A, "1", {"END"}), 30s), 0, "END on A");
  expectExit(second.wait(30s), 0, "WAIT of node 2 on B");
  expectExit(third.wait(30s), 0, "WAIT of node 3 on B");
  EXPECT_EQ(sharedCells(cells(Client::B)), (Cells{0, 0}));

  const std::vector<LogLine> lines = logLines(log(Client::B));
  const std::vector<std::string> mainNode = {kNodeDown, "Event Started", "Event Ended"};
  const std::vector<std::string> secondary = {kNodeDown, "Waiting for Event Completion", "Event Completion Detected"};
  EXPECT_EQ(withoutOptional(messagesOf(lines, "Node 1"), "Waiting for Secondary Nodes"), mainNode);
  EXPECT_EQ(withoutOptional(messagesOf(lines, "Node 2"), "Waiting for Event StartUp"), secondary);
  EXPECT_EQ(withoutOptional(messagesOf(lines, "Node 3"), "Waiting for Event StartUp"), secondary);
}

TEST_F(TwoClientsTest, ANodeKilledWhileItHoldsTheLogLockLetsTheOthersGoOn) {
  run(Client::A, {"SET", "0", "0"});
  expectExit(runToEnd(node(Client::A, "9", {}), 30s), 0, "first node-down");
  const int probe = ::open(logFile(Client::B).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0) << std::strerror(errno);
  auto heldByAnother = [&] {
    if (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
      ::flock(probe, LOCK_UN);
      return false;
    }
    return errno == EWOULDBLOCK;
  };

  // Catch a node on A with the log's lock held, and stop it there.
  int finishedFirst = 0;
  std::unique_ptr<Process> victim;
  bool caught = false;
  for (int attempt = 0; attempt < 300 && !caught; ++attempt) {
    victim = std::make_unique<Process>(node(Client::A, "1", {}));
    while (!caught && victim->running()) {
      if (!heldByAnother()) continue;
      victim->signal(SIGSTOP);
      // The lock is judged once the node has stopped: until then it may
      // still let go of it.
      if (!eventually([&] { return stopped(victim->pid()) || !victim->running(); }, 60s)) break;
      caught = victim->running() && heldByAnother();
      if (!caught) victim->signal(SIGCONT);
    }
    if (!caught) {
      expectExit(victim->wait(30s), 0, "node 1, attempt " + std::to_string(attempt + 1));
      ++finishedFirst;
    }
  }
  ::close(probe);
  ASSERT_TRUE(caught) << "no node was caught holding the lock";

  Process waiting(node(Client::B, "2", {}));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(waiting.running()) << "the lock held by the stopped node keeps a node on B out";
  victim->signal(SIGKILL);
  const Finished killed = victim->wait(30s);
  EXPECT_EQ(killed.signal, SIGKILL) << killed;
  expectExit(waiting.wait(30s), 0, "node 2 on B after the kill");

  std::vector<std::unique_ptr<Process>> more;
  for (int n = 3; n <= 8; ++n) more.push_back(std::make_unique<Process>(node(n % 2 ? Client::A : Client::B, std::to_string(n), {})));
  for (auto& p : more) expectExit(p->wait(60s), 0, "a node after the kill");

  // Each line whole. Between its line and its count the killed node may
  // have been parted from one of them, never from a half of a line.
  const std::vector<LogLine> lines = logLines(log(Client::B));
  const int succeeded = 1 + finishedFirst + 1 + 6;
  const int killedLines = static_cast<int>(lines.size()) - succeeded;
  EXPECT_TRUE(killedLines == 0 || killedLines == 1) << log(Client::B);
  const int count = static_cast<int>(sharedCells(cells(Client::B)).count);
  EXPECT_GE(count, succeeded);
  EXPECT_LE(count, succeeded + killedLines);
  for (const LogLine& l : lines) EXPECT_EQ(l.message, kNodeDown);
}

// The share offers no file without a name, so CHANGE writes its new
// PCBOARD.DAT under a temporary name. SIGTERM sent the moment that name
// appears (told by inotify: the window between making the name and
// registering it with the end signals) still leaves nothing behind: the
// signal waits until the name is registered, then removes it.
TEST_F(TwoClientsTest, AnEndSignalAsChangeMakesItsTemporaryFileLeavesNothingBehind) {
  const fs::path pcb = at(Client::A) / "pcb";
  fs::create_directory(pcb);
  writeFile(pcb / "TAVRIKON.DAT", "01:00,1234567\r\n04:30,1234567\r\n");
  writeFile(pcb / "PCBOARD.DAT", veldra::testing::boardFile(198, {{113, "01:00"}}));
  const std::vector<std::string> installed = {"PCBOARD.DAT", "TAVRIKON.DAT"};
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pcb)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  int caught = 0;
  for (int round = 0; round < 40; ++round) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(watch, pcb.c_str(), IN_CREATE), 0) << std::strerror(errno);
    Process change(veldra(Client::A, {"CHANGE", pcb.string()}));
    // The first entry made there is the temporary file.
    pollfd p{watch, POLLIN, 0};
    const bool made = ::poll(&p, 1, 30000) == 1;
    if (made) change.signal(SIGTERM);
    ::close(watch);
    const Finished f = change.wait(60s);
    if (made && f.signal == SIGTERM) ++caught;
    EXPECT_TRUE(f.signal == SIGTERM || (f.exited && (f.status == 1 || f.status == 2))) << "round " << round << ": " << f;
    EXPECT_EQ(entries(), installed) << "round " << round << ": " << f;
  }
  EXPECT_GT(caught, 0) << "no run was ended while it made its temporary file";
  std::cout << "[ signals  ] " << caught << " of 40 runs ended by SIGTERM as the temporary file appeared\n";
}

// Whoever can write to a bridge directory runs command lines as its node,
// and a share is written by every machine that mounts it: the bridge
// serves only a directory on this machine's own disks.
TEST_F(TwoClientsTest, TheBridgeRefusesABridgeDirectoryOnTheShare) {
  const fs::path bridge = at(Client::A) / "bridge";
  fs::create_directory(bridge);
  fs::permissions(bridge, fs::perms::owner_all);
  const fs::path conf = out("bridge.conf");
  writeFile(conf, "directory = " + bridge.string() + "\ndrive C = " + at(Client::A).string() +
                      "\nveldra = " + kVeldra + "\n");
  Launch l;
  l.argv = {VELDRA_BRIDGE, conf.string()};
  l.stderrFile = out("bridge.err");
  expectExit(runToEnd(l, 20s), 2, "the bridge on the share");
  const std::string report = readFile(out("bridge.err"));
  EXPECT_NE(report.find(bridge.string() + ": not on a local filesystem"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(bridge / "ALIVE.TXT")) << "the bridge served the directory";
}

}  // namespace
}  // namespace veldra::process
