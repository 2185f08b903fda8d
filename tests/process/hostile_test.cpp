// The built program in hostile and faulty surroundings: other users' files
// and links, kills during CHANGE, attributes that must survive a rewrite,
// damaged files, a stop and continue at the operator's terminal, a stalled
// standard output, very long command tails and very large directories;
// another user swapping names while a node walks them, twins in /tmp,
// FIFOs where files were, board files of two names and files beside the
// board file that are not the program's.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <random>

#include "common/board_file.h"
#include "common/file_keeping.h"
#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;
using veldra::testing::boardFile;

// Events every day: 01:00 is event 1, 04:30 follows it, whatever the day.
constexpr std::string_view kEveryDay = "01:00,1234567\r\n04:30,1234567\r\n";

using veldra::testing::acl;
using veldra::testing::Keeping;
using veldra::testing::keepingOf;
using veldra::testing::kNoId;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::vector<std::string> entriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An installation that other users can reach: a 0755 directory of its own
// with a copy of the program in it, and node directories below.
class SharedInstallTest : public ProcessTest {
 protected:
  SharedInstallTest() {
    std::string pattern = (fs::temp_directory_path() / "veldra-shared-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    shared_ = pattern;
    ::chmod(shared_.c_str(), 0755);
    fs::copy_file(kVeldra, program());
    ::chmod(program().c_str(), 0755);
  }
  ~SharedInstallTest() override {
    std::error_code ignored;
    fs::remove_all(shared_, ignored);
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make users";
  }

  fs::path shared() const { return shared_; }
  fs::path program() const { return shared_ / "veldra"; }

  // The program run as `who` (all of its groups), or as root.
  Launch as(std::optional<Account> who, std::vector<std::string> words) const {
    Launch l;
    if (who) {
      l.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(who->uid), "--regid=" + std::to_string(who->gid),
                "--init-groups", program().string()};
    } else {
      l.argv = {program().string()};
    }
    l.argv.insert(l.argv.end(), words.begin(), words.end());
    l.stdoutFile = dir() / "out";
    return l;
  }
  std::string out() const { return withoutAttributes(readFile(dir() / "out")); }

 private:
  fs::path shared_;
};

// --- 1. Links of another user --------------------------------------------------

