// veldra-rotate-log as the sysop runs it: what it leaves of the logs, what
// it refuses, and that root running it in the nodes' group directory
// changes nothing but the logs, whatever a group member puts there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRotateLog = VELDRA_ROTATE_LOG;

Launch rotateLog(std::vector<std::string> args, const fs::path& err) {
  Launch l;
  l.argv = {kRotateLog};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.stderrFile = err;
  return l;
}

// The names of a directory with their bytes; a link as "-> target", a
// compressed log by its uncompressed bytes.
std::map<std::string, std::string> contentsOf(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      found[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (name.ends_with(".gz")) {
      Launch unzip;
      unzip.argv = {"/bin/gzip", "-dc", e.path().string()};
      unzip.stdoutFile = dir.parent_path() / "unzipped";
      const Finished f = runToEnd(unzip, 60s);
      EXPECT_TRUE(f.exited && f.status == 0) << "gzip -dc " << name << ": " << f;
      found[name] = "gz:" + readFile(*unzip.stdoutFile);
    } else if (e.is_regular_file()) {
      found[name] = readFile(e.path());
    } else {
      found[name] = "(not a file)";
    }
  }
  return found;
}

struct Mode {
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const Mode&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Mode& m) {
  return os << m.owner << ":" << m.group << " " << std::oct << m.mode << std::dec;
}
Mode modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << p << ": " << std::strerror(errno);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

class RotateLogTest : public ProcessTest {
 protected:
  fs::path logs() const { return dir() / "logs"; }
  fs::path err() const { return dir() / "err"; }
  // The logs' directory as the nodes' group directory (root's, setgid,
  // the group's to write) with root's log of the group, mode 0660.
  void asGroupDirectory(gid_t group) {
    ASSERT_EQ(::chown(logs().c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(logs().c_str(), 02775), 0);
    ASSERT_EQ(::chown((logs() / "TAVRIKON.LOG").c_str(), 0, group), 0);
    ASSERT_EQ(::chmod((logs() / "TAVRIKON.LOG").c_str(), 0660), 0);
    ::chmod(dir().c_str(), 0755);
  }
  // The logs' directory holding `files`, name and bytes; a .gz one holds
  // its bytes compressed.
  void lay(const std::map<std::string, std::string>& files) {
    fs::create_directories(logs());
    for (const auto& [name, bytes] : files) {
      if (!name.ends_with(".gz")) {
        writeFile(logs() / name, bytes);
        continue;
      }
      writeFile(dir() / "plain", bytes);
      Launch zip;
      zip.argv = {"/bin/gzip", "-c", (dir() / "plain").string()};
      zip.stdoutFile = logs() / name;
      expectExit(runToEnd(zip, 60s), 0, "gzip -c");
    }
  }
};

// --- What a rotation leaves ----------------------------------------------------

struct RotationCase {
  const char* name;
  std::vector<std::string> options;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
  friend void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }
};

