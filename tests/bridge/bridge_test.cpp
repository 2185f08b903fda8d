// The bridge against the stub's side of the exchange, without an emulator:
// every step ends once, with its own status or a 255 that says why, and no
// step runs on after its node gave up. The bridge is the built program; the
// veldra it runs is a stand-in that says what it was given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "bridge/stub_side.h"
#include "process/process_support.h"

namespace veldra::bridge::testing {
namespace {

using process::Finished;
using process::Launch;
using process::Process;
using process::eventually;
using process::readFile;
using process::writeFile;

// A directory the bridge may serve: its whole way from / private.
fs::path privateDirectory() {
  Launch make;
  make.argv = {PRIVATE_DIR, "veldra-bridge-test"};
  make.stdoutFile = fs::temp_directory_path() / ("veldra-private-" + std::to_string(::getpid()));
  const Finished f = process::runToEnd(make, 30s);
  std::string made = readFile(*make.stdoutFile);
  fs::remove(*make.stdoutFile);
  while (!made.empty() && made.back() == '\n') made.pop_back();
  if (!f.exited || f.status != 0 || made.empty()) ADD_FAILURE() << "private-dir: " << f;
  return made;
}

// How the journal names exchange n.
std::string said(std::uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "exchange %08X: ", n);
  return text;
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : top_(privateDirectory()), stub_(bridgeDir()) {
    fs::create_directory(drive());
    ::mkdir(bridgeDir().c_str(), 0700);
    writeConfig();
  }
  ~BridgeTest() override {
    bridge_.reset();
    std::error_code ignored;
    ::umount2(bridgeDir().c_str(), MNT_DETACH);
    fs::remove_all(top_, ignored);
  }

  fs::path bridgeDir() const { return top_ / "bridge"; }
  fs::path drive() const { return top_ / "c"; }
  fs::path configFile() const { return top_ / "bridge.conf"; }
  fs::path journalFile() const { return top_ / "journal"; }
  std::string journal() const { return readFile(journalFile()); }
  std::string recorded(const char* what) const { return fs::exists(drive() / what) ? readFile(drive() / what) : ""; }
  const StubSide& stub() const { return stub_; }

  void writeConfig(const std::string& more = "") {
    writeFile(configFile(), "directory = " + bridgeDir().string() + "\ndrive C = " + drive().string() +
                                "\nveldra = " STANDIN_VELDRA "\n" + more);
  }

  // The bridge started, its heartbeat seen; standard error is the
  // journal's stream, as under systemd.
  Process& startBridge(std::vector<std::string> before = {}) {
    writeFile(journalFile(), "");
    struct stat st {};
    ::stat(journalFile().c_str(), &st);
    Launch l;
    l.argv = std::move(before);
    l.argv.push_back(VELDRA_BRIDGE);
    l.argv.push_back(configFile());
    l.stderrFile = journalFile();
    l.env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    bridge_ = std::make_unique<Process>(l);
    EXPECT_TRUE(eventually([&] { return fs::exists(bridgeDir() / "ALIVE.TXT") && journal().find("serving") != std::string::npos; }, 20s))
        << journal();
    return *bridge_;
  }
  Process& bridge() { return *bridge_; }

  Finished stopBridge() {
    bridge_->signal(SIGTERM);
    return bridge_->wait(30s);
  }

 private:
  fs::path top_;
  StubSide stub_;
  std::unique_ptr<Process> bridge_;
};

// Each status veldra can give comes back as it was given, the 9 of a
// one-digit file as 9, with veldra's own output and no reason.
TEST_F(BridgeTest, EveryStatusComesBackAsVeldraGaveIt) {
  startBridge();
  const auto first = stub().takeNumber();
  ASSERT_TRUE(first);
  for (int status : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 255}) {
    const Answer a = stub().step("EXIT " + std::to_string(status));
    EXPECT_TRUE(a.answered) << status << ": " << a;
    EXPECT_EQ(a.status, status) << a;
    EXPECT_EQ(a.reason, "") << a;
    EXPECT_EQ(a.output, "exit " + std::to_string(status) + "\r\n") << a;
  }
  EXPECT_NE(journal().find("<6>" + said(*first) + "DISPLAY: status 0 after"), std::string::npos) << journal();
  const Finished f = stopBridge();
  EXPECT_TRUE(f.exited && f.status == 0) << f;
  EXPECT_NE(journal().find("<6>stopped"), std::string::npos) << journal();
}