// Root's CHANGE in a node directory of another user (not sticky, so the
// kernel's own link protections do not apply): a PCBOARD.DAT or a
// TAVRIKON.DAT that is that user's link to a root file is refused with the
// access error, and the root file stays as it was.
TEST_F(SharedInstallTest, ChangeRefusesAnotherUsersLinkToARootFile) {
  const auto other = testUser("veldranode");
  ASSERT_TRUE(other);
  const std::string crontab = boardFile(198, {{113, "01:00"}});
  const std::string schedule = "* * * * * root echo pwned,1234567\r\n01:00,1234567\r\n";
  const struct {
    const char* linked;  // the file that is the other user's link
  } cases[] = {{"PCBOARD.DAT"}, {"TAVRIKON.DAT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked);
    const fs::path node = shared() / "node";
    fs::remove_all(node);
    fs::create_directory(node);
    ASSERT_EQ(::chown(node.c_str(), other->uid, other->gid), 0);
    const fs::path rootFile = shared() / "root-file";
    writeFile(rootFile, std::string(c.linked) == "PCBOARD.DAT" ? crontab : std::string(schedule));
    ASSERT_EQ(::chmod(rootFile.c_str(), 0644), 0);
    for (const char* name : {"PCBOARD.DAT", "TAVRIKON.DAT"}) {
      const fs::path at = node / name;
      if (std::string(name) == c.linked) {
        fs::create_symlink(rootFile, at);
      } else {
        writeFile(at, std::string(name) == "PCBOARD.DAT" ? crontab : std::string(schedule));
      }
      ASSERT_EQ(::lchown(at.c_str(), other->uid, other->gid), 0);
    }
    const std::string before = readFile(rootFile);

    const Finished f = runToEnd(as(std::nullopt, {"CHANGE", node.string()}), 60s);
    EXPECT_TRUE(f.exited && f.status == 255) << f << "\n" << out();
    EXPECT_NE(out().find("\r\nPath/File access error"), std::string::npos) << out();
    EXPECT_EQ(readFile(rootFile), before);
    EXPECT_TRUE(fs::is_symlink(node / c.linked));
    EXPECT_EQ(entriesOf(node), (std::vector<std::string>{"PCBOARD.DAT", "TAVRIKON.DAT"}));
  }
}

// --- 2. Kills during the rewrite ---------------------------------------------

// 198 lines of 60000 bytes, line 113 the event time: a rewrite long enough
// for kills to land in it.
std::string largeBoard(const std::string& eventTime) {
  std::map<int, std::string> given;
  for (int k = 1; k <= 198; ++k) given[k] = std::string(60000, static_cast<char>('a' + k % 26));
  given[113] = eventTime;
  return boardFile(198, given);
}

class RewriteKillTest : public ProcessTest {
 protected:
  fs::path pcb() const { return dir() / "pcb"; }
  void install(const std::string& board) {
    fs::create_directories(pcb());
    writeFile(pcb() / "TAVRIKON.DAT", kEveryDay);
    writeFile(pcb() / "PCBOARD.DAT", board);
  }
  Launch change() const { return veldra({"CHANGE", pcb().string()}); }
  void expectOldOrNew(const std::string& when) {
    const std::string now = readFile(pcb() / "PCBOARD.DAT");
    EXPECT_TRUE(now == largeBoard("01:00") || now == largeBoard("04:30")) << when << ": a file of " << now.size()
                                                                           << " bytes";
  }
};

// Killed at random moments of the rewrite, by SIGKILL or, on a terminal, by
// an end signal: PCBOARD.DAT is always the old file or the new one, an end
// signal leaves nothing beside it, and the next run that completes clears
// whatever a kill -9 left.
TEST_F(RewriteKillTest, KillsDuringTheRewriteLeaveNoTemporaryFiles) {
  install(largeBoard("01:00"));
  writeFile(pcb() / ".PCBOARD.DAT.veldra-new.Kill9x", "left by a kill -9 of an earlier run");
  ::chmod((pcb() / ".PCBOARD.DAT.veldra-new.Kill9x").c_str(), 0600);
  const std::vector<std::string> installed = {"PCBOARD.DAT", "TAVRIKON.DAT"};
  std::mt19937 random(20261224);
  for (int round = 0; round < 24; ++round) {
    const int signo = round % 3 == 0 ? SIGKILL : round % 3 == 1 ? SIGTERM : SIGINT;
    const auto delay = Millis(std::uniform_int_distribution<int>(0, 120)(random));
    const std::string when = "round " + std::to_string(round) + ", " + strsignal(signo) + " after " +
                             std::to_string(delay.count()) + " ms";
    if (signo == SIGKILL) {
      Process run(change());
      std::this_thread::sleep_for(delay);
      run.signal(signo);
      run.wait(60s);
    } else {
      const std::vector<std::string> before = entriesOf(pcb());
      PtyProcess run(change());
      std::this_thread::sleep_for(delay);
      run.signal(signo);
      const Finished f = run.wait(60s);
      EXPECT_TRUE(f.exited || f.signal == signo) << when << ": " << f;
      for (const std::string& name : entriesOf(pcb()))
        EXPECT_TRUE(std::find(before.begin(), before.end(), name) != before.end()) << when << ": " << name << " left";
    }
    expectOldOrNew(when);
  }
  const Finished f = runToEnd(change(), 60s);
  EXPECT_TRUE(f.exited && (f.status == 1 || f.status == 2)) << f;
  expectOldOrNew("after a run that completed");
  EXPECT_EQ(entriesOf(pcb()), installed);
}

// 320 CHANGE runs at once on one PCBOARD.DAT: each reads a whole file,
// old or new, and ends with its current event; the file ends as one of
// the two, and nothing is left beside it.
TEST_F(RewriteKillTest, ConcurrentChangesEndInOneOfTheTwoStates) {
  const std::string first = boardFile(198, {{113, "01:00"}});
  const std::string second = boardFile(198, {{113, "04:30"}});
  install(first);
  std::vector<std::unique_ptr<Process>> runs;
  for (int i = 0; i < 320; ++i) runs.push_back(std::make_unique<Process>(change()));
  for (auto& run : runs) {
    const Finished f = run->wait(120s);
    EXPECT_TRUE(f.exited && (f.status == 1 || f.status == 2)) << f;
  }
  const std::string now = readFile(pcb() / "PCBOARD.DAT");
  EXPECT_TRUE(now == first || now == second) << now.size() << " bytes";
  EXPECT_EQ(entriesOf(pcb()), (std::vector<std::string>{"PCBOARD.DAT", "TAVRIKON.DAT"}));
}

// --- 3. Owner, group, mode and attributes ---------------------------------------

// Root's CHANGE gives the new PCBOARD.DAT the old one's owner, group, mode,
// ACL (its mask wider than its group entry) and extended attribute.
TEST_F(SharedInstallTest, ChangeKeepsOwnerGroupModeAclAndAttributes) {
  const auto group = testGroup("veldrabbs");
  const auto sysop = testUser("veldrasysop", "veldrabbs");
  ASSERT_TRUE(group && sysop);
  const fs::path pcb = shared() / "pcb";
  fs::create_directory(pcb);
  writeFile(pcb / "TAVRIKON.DAT", kEveryDay);
  const fs::path board = pcb / "PCBOARD.DAT";
  writeFile(board, boardFile(198, {{113, "01:00"}}));
  ASSERT_EQ(::chown(board.c_str(), sysop->uid, *group), 0);
  const std::string access = acl({{0x01, 6, kNoId}, {0x02, 6, sysop->uid + 1}, {0x04, 4, kNoId}, {0x10, 6, kNoId},
                                  {0x20, 4, kNoId}});
  ASSERT_EQ(::setxattr(board.c_str(), "system.posix_acl_access", access.data(), access.size(), 0), 0)
      << std::strerror(errno);
  ASSERT_EQ(::setxattr(board.c_str(), "user.origin", "pcbsetup", 8, 0), 0) << std::strerror(errno);
  const Keeping before = keepingOf(board);
  ASSERT_EQ(before.mode, 0664u) << "the ACL's mask is the group's bits";

  const Finished f = runToEnd(as(std::nullopt, {"CHANGE", pcb.string()}), 60s);
  EXPECT_TRUE(f.exited && f.status == 1) << f << "\n" << out();
  EXPECT_EQ(readFile(board), boardFile(198, {{113, "04:30"}}));
  EXPECT_EQ(keepingOf(board), before);
  EXPECT_EQ(entriesOf(pcb), (std::vector<std::string>{"PCBOARD.DAT", "TAVRIKON.DAT"}));
}

// A member of the file's group who may write it, but is not its owner,
// cannot give the new file its owner: CHANGE refuses with the access error
// and the file stays as it was, still its owner's.
TEST_F(SharedInstallTest, ChangeByAGroupMemberWhoIsNotTheOwnerIsRefused) {
  const auto group = testGroup("veldrabbs");
  const auto owner = testUser("veldrasysop", "veldrabbs");
  const auto member = testUser("veldranode", "veldrabbs");
  ASSERT_TRUE(group && owner && member);
  const fs::path pcb = shared() / "pcb";
  fs::create_directory(pcb);
  ASSERT_EQ(::chown(pcb.c_str(), owner->uid, *group), 0);
  ASSERT_EQ(::chmod(pcb.c_str(), 0775), 0);
  writeFile(pcb / "TAVRIKON.DAT", kEveryDay);
  const fs::path board = pcb / "PCBOARD.DAT";
  const std::string bytes = boardFile(198, {{113, "01:00"}});
  writeFile(board, bytes);
  ASSERT_EQ(::chown(board.c_str(), owner->uid, *group), 0);
  ASSERT_EQ(::chmod(board.c_str(), 0664), 0);
  const Keeping before = keepingOf(board);

  const Finished f = runToEnd(as(member, {"CHANGE", pcb.string()}), 60s);
  EXPECT_TRUE(f.exited && f.status == 255) << f << "\n" << out();
  EXPECT_NE(out().find("\r\nPath/File access error"), std::string::npos) << out();
  EXPECT_EQ(readFile(board), bytes);
  EXPECT_EQ(keepingOf(board), before);
  EXPECT_EQ(entriesOf(pcb), (std::vector<std::string>{"PCBOARD.DAT", "TAVRIKON.DAT"}));
}

// --- 4. Damaged and very large files -----------------------------------------------

// Memory stays bounded whatever the file: a PCBOARD.DAT of gigabytes
// without a line end (a sparse file of zero bytes) stops the run at once
// with the access error, while a file far past 198 items is read for the
// node label as usual. Outside the sanitizer the run has 1 GB of address
// space (the sanitizer reserves terabytes of it for itself).
TEST_F(ProcessTest, DamagedOrHugeBoardFileTakesBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 1048576; ";
#endif
  const struct {
    const char* what;
    std::vector<std::string> words;
    bool zeros;  // a 4 GiB file of zero bytes, else 5000 items
    int status;
    const char* report;  // begins the fatal stop's report line
  } cases[] = {
      {"CHANGE, 4 GiB of zero bytes", {"CHANGE"}, true, 255, "\r\nPath/File access error"},
      {"END, 4 GiB of zero bytes", {"PCBOARD"}, true, 255, "\r\nPath/File access error"},
      {"END, 5000 items", {"PCBOARD"}, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path pcb = dir() / "pcb";
    fs::remove_all(pcb);
    fs::create_directory(pcb);
    writeFile(pcb / "TAVRIKON.DAT", kEveryDay);
    const fs::path board = pcb / "PCBOARD.DAT";
    if (c.zeros) {
      writeFile(board, "");
      fs::resize_file(board, std::uintmax_t{4} << 30);
    } else {
      writeFile(board, boardFile(5000, {{91, "7"}}));
    }
    std::vector<std::string> words = c.words;
    words.push_back(pcb.string());
    if (words.front() == "PCBOARD") words.insert(words.end(), {"LOG", logDir().string(), "END"});
    Launch l = veldra({});
    l.argv = {"/bin/sh", "-c", limit + "exec \"$0\" \"$@\"", kVeldra};
    l.argv.insert(l.argv.end(), words.begin(), words.end());
    l.stdoutFile = dir() / "out";
    const Finished f = runToEnd(l, 60s);
    const std::string shown = withoutAttributes(readFile(dir() / "out"));
    EXPECT_TRUE(f.exited && f.status == c.status) << f << "\n" << shown;
    EXPECT_LT(f.cpuSeconds, 5.0) << "the file is read only as far as needed";
    if (*c.report != '\0') {
      EXPECT_NE(shown.find(c.report), std::string::npos) << shown;
    }
    EXPECT_EQ(fs::file_size(board), c.zeros ? std::uintmax_t{4} << 30 : boardFile(5000, {{91, "7"}}).size());
  }
}

// --- 5. Stop and continue at the operator's terminal ------------------------------

// SYSOP started from an interactive shell, stopped with Ctrl-Z and brought
// back with fg: the shell's mode is in place then, the key mode is taken
// again, and Ctrl+End typed after it is seen.
TEST_F(ProcessTest, SysopTakesKeyModeAgainAfterStopAndContinue) {
  const std::string command = std::string(kVeldra) + " PCBOARD " + board("1").string() + " LOG " + logDir().string() +
                        " SYSOP 1 5 1";
  Launch shell = veldra({});
  shell.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
  shell.env["PS1"] = "shell$ ";
  shell.env["VELDRA_CELLS"] = cells().string();
  PtyProcess tty(shell);
  ASSERT_TRUE(tty.drawUntil([](const std::string& d) { return d.find("shell$ ") != std::string::npos; }, 30s))
      << tty.drawn();
  tty.type(command + "\n");
  auto prompts = [](std::size_t n) {
    return [n](const std::string& d) { return occurrences(d, "Waiting for SYSOP: ") >= n; };
  };
  ASSERT_TRUE(tty.drawUntil(prompts(2), 60s)) << tty.drawn();
  tty.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(tty.drawUntil([](const std::string& d) { return occurrences(d, "shell$ ") >= 2; }, 30s))
      << tty.drawn();
  const std::size_t seen = occurrences(tty.drawn(), "Waiting for SYSOP: ");
  tty.type("fg\n");
  ASSERT_TRUE(tty.drawUntil(prompts(seen + 1), 60s)) << "no poll after fg:\n" << tty.drawn();
  tty.type("\x1b[1;5F");  // Ctrl+End: maintenance
  ASSERT_TRUE(tty.drawUntil([](const std::string& d) { return occurrences(d, "shell$ ") >= 3; }, 60s))
      << "Ctrl+End not seen:\n" << tty.drawn();
  tty.type("exit\n");
  tty.wait(30s);
  EXPECT_EQ(readCells(cells()), (Cells{255, 1}));
  const std::vector<std::string> messages = messagesOf(logLines(log()), "Node 1");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Sysop Maintenance Selected");
}

// --- 6. A stalled standard output ----------------------------------------------------

// Standard output a full pipe that nobody reads: the node still counts
// itself down, starts the event and ends, each text dropped within the
// bound.
TEST_F(ProcessTest, StalledStandardOutputDoesNotHoldTheNode) {
  const fs::path fifo = dir() / "stalled";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and filled, and never read.
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string block(4096, 'f');
  while (::write(held, block.data(), block.size()) > 0) {
  }
  Launch l = node("1", {"EVENT", "1", "1"});
  l.stdoutFile = fifo;
  const Finished f = runToEnd(l, 60s);
  ::close(held);
  EXPECT_TRUE(f.exited && f.status == 0) << f;
  EXPECT_LT(f.seconds, 20.0) << "each text waits at most the bound, the first one only";
  EXPECT_EQ(readCells(cells()), (Cells{255, 1}));
  EXPECT_EQ(messagesOf(logLines(log()), "Node 1"), (std::vector<std::string>{"Node Down Counter Updated",
                                                                             "Event Started"}));
}

// --- 7. A very long command tail --------------------------------------------------

// `words` repeated to `count` words, as arguments of at most 128 KiB.
std::vector<std::string> asArguments(const std::vector<std::string>& words, std::size_t count) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& w = words[i % words.size()];
    if (args.back().size() + w.size() + 1 > 128 * 1024) args.emplace_back();
    if (!args.back().empty()) args.back() += ' ';
    args.back() += w;
  }
  return args;
}