class RotationResultTest : public RotateLogTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationResultTest, LeavesTheLogsNumbered) {
  const RotationCase& c = GetParam();
  lay(c.before);
  std::vector<std::string> args = c.options;
  args.push_back((logs() / "TAVRIKON.LOG").string());
  const Finished f = runToEnd(rotateLog(args, err()), 60s);
  expectExit(f, 0, "veldra-rotate-log");
  EXPECT_EQ(readFile(err()), "");
  EXPECT_EQ(contentsOf(logs()), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, RotationResultTest,
    ::testing::Values(
        RotationCase{"First", {}, {{"TAVRIKON.LOG", "night 1\r\n"}},
                     {{"TAVRIKON.LOG", ""}, {"TAVRIKON.LOG.1", "night 1\r\n"}}},
        RotationCase{"OneUpAndTheLastGoes",
                     {"-k", "3"},
                     {{"TAVRIKON.LOG", "4"}, {"TAVRIKON.LOG.1", "3"}, {"TAVRIKON.LOG.2", "2"}, {"TAVRIKON.LOG.3", "1"},
                      {"TAVRIKON.LOG.9", "kept by hand"}},
                     {{"TAVRIKON.LOG", ""}, {"TAVRIKON.LOG.1", "4"}, {"TAVRIKON.LOG.2", "3"}, {"TAVRIKON.LOG.3", "2"},
                      {"TAVRIKON.LOG.9", "kept by hand"}}},
        // LOG.1 stays plain for veldractl; the one before it is compressed.
        RotationCase{"CompressedButTheNewest",
                     {"-z", "-k", "4"},
                     {{"TAVRIKON.LOG", "3"}, {"TAVRIKON.LOG.1", "2"}, {"TAVRIKON.LOG.2.gz", "1"}},
                     {{"TAVRIKON.LOG", ""}, {"TAVRIKON.LOG.1", "3"}, {"TAVRIKON.LOG.2.gz", "gz:2"},
                      {"TAVRIKON.LOG.3.gz", "gz:1"}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The new log and a compressed one keep what the nodes need of the old:
// owner, group and mode; a compressed log its times too.
TEST_F(RotateLogTest, NewFilesKeepOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: another user's log needs root to make";
  const auto group = testGroup("veldrabbs");
  const auto node = testUser("veldranode", "veldrabbs");
  ASSERT_TRUE(group && node);
  lay({{"TAVRIKON.LOG", "this week"}, {"TAVRIKON.LOG.1", "last week"}});
  for (const char* name : {"TAVRIKON.LOG", "TAVRIKON.LOG.1"}) {
    ASSERT_EQ(::chown((logs() / name).c_str(), node->uid, *group), 0);
    ASSERT_EQ(::chmod((logs() / name).c_str(), 0640), 0);
  }
  const timespec lastWeek[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (logs() / "TAVRIKON.LOG.1").c_str(), lastWeek, 0), 0);

  expectExit(runToEnd(rotateLog({"-z", (logs() / "TAVRIKON.LOG").string()}, err()), 60s), 0, "veldra-rotate-log");
  const Mode nodes{node->uid, *group, 0640};
  EXPECT_EQ(modeOf(logs() / "TAVRIKON.LOG"), nodes);
  EXPECT_EQ(modeOf(logs() / "TAVRIKON.LOG.1"), nodes);
  EXPECT_EQ(modeOf(logs() / "TAVRIKON.LOG.2.gz"), nodes);
  struct stat st {};
  ASSERT_EQ(::stat((logs() / "TAVRIKON.LOG.2.gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
}

// --- What it refuses -----------------------------------------------------------

// Nothing is rotated, nothing made, nothing changed, and the reason is said.
struct RefusalCase {
  const char* name;
  std::function<void(const fs::path& logs)> lay;
  std::vector<std::string> options;
  const char* said;  // what standard error holds, LOGS for the logs' directory
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class RefusalTest : public RotateLogTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ChangesNothing) {
  const RefusalCase& c = GetParam();
  fs::create_directories(logs());
  writeFile(dir() / "elsewhere", "not a log");
  c.lay(logs());
  const auto before = contentsOf(logs());
  std::vector<std::string> args = c.options;
  args.push_back((logs() / "TAVRIKON.LOG").string());
  const Finished f = runToEnd(rotateLog(args, err()), 60s);
  expectExit(f, 1, "veldra-rotate-log");
  std::string said = c.said;
  said.replace(said.find("LOGS"), 4, logs().string());
  EXPECT_EQ(readFile(err()), "veldra-rotate-log: " + said + "\n");
  EXPECT_EQ(contentsOf(logs()), before);
  EXPECT_EQ(readFile(dir() / "elsewhere"), "not a log");
}

INSTANTIATE_TEST_SUITE_P(
    Logs, RefusalTest,
    ::testing::Values(
        RefusalCase{"Missing", [](const fs::path&) {}, {}, "open LOGS/TAVRIKON.LOG: No such file or directory"},
        RefusalCase{"ALink",
                    [](const fs::path& logs) { fs::create_symlink(logs.parent_path() / "elsewhere", logs / "TAVRIKON.LOG"); },
                    {},
                    "LOGS/TAVRIKON.LOG: not a regular file"},
        RefusalCase{"AFifo", [](const fs::path& logs) { ::mkfifo((logs / "TAVRIKON.LOG").c_str(), 0600); }, {},
                    "LOGS/TAVRIKON.LOG: not a regular file"},
        RefusalCase{"ADirectory", [](const fs::path& logs) { fs::create_directory(logs / "TAVRIKON.LOG"); }, {},
                    "LOGS/TAVRIKON.LOG: not a regular file"},
        // A name of the numbered logs that cannot change: the rotation stops
        // before the first change, and the new log is not left behind.
        RefusalCase{"ANumberedNameStuck",
                    [](const fs::path& logs) {
                      writeFile(logs / "TAVRIKON.LOG", "now");
                      writeFile(logs / "TAVRIKON.LOG.1", "before");
                      fs::create_directories(logs / "TAVRIKON.LOG.2" / "inside");
                    },
                    {"-k", "2"},
                    "remove LOGS/TAVRIKON.LOG.2: Is a directory"}),
    [](const auto& test) { return std::string(test.param.name); });

// While a node (or anyone) holds the log's lock, the rotation waits for it,
// no longer than -w, and then gives up having changed nothing.
TEST_F(RotateLogTest, GivesUpOnALockHeldForTheWholeWait) {
  lay({{"TAVRIKON.LOG", "tonight"}});
  const int held = ::open((logs() / "TAVRIKON.LOG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Finished f = runToEnd(rotateLog({"-w", "1", (logs() / "TAVRIKON.LOG").string()}, err()), 60s);
  ::close(held);
  expectExit(f, 1, "veldra-rotate-log");
  EXPECT_GE(f.seconds, 0.9);
  EXPECT_EQ(readFile(err()), "veldra-rotate-log: " + (logs() / "TAVRIKON.LOG").string() + ": its lock was held for 1 s\n");
  EXPECT_EQ(contentsOf(logs()), (std::map<std::string, std::string>{{"TAVRIKON.LOG", "tonight"}}));
}

// A user who may write the directory but not give the log's owner: no
// rotation, for a new log the nodes could not write is none.
TEST_F(RotateLogTest, ANewLogThatCannotBeTheOldOnesIsNoRotation) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: a log of another user needs root to make";
  const auto group = testGroup("veldrabbs");
  const auto member = testUser("veldranode", "veldrabbs");
  ASSERT_TRUE(group && member);
  lay({{"TAVRIKON.LOG", "tonight"}});
  asGroupDirectory(*group);
  Launch l = rotateLog({(logs() / "TAVRIKON.LOG").string()}, err());
  l.argv.insert(l.argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(member->uid),
                                 "--regid=" + std::to_string(member->gid), "--init-groups", "--"});
  expectExit(runToEnd(l, 60s), 1, "veldra-rotate-log as a group member");
  EXPECT_EQ(readFile(err()), "veldra-rotate-log: cannot give the new file the owner, group and mode of " +
                                 (logs() / "TAVRIKON.LOG").string() + ": Operation not permitted\n");
  EXPECT_EQ(contentsOf(logs()), (std::map<std::string, std::string>{{"TAVRIKON.LOG", "tonight"}}));
}

// --- A group member against root's rotation ----------------------------------

// Root rotates the log in the nodes' group directory (2775) while a group
// member turns the new log's temporary name into a link to a root-only
// file, between the name's making and the owner and mode it is given: the
// moment the rotation is caught in, stopped, is where the shell script
// this program replaced gave that file the log's group and mode 0660.
// Nothing outside the logs may change, and a log whose name became the
// member's link is said to be so. Rounds go on until enough catch the
// rotation there, within a bound of rounds.
TEST_F(RotateLogTest, ALinkSwappedInForTheNewLogChangesNothingOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: root's rotation and a group member need root to make";
  const auto group = testGroup("veldrabbs");
  const auto member = testUser("veldranode", "veldrabbs");
  ASSERT_TRUE(group && member);
  const fs::path secret = dir() / "root-only";
  constexpr int kWanted = 3, kMostRounds = 200;
  const OneProcessor one;
  int caught = 0;
  for (int round = 0; round < kMostRounds && caught < kWanted; ++round) {
    fs::remove_all(logs());
    lay({{"TAVRIKON.LOG", "tonight"}});
    asGroupDirectory(*group);
    writeFile(secret, "root's");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, logs().c_str(), IN_CREATE), 0);
    Process rotation(rotateLog({(logs() / "TAVRIKON.LOG").string()}, err()));
    // The new log's name, as the rotation makes it: the rotation is
    // stopped right there, the watch's wake-up having taken its processor.
    std::string made;
    while (made.empty()) {
      pollfd p{watch, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 60000), 1) << "round " << round << ": the rotation made no new log";
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0 && std::string_view(e->name).starts_with(".TAVRIKON.LOG.new.")) made = e->name;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    ::kill(-rotation.pid(), SIGSTOP);
    ASSERT_TRUE(eventually([&] { return stopped(rotation.pid()) || !rotation.running(); }, 60s));
    ::close(watch);
    // Caught where the new file still has the mode it was made with.
    struct stat st {};
    if (::lstat((logs() / made).c_str(), &st) == 0 && (st.st_mode & 07777) == 0600) {
      ++caught;
      Launch swap;
      swap.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(member->uid),
                   "--regid=" + std::to_string(member->gid), "--init-groups", "--", "/bin/sh", "-c",
                   "ln -s \"$1\" \"$2.swap\" && mv -fT \"$2.swap\" \"$2\"", "swap", secret.string(),
                   (logs() / made).string()};
      expectExit(runToEnd(swap, 60s), 0, "the group member's swap");
      ASSERT_TRUE(fs::is_symlink(logs() / made));
    }
    ::kill(-rotation.pid(), SIGCONT);
    const Finished f = rotation.wait(60s);
    EXPECT_EQ(modeOf(secret), (Mode{0, 0, 0600})) << "round " << round << ": " << readFile(err());
    EXPECT_EQ(readFile(secret), "root's");
    if (fs::is_symlink(logs() / "TAVRIKON.LOG")) {
      expectExit(f, 1, "a rotation whose new log was swapped");
      EXPECT_EQ(readFile(err()), "veldra-rotate-log: " + (logs() / "TAVRIKON.LOG").string() +
                                     ": replaced by another file during the rotation; the old log is TAVRIKON.LOG.1\n");
    } else {
      expectExit(f, 0, "a rotation");
      EXPECT_EQ(modeOf(logs() / "TAVRIKON.LOG"), (Mode{0, *group, 0660}));
    }
    EXPECT_EQ(readFile(logs() / "TAVRIKON.LOG.1"), "tonight");
  }
  EXPECT_EQ(caught, kWanted) << "rounds caught between the new log's making and its mode";
}

}  // namespace
}  // namespace veldra::process