// A step longer than the stub's bound: the heartbeat goes on every second
// and moves the number on at the claim; the step is not ended while the
// stub pulses.
TEST_F(BridgeTest, ALongStepIsWatchedOnBothSidesAndEndsWithItsOwnStatus) {
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  stub().request(*n, "SLEEP 13");
  ASSERT_TRUE(eventually([&] { return fs::exists(stub().file(*n, "RUN")); }, 10s));
  std::vector<std::string> beats;
  std::thread watcher([&] {
    for (int i = 0; i < 110; ++i) {
      const std::string seen = stub().alive();
      if (beats.empty() || beats.back() != seen) beats.push_back(seen);
      std::this_thread::sleep_for(100ms);
    }
  });
  const Answer a = stub().await(*n);
  watcher.join();
  EXPECT_TRUE(a.answered) << a;
  EXPECT_EQ(a.status, 0) << a;
  EXPECT_EQ(recorded("HANGUP"), "");
  // Eleven seconds watched: a beat a second, each naming the next number.
  EXPECT_GE(beats.size(), 9u);
  EXPECT_LE(beats.size(), 14u);
  for (const std::string& b : beats) EXPECT_EQ("exchange " + b.substr(0, 8) + ": ", said(*n + 1)) << b;
}

// The stub's emulator froze or was closed: no pulse for the stub's bound,
// and the step is ended as a hang-up ends a native node.
TEST_F(BridgeTest, AStepWhoseStubStopsPulsingIsHungUp) {
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  const Answer a = stub().step("SLEEP 60", Waiting{.pulse = false});
  EXPECT_TRUE(a.answered) << a;
  EXPECT_EQ(a.status, 255) << a;
  EXPECT_EQ(a.reason.rfind("Step ended -- VELDRA.COM gave no sign of life for 1", 0), 0u) << a;
  EXPECT_GE(a.seconds, 9.5) << a;
  EXPECT_LT(a.seconds, 20.0) << a;
  EXPECT_NE(recorded("HANGUP"), "");
  EXPECT_EQ(recorded("DONE"), "");
  EXPECT_NE(journal().find("<4>" + said(*n) + "DISPLAY: VELDRA.COM gave no sign of life"), std::string::npos) << journal();
}

// The node's emulator was killed during a step and started again: the new
// stub takes a new number (never the running one's), the old step ends at
// once, and the new step gets its own status.
TEST_F(BridgeTest, ANodeStartedAgainGetsItsOwnStatusAndItsOldStepEnds) {
  startBridge();
  const auto old = stub().takeNumber();
  ASSERT_TRUE(old);
  stub().request(*old, "SLEEP 60");
  ASSERT_TRUE(eventually([&] { return recorded("PID") != ""; }, 10s));
  const auto fresh = stub().takeNumber();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, *old + 1);
  stub().request(*fresh, "EXIT 5");
  const Answer a = stub().await(*fresh);
  EXPECT_TRUE(a.answered) << a;
  EXPECT_EQ(a.status, 5) << a;
  EXPECT_LT(a.seconds, 8.0) << a;
  EXPECT_NE(recorded("HANGUP"), "");
  // A stub of the old step still there (the emulator was not gone after
  // all) reads why its step ended, and waits no longer.
  EXPECT_EQ(readFile(stub().file(*old, "STA")),
            "255\r\nStep ended -- the node sent its next request, so its VELDRA.COM of this step is gone\r\n");
}

// A stub that gave up on its bridge leaves its mark: the step ends at once.
TEST_F(BridgeTest, AStepItsStubGaveUpEndsAtOnce) {
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  stub().request(*n, "SLEEP 60");
  ASSERT_TRUE(eventually([&] { return recorded("PID") != ""; }, 10s));
  stub().giveUp(*n);
  EXPECT_TRUE(eventually([&] { return recorded("HANGUP") != ""; }, 3s));
  EXPECT_TRUE(eventually([&] { return fs::exists(stub().file(*n, "STA")); }, 5s));
}