// The keyword loop is linear in the tail: four times the words take about
// four times the processor time (a quadratic loop takes sixteen), and the
// tail split over arguments reads as one.
TEST_F(ProcessTest, KeywordLoopTimeGrowsLinearlyWithTheTail) {
  const std::vector<std::string> words = {"SET", "1", "2", "LOG", ".", "DISPLAY", "PCBOARD", ".", "RESET"};
  double cpu[2] = {};
  const std::size_t counts[2] = {7282 * words.size(), 4 * 7282 * words.size()};
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = asArguments(words, counts[i]);
    args.push_back("SET");
    args.push_back(std::to_string(3 + i));
    args.push_back("7");
    Launch l = veldra(args);
    l.stdoutFile = dir() / "out";
    const Finished f = runToEnd(l, 300s);
    ASSERT_TRUE(f.exited && f.status == 0) << counts[i] << " words: " << f;
    cpu[i] = f.cpuSeconds;
    EXPECT_EQ(readCells(cells()), (Cells{3u + static_cast<unsigned>(i), 7})) << counts[i] << " words";
    EXPECT_EQ(occurrences(withoutAttributes(readFile(dir() / "out")), "Node Count is:"), 1u);
  }
  EXPECT_LT(cpu[1], 8 * cpu[0] + 0.2) << counts[0] << " words: " << cpu[0] << " s, " << counts[1]
                                      << " words: " << cpu[1] << " s";
}