// The bridge held up (stopped, swapping) longer than the stub waits: its
// keeper hangs the step up before the stub gives up, so nothing of the step
// runs after its node took its fatal branch; the bridge, running again,
// says it was held up.
TEST_F(BridgeTest, AHeldUpBridgesStepIsHungUpBeforeItsStubGivesUp) {
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  stub().request(*n, "SLEEP 60");
  ASSERT_TRUE(eventually([&] { return recorded("PID") != ""; }, 10s));
  bridge().signal(SIGSTOP);
  std::optional<std::chrono::steady_clock::time_point> hungUp;
  std::thread watcher([&] {
    for (int i = 0; i < 300 && !hungUp; ++i) {
      if (recorded("HANGUP") != "") hungUp = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(50ms);
    }
  });
  const Answer a = stub().await(*n);
  const auto gaveUp = std::chrono::steady_clock::now();
  watcher.join();
  bridge().signal(SIGCONT);
  EXPECT_FALSE(a.answered) << a;
  ASSERT_TRUE(hungUp) << "the step ran on";
  EXPECT_LT(*hungUp, gaveUp);
  EXPECT_TRUE(eventually([&] { return journal().find("held up") != std::string::npos; }, 10s)) << journal();
  EXPECT_EQ(recorded("DONE"), "");
}

TEST_F(BridgeTest, ASecondBridgeOnTheDirectoryIsRefusedNamingTheFirst) {
  Process& first = startBridge();
  Launch second;
  second.argv = {VELDRA_BRIDGE, configFile()};
  second.stderrFile = drive() / "second";
  const Finished f = process::runToEnd(second, 20s);
  EXPECT_TRUE(f.exited && f.status == 2) << f;
  EXPECT_EQ(readFile(drive() / "second"), "veldra-bridge: " + bridgeDir().string() +
                                              ": served by another bridge (process " +
                                              std::to_string(first.pid()) + "); one bridge serves one directory\n");
  EXPECT_EQ(stub().step("EXIT 4").status, 4);
}

// Nothing unread runs: a request that cannot be read whole, or is no
// request, is answered 255 with the reason and never run.
TEST_F(BridgeTest, ARequestThatIsNotReadWholeIsRefusedAndNeverRun) {
  startBridge();
  struct Case { const char* what; std::string text; const char* reason; };
  const Case cases[] = {
      {"cut before its tail", "C:\\\r\n", "Request refused -- the request is cut short"},
      {"cut in its tail", "C:\\\r\nEXIT 3", "Request refused -- the request is cut short"},
      {"cut in its CR LF", "C:\\\r\nEXIT 3\r", "Request refused -- the request is cut short"},
      {"empty", "", "Request refused -- the request is cut short"},
      {"no drive", "BBS\r\nEXIT 3\r\n", "Request refused -- the request names no current drive and directory"},
      {"a third line", "C:\\\r\nEXIT 3\r\nEXIT 4\r\n", "Request refused -- the request has more than its two lines"},
      {"a NUL", std::string("C:\\\r\nEXIT\0 3\r\n", 14), "Request refused -- the request holds a control character"},
  };
  for (const Case& c : cases) {
    const auto n = stub().takeNumber();
    ASSERT_TRUE(n);
    stub().requestText(*n, c.text);
    const Answer a = stub().await(*n);
    EXPECT_TRUE(a.answered) << c.what << ": " << a;
    EXPECT_EQ(a.status, 255) << c.what;
    EXPECT_EQ(a.reason, c.reason) << c.what;
  }
  // Not a file at all, or a link.
  for (const char* what : {"directory", "link"}) {
    const auto n = stub().takeNumber();
    ASSERT_TRUE(n);
    if (std::string_view(what) == "directory")
      fs::create_directory(stub().file(*n, "REQ"));
    else
      fs::create_symlink(configFile(), stub().file(*n, "REQ"));
    const Answer a = stub().await(*n);
    EXPECT_EQ(a.status, 255) << what << ": " << a;
    EXPECT_EQ(a.reason.rfind("Request refused -- it cannot be read: ", 0), 0u) << what << ": " << a;
  }
  EXPECT_EQ(recorded("RAN"), "");
  EXPECT_EQ(stub().step("EXIT 6").status, 6);
}