// --- 8. A very large log directory --------------------------------------------------

// A node whose log (named in other letters, so found by a directory read)
// is held by another program retries the open 5000 times: in a directory
// of 20000 entries that costs about what it costs in an empty one, as the
// directory is read once for the run, not once per retry.
TEST_F(ProcessTest, LockRetriesInALargeLogDirectoryReadItOnce) {
  double cpu[2] = {};
  for (int big = 0; big < 2; ++big) {
    const fs::path logs = dir() / (big ? "biglog" : "smalllog");
    fs::create_directory(logs);
    if (big)
      for (int i = 0; i < 20000; ++i) writeFile(logs / ("n" + std::to_string(i)), "");
    writeFile(logs / "tavrikon.log", "");
    const int held = ::open((logs / "tavrikon.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Launch l = veldra({"PCBOARD", board("1").string(), "LOG", logs.string(), "EVENT", "1", "1"});
    const Finished f = runToEnd(l, 120s);
    ::close(held);
    EXPECT_TRUE(f.exited && f.status == 16) << (big ? "large" : "small") << " directory: " << f;
    cpu[big] = f.cpuSeconds;
  }
  EXPECT_LT(cpu[1], 3 * cpu[0] + 1.0) << "empty directory: " << cpu[0] << " s, 20000 entries: " << cpu[1] << " s";
}

// --- 9. Names swapped while a node walks them -----------------------------------

// Another user who exchanges two names of their own directory as fast as
// the machine lets them (renameat2 RENAME_EXCHANGE), until this goes. It
// is the attacker of the tests: it spins on purpose, and is killed at the
// end (or with the test process).
class Swapper {
 public:
  Swapper(const fs::path& a, const fs::path& b, std::optional<Account> who) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (who && (::setgroups(0, nullptr) != 0 || ::setresgid(who->gid, who->gid, who->gid) != 0 ||
                ::setresuid(who->uid, who->uid, who->uid) != 0))
      ::_exit(10);
    for (;;)
      if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) ::_exit(11);
  }
  ~Swapper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  // Still swapping: it stops only on a failed exchange.
  bool swapping() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

constexpr int kRaceRuns = 400;         // runs of the program per race, at most
constexpr auto kRaceTime = 90s;        // and at most this long
const std::string kRootBytes = boardFile(198, {{91, "root"}, {113, "01:00"}});

// Root runs a node while another user swaps a name on its way between
// their link to their own file (or directory) and their link to root's:
// the link rule, judged on the link the walk reads, never lets root's
// runs reach root's file through the other user's link. Today's main lost
// these within a few runs (see the note of this change for the counts).
TEST_F(SharedInstallTest, NamesSwappedByAnotherUserNeverLeadToRootsFiles) {
  const auto other = testUser("veldranode");
  ASSERT_TRUE(other);
  const fs::path node = shared() / "node";    // the other user's directory
  const fs::path mine = shared() / "root";    // root's: its board file and its directory
  const fs::path rootFile = mine / "root-file";
  const fs::path rootDir = mine / "root-dir";
  const fs::path board = shared() / "board";  // root's node, its board file its own
  const struct {
    const char* what;
    const char* swapped;  // the name in the other user's directory that leads on
    bool directory;       // the links lead to directories
    std::vector<std::string> words;
    bool cellsThere;      // VELDRA_CELLS names the swapped name
  } cases[] = {
      {"the event log", "TAVRIKON.LOG", false, {"PCBOARD", board.string(), "LOG", node.string(), "END"}, false},
      {"PCBOARD.DAT under CHANGE", "PCBOARD.DAT", false, {"CHANGE", node.string()}, false},
      {"the cells store under RESET", "cells", false, {"RESET"}, true},
      {"the LOG directory", "logs", true,
       {"PCBOARD", board.string(), "LOG", (node / "logs").string(), "END"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& d : {node, mine, board}) fs::remove_all(d);
    fs::create_directory(node);
    fs::create_directory(mine);
    fs::create_directory(board);
    writeFile(board / "PCBOARD.DAT", boardFile(120, {{91, "1"}}));
    writeFile(rootFile, kRootBytes);
    fs::create_directory(rootDir);
    ::chmod(rootFile.c_str(), 0644);
    // The other user's own things, which their links may lead to.
    writeFile(node / "TAVRIKON.DAT", kEveryDay);
    writeFile(node / "own", c.swapped == std::string("cells") ? std::string(2, '\0') : boardFile(198, {{113, "01:00"}}));
    fs::create_directory(node / "own-dir");
    const fs::path named = node / c.swapped, spare = node / "spare";
    fs::create_symlink(c.directory ? node / "own-dir" : node / "own", named);
    fs::create_symlink(c.directory ? rootDir : rootFile, spare);
    for (const fs::path& p : {node / "TAVRIKON.DAT", node / "own", node / "own-dir", named, spare, node})
      ASSERT_EQ(::lchown(p.c_str(), other->uid, other->gid), 0) << p;

    Launch run = as(std::nullopt, c.words);
    run.env["VELDRA_CELLS"] = c.cellsThere ? named.string() : (shared() / "cells").string();
    Swapper swapper(named, spare, other);
    const auto until = std::chrono::steady_clock::now() + kRaceTime;
    int runs = 0;
    bool lost = false;
    while (runs < kRaceRuns && std::chrono::steady_clock::now() < until && !lost) {
      ++runs;
      const Finished f = runToEnd(run, 60s);
      ASSERT_FALSE(f.timedOut) << "run " << runs << ": " << f;
      lost = readFile(rootFile) != kRootBytes || !fs::is_empty(rootDir);
    }
    EXPECT_TRUE(swapper.swapping());
    EXPECT_FALSE(lost) << "root's " << (c.directory ? "directory" : "file") << " reached after " << runs << " runs";
    std::cout << "[ race     ] " << c.what << ": " << (lost ? "lost after " : "held for ") << runs << " runs\n";
  }
}

// --- 10. Twins in /tmp -------------------------------------------------------------

// Root's nodes use a directory in /tmp; the command tail reaches the
// program upper-cased, and another user made that upper-case name there,
// with a board file and a schedule of their choice. The twin is never
// taken: root's own directory is found (in other letters), and where root
// has none the directory is missing, never the twin.
TEST_F(SharedInstallTest, AnotherUsersTwinInTmpIsNeverTaken) {
  const auto other = testUser("veldranode");
  ASSERT_TRUE(other);
  const std::string name = "veldra-twin-" + std::to_string(::getpid());
  const fs::path ours = fs::path("/tmp") / name, twin = fs::path("/tmp") / upper(name);
  struct Cleanup {
    std::vector<fs::path> paths;
    ~Cleanup() {
      std::error_code ignored;
      for (const auto& p : paths) fs::remove_all(p, ignored);
    }
  } cleanup{{ours, twin}};
  const struct {
    const char* what;
    bool oursThere;
    std::vector<std::string> words;  // after PCBOARD <node1> LOG <log>, or whole for CHANGE
    int status;
    const char* shown;  // in the output
  } cases[] = {
      {"END, root's directory there", true, {"END"}, 0, "Node 1 - Event Ended"},
      {"CHANGE, root's directory there", true, {}, 1, "Updated for Next Event"},
      {"END, only the twin there", false, {"END"}, 16, "Invalid File Path Specified"},
      {"CHANGE, only the twin there", false, {}, 16, "Invalid File Path Specified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ours);
    fs::remove_all(twin);
    // The twin, all of it the other user's.
    fs::create_directories(twin / "NODE1");
    fs::create_directories(twin / "LOG");
    writeFile(twin / "NODE1" / "PCBOARD.DAT", boardFile(198, {{91, "HIJACKED"}, {113, "01:00"}}));
    writeFile(twin / "NODE1" / "TAVRIKON.DAT", "01:00,1234567\r\n09:00,1234567\r\n11:00,1234567\r\n");
    for (const auto& e : fs::recursive_directory_iterator(twin))
      ASSERT_EQ(::lchown(e.path().c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(::lchown(twin.c_str(), other->uid, other->gid), 0);
    const std::string twinBoard = readFile(twin / "NODE1" / "PCBOARD.DAT");
    if (c.oursThere) {
      fs::create_directories(ours / "node1");
      fs::create_directories(ours / "log");
      writeFile(ours / "node1" / "PCBOARD.DAT", boardFile(198, {{91, "1"}, {113, "01:00"}}));
      writeFile(ours / "node1" / "TAVRIKON.DAT", kEveryDay);
    }
    std::vector<std::string> words = {"CHANGE", (ours / "node1").string()};
    if (!c.words.empty()) {
      words = {"PCBOARD", (ours / "node1").string(), "LOG", (ours / "log").string()};
      words.insert(words.end(), c.words.begin(), c.words.end());
    }
    Launch run = as(std::nullopt, words);
    run.env["VELDRA_CELLS"] = (shared() / "cells").string();
    const Finished f = runToEnd(run, 60s);
    EXPECT_TRUE(f.exited && f.status == c.status) << f << "\n" << out();
    EXPECT_NE(out().find(c.shown), std::string::npos) << out();
    EXPECT_EQ(out().find("HIJACKED"), std::string::npos) << out();
    EXPECT_EQ(readFile(twin / "NODE1" / "PCBOARD.DAT"), twinBoard);
    EXPECT_EQ(entriesOf(twin / "LOG"), std::vector<std::string>{}) << "no log made in the twin";
    EXPECT_EQ(entriesOf(twin / "NODE1"), (std::vector<std::string>{"PCBOARD.DAT", "TAVRIKON.DAT"}));
  }
}

// --- 11. FIFOs where files were ------------------------------------------------------

// A FIFO in place of the event log, or swapped in for PCBOARD.DAT between
// the probe and the open, never holds a node: each run ends at once, the
// log refused (the access error, which stops the run at the log), the
// board file as missing.
TEST_F(ProcessTest, AFifoInPlaceOfAFileNeverHoldsANode) {
  // The log a FIFO from the start: today's open waits for ever on it.
  ASSERT_EQ(::mkfifo(logFile().c_str(), 0666), 0);
  Launch l = node("1", {"END"});
  l.stdoutFile = dir() / "out";
  Finished f = runToEnd(l, 30s);
  EXPECT_FALSE(f.timedOut) << "the log's open waited on the FIFO";
  EXPECT_TRUE(f.exited && f.status == 255) << f << "\n" << withoutAttributes(readFile(dir() / "out"));
  EXPECT_NE(withoutAttributes(readFile(dir() / "out")).find("STOP -- event log"), std::string::npos)
      << withoutAttributes(readFile(dir() / "out"));
  fs::remove(logFile());

  // PCBOARD.DAT swapped with a FIFO as fast as can be: a run meets a file,
  // no file or the FIFO, and ends whichever it met.
  const fs::path pcb = board("1") / "PCBOARD.DAT", fifo = board("1") / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  Swapper swapper(pcb, fifo, std::nullopt);
  const auto until = std::chrono::steady_clock::now() + kRaceTime;
  int runs = 0;
  for (; runs < 200 && std::chrono::steady_clock::now() < until; ++runs) {
    l = node("1", {"END"});
    l.stdoutFile = dir() / "out";
    f = runToEnd(l, 10s);
    ASSERT_FALSE(f.timedOut) << "run " << runs + 1 << " waited on the FIFO";
    const std::string shown = withoutAttributes(readFile(dir() / "out"));
    EXPECT_TRUE(f.exited && (f.status == 0 || f.status == 16 || f.status == 255)) << f << "\n" << shown;
    if (f.status == 255) {
      EXPECT_NE(shown.find("File not found"), std::string::npos) << shown;
    }
  }
  EXPECT_TRUE(swapper.swapping());
  std::cout << "[ race     ] PCBOARD.DAT swapped with a FIFO: " << runs << " runs, none waited\n";
}

// --- 12. A board file of two names ------------------------------------------------------

// PCBOARD.DAT with a second hard link: CHANGE stops with the access error
// and leaves both names on the one file as it was.
TEST_F(ProcessTest, ChangeRefusesABoardFileOfTwoNames) {
  const fs::path pcb = dir() / "pcb";
  fs::create_directory(pcb);
  writeFile(pcb / "TAVRIKON.DAT", kEveryDay);
  const std::string bytes = boardFile(198, {{113, "01:00"}});
  writeFile(pcb / "PCBOARD.DAT", bytes);
  ASSERT_EQ(::link((pcb / "PCBOARD.DAT").c_str(), (pcb / "PCBOARD.BAK").c_str()), 0);
  Launch l = veldra({"CHANGE", pcb.string()});
  l.stdoutFile = dir() / "out";
  const Finished f = runToEnd(l, 60s);
  const std::string shown = withoutAttributes(readFile(dir() / "out"));
  EXPECT_TRUE(f.exited && f.status == 255) << f << "\n" << shown;
  EXPECT_NE(shown.find("\r\nPath/File access error"), std::string::npos) << shown;
  EXPECT_EQ(readFile(pcb / "PCBOARD.DAT"), bytes);
  EXPECT_EQ(fs::hard_link_count(pcb / "PCBOARD.DAT"), 2u);
  EXPECT_TRUE(fs::equivalent(pcb / "PCBOARD.DAT", pcb / "PCBOARD.BAK"));
  EXPECT_EQ(entriesOf(pcb), (std::vector<std::string>{"PCBOARD.BAK", "PCBOARD.DAT", "TAVRIKON.DAT"}));
}

// --- 13. Files beside the board file ---------------------------------------------------------

// In a group directory of the nodes, root's CHANGE leaves every file beside
// PCBOARD.DAT that is not an abandoned temporary file of its own: backups,
// rsync's temporaries, another user's notes (all of the shape today's main
// removed), and one of its own shape that another user holds.
TEST_F(SharedInstallTest, ChangeRemovesNoFileThatIsNotItsOwn) {
  const auto group = testGroup("veldrabbs");
  const auto member = testUser("veldranode", "veldrabbs");
  ASSERT_TRUE(group && member);
  const fs::path pcb = shared() / "pcb";
  fs::create_directory(pcb);
  ASSERT_EQ(::chown(pcb.c_str(), 0, *group), 0);
  ASSERT_EQ(::chmod(pcb.c_str(), 02775), 0);
  writeFile(pcb / "TAVRIKON.DAT", kEveryDay);
  writeFile(pcb / "PCBOARD.DAT", boardFile(198, {{113, "01:00"}}));
  const struct {
    const char* name;
    bool members;  // the group member's
    bool cleared;
  } files[] = {
      {".PCBOARD.DAT.backup", false, false},
      {".PCBOARD.DAT.orig01", false, false},
      {".PCBOARD.DAT.a1B2c3", false, false},  // rsync's shape
      {".PCBOARD.DAT.notes1", true, false},
      {".PCBOARD.DAT.veldra-new.Theirs", true, false},
      {".PCBOARD.DAT.veldra-new.Kill9x", false, true},  // root's own, left by a kill -9
  };
  std::vector<std::string> stays = {"PCBOARD.DAT", "TAVRIKON.DAT"};
  for (const auto& file : files) {
    writeFile(pcb / file.name, file.name);
    ASSERT_EQ(::chmod((pcb / file.name).c_str(), 0600), 0);
    if (file.members) {
      ASSERT_EQ(::chown((pcb / file.name).c_str(), member->uid, *group), 0);
    }
    if (!file.cleared) stays.push_back(file.name);
  }
  std::sort(stays.begin(), stays.end());
  const Finished f = runToEnd(as(std::nullopt, {"CHANGE", pcb.string()}), 60s);
  EXPECT_TRUE(f.exited && f.status == 1) << f << "\n" << out();
  EXPECT_EQ(readFile(pcb / "PCBOARD.DAT"), boardFile(198, {{113, "04:30"}}));
  EXPECT_EQ(entriesOf(pcb), stays);
  for (const auto& file : files) {
    if (!file.cleared) {
      EXPECT_EQ(readFile(pcb / file.name), file.name);
    }
  }
}

}  // namespace
}  // namespace veldra::process