// A number the heartbeat never handed out is not run (a stub that took it
// from another directory, or a DOS program forging one); a bridge started
// again hands out no number twice.
TEST_F(BridgeTest, NumbersAreHandedOutOnceAndNoOtherIsRun) {
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  stub().request(*n + 5, "EXIT 1");
  ASSERT_TRUE(eventually([&] { return fs::exists(stub().file(*n + 5, "STA")); }, 10s));
  EXPECT_EQ(readFile(stub().file(*n + 5, "STA")),
            "255\r\nRequest refused -- " + said(*n + 5).substr(0, 17) + " was never handed out\r\n");
  EXPECT_EQ(recorded("RAN"), "");
  EXPECT_EQ(stub().step("EXIT 2").status, 2);
  stopBridge();
  startBridge();
  const auto after = stub().takeNumber();
  ASSERT_TRUE(after);
  EXPECT_GT(*after, *n);
  EXPECT_EQ(stub().step("EXIT 3").status, 3);
}

// veldra has descriptors 0 to 2, its terminal, and nothing the bridge was
// started with.
TEST_F(BridgeTest, VeldraGetsOnlyItsTerminal) {
  startBridge({"/bin/sh", "-c", "exec 7</dev/null 8>>/dev/null; exec \"$0\" \"$@\""});
  const Answer a = stub().step("FDS");
  EXPECT_EQ(a.output, "fds: 0 1 2\r\n") << a;
  const Answer env = stub().step("ENV");
  EXPECT_EQ(env.output, "VELDRA_DRIVE_C=" + drive().string() + "\r\nVELDRA_DIRECTORY=C:\\\r\n") << env;
}

// The directory removed, renamed away or replaced while the bridge runs:
// it stops (1) within a beat or two, so that a new start serves the one
// now there; it never beats on into nothing.
TEST_F(BridgeTest, ABridgeDirectoryGoneOrReplacedStopsTheBridge) {
  struct Case { const char* what; std::function<void(const fs::path&)> act; };
  const Case cases[] = {
      {"removed", [](const fs::path& d) { fs::remove_all(d); }},
      {"renamed away", [](const fs::path& d) { fs::rename(d, d.string() + ".away"); }},
      {"replaced", [](const fs::path& d) {
         fs::rename(d, d.string() + ".away");
         ::mkdir(d.c_str(), 0700);
       }},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove_all(bridgeDir().string() + ".away", ignored);
    ::mkdir(bridgeDir().c_str(), 0700);
    startBridge();
    c.act(bridgeDir());
    const Finished f = bridge().wait(10s);
    EXPECT_TRUE(f.exited && f.status == 1) << c.what << ": " << f;
    EXPECT_NE(journal().find("<3>" + bridgeDir().string()), std::string::npos) << c.what << ": " << journal();
  }
}

// A directory on the way renamed: the bridge directory itself sees no
// event, but its path names it no more.
TEST_F(BridgeTest, ABridgeDirectoryWhoseParentIsRenamedStopsTheBridge) {
  const fs::path parent = drive().parent_path() / "way";
  ::mkdir(parent.c_str(), 0755);
  ::mkdir((parent / "bridge").c_str(), 0700);
  writeFile(configFile(), "directory = " + (parent / "bridge").string() + "\ndrive C = " + drive().string() +
                              "\nveldra = " STANDIN_VELDRA "\n");
  writeFile(journalFile(), "");
  Launch l;
  l.argv = {VELDRA_BRIDGE, configFile()};
  l.stderrFile = journalFile();
  Process bridge(l);
  ASSERT_TRUE(eventually([&] { return journal().find("serving") != std::string::npos; }, 20s)) << journal();
  fs::rename(parent, parent.string() + ".away");
  const Finished f = bridge.wait(10s);
  EXPECT_TRUE(f.exited && f.status == 1) << f;
  EXPECT_NE(journal().find(": the path no longer names the bridge directory"), std::string::npos) << journal();
}

// Another bridge of the same user: either node's DOS program could answer
// for the other, and the bridge says so.
TEST_F(BridgeTest, AnotherBridgeOfTheSameUserIsWarnedOf) {
  Process& first = startBridge();
  const fs::path other = drive().parent_path() / "other";
  ::mkdir(other.c_str(), 0700);
  writeFile(drive() / "other.conf", "directory = " + other.string() + "\ndrive C = " + drive().string() + "\n");
  Launch l;
  l.argv = {VELDRA_BRIDGE, drive() / "other.conf"};
  l.stderrFile = drive() / "other.journal";
  Process second(l);
  ASSERT_TRUE(eventually([&] { return readFile(drive() / "other.journal").find("serving") != std::string::npos; }, 20s));
  EXPECT_NE(readFile(drive() / "other.journal")
                .find("veldra-bridge: " + other.string() + ": another bridge (process " + std::to_string(first.pid()) +
                      ") runs as this user: a DOS program of either node can answer for the other; give each node a user of its own\n"),
            std::string::npos)
      << readFile(drive() / "other.journal");
}

// The directory replaced under a waiting stub: the bridge started again
// on the new one (as its service manager does) does not know the step,
// and the stub gives up at once instead of waiting on its heartbeat.
TEST_F(BridgeTest, AStubWhoseDirectoryWasReplacedGivesUpOnTheNewBridge) {
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  stub().request(*n, "SLEEP 60");
  ASSERT_TRUE(eventually([&] { return recorded("PID") != ""; }, 10s));
  std::thread replace([&] {
    std::this_thread::sleep_for(1s);
    fs::rename(bridgeDir(), bridgeDir().string() + ".away");
    ::mkdir(bridgeDir().c_str(), 0700);
    const Finished f = bridge().wait(10s);
    EXPECT_TRUE(f.exited && f.status == 1) << f;
    startBridge();
  });
  const Answer a = stub().await(*n);
  replace.join();
  EXPECT_TRUE(a.lost) << a;
  EXPECT_LT(a.seconds, 8.0) << a;
  const std::string pid = recorded("PID");
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + pid.substr(0, pid.size() - 1)); }, 10s));
  EXPECT_EQ(recorded("DONE"), "");
  std::error_code ignored;
  fs::remove_all(bridgeDir().string() + ".away", ignored);
}

// SIGHUP reads the configuration again for the next step; one that does
// not parse leaves the bridge as it was, serving.
TEST_F(BridgeTest, SighupReadsTheConfigurationAgain) {
  startBridge();
  writeConfig("cells = /srv/elsewhere\n");
  bridge().signal(SIGHUP);
  ASSERT_TRUE(eventually([&] { return journal().find("configuration read again") != std::string::npos; }, 10s)) << journal();
  EXPECT_NE(stub().step("ENV").output.find("VELDRA_CELLS=/srv/elsewhere\r\n"), std::string::npos);
  writeFile(configFile(), "directory = " + bridgeDir().string() + "\nport = 8080\n");
  bridge().signal(SIGHUP);
  ASSERT_TRUE(eventually([&] { return journal().find("<3>the configuration was not read again") != std::string::npos; }, 10s))
      << journal();
  EXPECT_TRUE(bridge().running());
  EXPECT_EQ(stub().step("EXIT 8").status, 8);
}

// Where standard error is not the journal, a line says the program's name
// and no priority.
TEST_F(BridgeTest, OutsideTheJournalALineStartsWithTheProgramsName) {
  Launch l;
  l.argv = {VELDRA_BRIDGE, configFile()};
  l.stderrFile = journalFile();
  Process bridge(l);
  ASSERT_TRUE(eventually([&] { return journal().find("serving") != std::string::npos; }, 20s));
  bridge.signal(SIGTERM);
  bridge.wait(20s);
  std::istringstream lines(journal());
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("veldra-bridge: ", 0), 0u) << line;
  EXPECT_NE(journal().find("veldra-bridge: serving " + bridgeDir().string() + " (drives C: "), std::string::npos) << journal();
}

// A request the bridge's user may not read (another user's, mode 0600) is
// refused naming the permission, and never run.
TEST_F(BridgeTest, ARequestItsUserMayNotReadIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: a bridge of another user needs root";
  const process::NodeUser node = process::nodeUser("veldra-node1");
  for (const fs::path& p : {bridgeDir(), drive()}) ASSERT_EQ(::chown(p.c_str(), node.uid, node.gid), 0);
  fs::permissions(bridgeDir().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
  writeFile(journalFile(), "");
  Launch plain;
  plain.argv = {VELDRA_BRIDGE, configFile()};
  Launch l = process::as(node, plain);
  l.stderrFile = journalFile();
  Process bridge(l);
  ASSERT_TRUE(eventually([&] { return journal().find("serving") != std::string::npos; }, 20s)) << journal();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  writeFile(stub().file(*n, "RQT"), "C:\\\r\nEXIT 3\r\n");
  fs::permissions(stub().file(*n, "RQT"), fs::perms::owner_read | fs::perms::owner_write);
  fs::rename(stub().file(*n, "RQT"), stub().file(*n, "REQ"));
  const Answer a = stub().await(*n);
  EXPECT_EQ(a.status, 255) << a;
  EXPECT_EQ(a.reason, "Request refused -- it cannot be read: Permission denied") << a;
  EXPECT_EQ(recorded("RAN"), "");
}

// The disk of the bridge directory fills: a step claimed before keeps its
// own status (its space was taken at the claim), a request met by a full
// disk is refused with the reason, and a bridge that cannot write even a
// refusal stops. Each failure is in the journal.
class FullDiskTest : public BridgeTest {
 protected:
  bool mountSmall() {
    if (::geteuid() != 0) return false;
    const std::string options = "size=64k,mode=0700,uid=" + std::to_string(::geteuid());
    return ::mount("tmpfs", bridgeDir().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  // Fills the filesystem with one file, up to the last page it can take.
  void fill() {
    std::ofstream filler(bridgeDir() / "FILLER", std::ios::binary | std::ios::app);
    const std::string page(4096, 'f');
    for (int i = 0; i < 64 && filler.write(page.data(), page.size()) && filler.flush(); ++i) {
    }
  }
};

TEST_F(FullDiskTest, AStepClaimedBeforeTheDiskFilledKeepsItsOwnStatus) {
  if (!mountSmall()) GTEST_SKIP() << "SKIPPED: a small tmpfs needs root";
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  stub().request(*n, "SPEW 32 2");
  ASSERT_TRUE(eventually([&] { return recorded("RAN") != ""; }, 10s));
  fill();
  const Answer a = stub().await(*n);
  EXPECT_TRUE(a.answered) << a;
  EXPECT_EQ(a.status, 3) << a;
  // Its own reserved answer, not the request's space in its place.
  EXPECT_EQ(journal().find("answered in the request's own file"), std::string::npos) << journal();
  EXPECT_NE(journal().find("<4>" + said(*n) + "the output is cut here"),
            std::string::npos)
      << journal();
}

TEST_F(FullDiskTest, ARequestMetByAFullDiskIsRefusedWithTheReason) {
  if (!mountSmall()) GTEST_SKIP() << "SKIPPED: a small tmpfs needs root";
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  // The request's own page is the last the disk has.
  bridge().signal(SIGSTOP);
  stub().request(*n, "EXIT 1");
  fill();
  bridge().signal(SIGCONT);
  const Answer a = stub().await(*n);
  EXPECT_EQ(a.status, 255) << a;
  EXPECT_EQ(a.reason, "Service refused -- the bridge directory is full") << a;
  EXPECT_EQ(recorded("RAN"), "");
  EXPECT_NE(journal().find("<3>exchange "), std::string::npos) << journal();
  EXPECT_TRUE(bridge().running());
}

TEST_F(FullDiskTest, ABridgeThatCannotWriteEvenARefusalStops) {
  if (!mountSmall()) GTEST_SKIP() << "SKIPPED: a small tmpfs needs root";
  startBridge();
  const auto n = stub().takeNumber();
  ASSERT_TRUE(n);
  bridge().signal(SIGSTOP);
  fill();
  // A request with no space of its own: a FIFO.
  ASSERT_EQ(::mkfifo(stub().file(*n, "REQ").c_str(), 0600), 0);
  bridge().signal(SIGCONT);
  const Finished f = bridge().wait(20s);
  EXPECT_TRUE(f.exited && f.status == 1) << f;
  EXPECT_NE(journal().find("no answer can be written"), std::string::npos) << journal();
}

}  // namespace
}  // namespace veldra::bridge::testing
