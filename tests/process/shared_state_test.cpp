// The cells store and the event log among nodes of several users and a
// hostile neighbour: links planted by another user are not followed, a
// store another user owns in a sticky directory is refused with a report,
// nodes of two users share a night through a group directory, and a store
// that is deleted, truncated or cannot be grown, or a log write that fails
// part-way, ends as the program says, never by a signal.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNodeDown = "Node Down Counter Updated";
void own(const fs::path& p, const NodeUser& u) {
  if (::lchown(p.c_str(), u.uid, u.gid) != 0) ADD_FAILURE() << "lchown " << p << ": " << std::strerror(errno);
}

void makeDirectory(const fs::path& p, mode_t mode) {
  fs::create_directories(p);
  ::chmod(p.c_str(), mode);
}

// Whether this process may make a mount namespace of its own and mount in it.
bool mayMount() {
  Launch probe;
  probe.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs veldra-probe /mnt"};
  const Finished f = runToEnd(probe, 30s);
  return f.exited && f.status == 0;
}

// A private /dev/shm: a mount namespace of its own with a small tmpfs on
// /dev/shm, kept by a process that sleeps in it. Runs enter it with
// nsenter; the test reaches its files through /proc/<pid>/root.
class PrivateShm {
 public:
  explicit PrivateShm(const std::string& size) : holder_(holder(size)) {
    ready_ = eventually(
        [&] { return readFile("/proc/" + std::to_string(holder_.pid()) + "/mountinfo").find("veldra-shm") !=
                     std::string::npos; },
        10s);
  }
  bool ready() const { return ready_; }
  fs::path dir() const { return "/proc/" + std::to_string(holder_.pid()) + "/root/dev/shm"; }
  fs::path store() const { return dir() / "veldra-cells"; }
  // The run inside, on the machine's default store.
  Launch inside(Launch l) const {
    std::vector<std::string> argv = {"/usr/bin/nsenter", "-t", std::to_string(holder_.pid()), "-m", "--"};
    argv.insert(argv.end(), l.argv.begin(), l.argv.end());
    l.argv = std::move(argv);
    l.env.erase("VELDRA_CELLS");
    return l;
  }

 private:
  static Launch holder(const std::string& size) {
    Launch l;
    l.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
              "mount -t tmpfs -o size=" + size + ",mode=1777 veldra-shm /dev/shm && exec sleep 3600"};
    return l;
  }
  Process holder_;
  bool ready_ = false;
};

// Runs as root beside other users. The program is copied where every
// user can reach it, and the test's directory opened to them.
class SharedStateTest : public ProcessTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: nodes of other users and a private /dev/shm need root";
    ::chmod(dir().c_str(), 0755);
    makeDirectory(dir() / "bin", 0755);
    fs::copy_file(kVeldra, program());
    ::chmod(program().c_str(), 0755);
    other_ = nodeUser("veldra-node2");
  }
  fs::path program() const { return dir() / "bin" / "veldra"; }
  Launch copied(Launch l) const {
    l.argv[0] = program().string();
    return l;
  }
  // veldra PCBOARD <board> LOG <log> <words>, cells in `cells`.
  Launch nodeAt(std::string_view n, const fs::path& log, const fs::path& store, std::vector<std::string> words) {
    std::vector<std::string> all = {"PCBOARD", board(n).string(), "LOG", log.string()};
    all.insert(all.end(), words.begin(), words.end());
    Launch l = copied(veldra(all));
    l.env["VELDRA_CELLS"] = store.string();
    return l;
  }
  Finished runWithOutput(Launch l, const std::string& name) {
    l.stdoutFile = dir() / name;
    return runToEnd(l, 30s);
  }
  std::string output(const std::string& name) const { return withoutAttributes(readFile(dir() / name)); }

  NodeUser other_;
};

// --- Links ---------------------------------------------------------------------

enum class Owner { Root, Other };
enum class Target { RootFile, OtherFile, Nothing };

struct LinkCase {
  const char* name;
  Owner linkOwner;
  Target target;
  bool followed;
};

const LinkCase kLinkCases[] = {
    {"another user's link to root's file", Owner::Other, Target::RootFile, false},
    {"another user's link to nothing", Owner::Other, Target::Nothing, false},
    {"another user's link to that user's own file", Owner::Other, Target::OtherFile, true},
    {"root's link to root's file", Owner::Root, Target::RootFile, true},
    {"root's link to the other user's file", Owner::Root, Target::OtherFile, true},
    {"root's link to nothing", Owner::Root, Target::Nothing, false},
};

// A world-writable sticky directory (as a shared LOG directory may be)
// holding `name` as a link of the case, and the files it may point to.
struct LinkScene {
  fs::path where, link, rootFile, otherFile, nothing;
  fs::path target;
};

LinkScene plant(const fs::path& base, const LinkCase& c, const NodeUser& other, const std::string& name,
                const std::string& rootBytes, const std::string& otherBytes) {
  LinkScene s;
  s.where = base / "shared";
  makeDirectory(s.where, 01777);
  makeDirectory(base / "private", 0755);
  s.rootFile = base / "private" / "root-file";
  writeFile(s.rootFile, rootBytes);
  s.otherFile = s.where / "other-file";
  writeFile(s.otherFile, otherBytes);
  ::chmod(s.otherFile.c_str(), 0666);
  own(s.otherFile, other);
  s.nothing = base / "private" / "nothing";
  s.target = c.target == Target::RootFile ? s.rootFile : c.target == Target::OtherFile ? s.otherFile : s.nothing;
  s.link = s.where / name;
  fs::create_symlink(s.target, s.link);
  if (c.linkOwner == Owner::Other) own(s.link, other);
  return s;
}

TEST_F(SharedStateTest, TheLogIsWrittenThroughALinkOnlyWhereItsOwnerMayLeadThere) {
  const std::string kRootBytes = "#!/bin/sh\necho root's script\n";
  int i = 0;
  for (const LinkCase& c : kLinkCases) {
    const fs::path base = dir() / ("log" + std::to_string(++i));
    const LinkScene s = plant(base, c, other_, "TAVRIKON.LOG", kRootBytes, "");
    const fs::path store = base / "cells";
    writeCells(store, {0, 4});

    const Finished f = runWithOutput(nodeAt("1", s.where, store, {}), "out");
    // The directory is sticky and world-writable: the other user's entries
    // there, their link or their file, are never taken, whatever the link
    // rule would allow.
    if (c.followed && c.linkOwner == Owner::Root && c.target != Target::OtherFile) {
      expectExit(f, 0, c.name);
      const std::string got = readFile(s.target);
      EXPECT_NE(got.find(std::string("Node 1 - ") + kNodeDown), std::string::npos) << c.name << ": " << got;
      EXPECT_EQ(readCells(store).count, 5u) << c.name;
    } else {
      expectExit(f, 255, c.name);
      EXPECT_NE(output("out").find("STOP -- event log"), std::string::npos) << c.name << ": " << output("out");
      EXPECT_EQ(readFile(s.rootFile), kRootBytes) << c.name;
      EXPECT_FALSE(fs::exists(s.nothing)) << c.name << ": a file was made through a dangling link";
      EXPECT_EQ(readFile(s.otherFile), "") << c.name;
      EXPECT_EQ(readCells(store).count, 4u) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(s.link)) << c.name;
  }
}

TEST_F(SharedStateTest, TheCellsStoreIsOpenedThroughALinkOnlyWhereItsOwnerMayLeadThere) {
  const std::string kRootBytes = "\x07\x08root's own bytes";
  int i = 0;
  for (const LinkCase& c : kLinkCases) {
    const fs::path base = dir() / ("cells" + std::to_string(++i));
    const LinkScene s = plant(base, c, other_, "cells", kRootBytes, std::string("\0\0", 2));
    // The directory the store is finally in is not sticky, so that only
    // the link decides.
    ::chmod(s.where.c_str(), 0777);

    Launch set = copied(veldra({"SET", "90", "91"}));
    set.env["VELDRA_CELLS"] = s.link.string();
    const Finished f = runWithOutput(set, "out");
    if (c.followed) {
      expectExit(f, 0, c.name);
      EXPECT_EQ(readFile(s.target).substr(0, 2), "\x5a\x5b") << c.name;
    } else {
      expectExit(f, 255, c.name);
      EXPECT_NE(output("out").find("Coordination cells " + s.link.string()), std::string::npos)
          << c.name << ": " << output("out");
      EXPECT_EQ(readFile(s.rootFile), kRootBytes) << c.name;
      EXPECT_FALSE(fs::exists(s.nothing)) << c.name << ": a store was made through a dangling link";
    }
  }
}

TEST_F(SharedStateTest, ADirectoryLinkOfAnotherUserOnTheWayIsNotFollowed) {
  // LOG and VELDRA_CELLS name a directory in a sticky one, which another
  // user replaced by a link to a directory of root's.
  makeDirectory(dir() / "tmp", 01777);
  makeDirectory(dir() / "root-only", 0755);
  fs::create_symlink(dir() / "root-only", dir() / "tmp" / "bbs");
  own(dir() / "tmp" / "bbs", other_);

  const fs::path via = dir() / "tmp" / "bbs";
  Launch set = copied(veldra({"SET", "1", "1"}));
  set.env["VELDRA_CELLS"] = (via / "cells").string();
  expectExit(runWithOutput(set, "set.out"), 255, "SET");
  EXPECT_NE(output("set.out").find("Coordination cells " + (via / "cells").string()), std::string::npos)
      << output("set.out");

  // Another user's entry in a sticky world-writable directory is not there
  // for the names: the LOG directory is missing.
  writeCells(cells(), {0, 0});
  expectExit(runWithOutput(nodeAt("1", via, cells(), {}), "log.out"), 16, "node-down");
  EXPECT_NE(output("log.out").find("Invalid File Path Specified"), std::string::npos) << output("log.out");
  EXPECT_TRUE(fs::is_empty(dir() / "root-only")) << "nothing is made in root's directory";
  EXPECT_EQ(readCells(cells()), (Cells{0, 0}));
}

// --- Stores in sticky directories ------------------------------------------------

TEST_F(SharedStateTest, InAStickyDirectoryOnlyTheRunningUsersOrRootsStoreIsUsed) {
  struct Case {
    const char* name;
    bool ownerIsOther;
    bool runAsOther;
    bool used;
  };
  const Case cases[] = {
      {"root's store, root's run", false, false, true},
      {"another user's store, root's run", true, false, false},
      {"that user's store, that user's run", true, true, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    const fs::path tmp = dir() / ("sticky" + std::to_string(++i));
    makeDirectory(tmp, 01777);
    const fs::path store = tmp / "veldra-cells";
    writeCells(store, {0, 7});
    ::chmod(store.c_str(), 0666);
    if (c.ownerIsOther) own(store, other_);

    Launch set = copied(veldra({"SET", "255", "1"}));
    set.env["VELDRA_CELLS"] = store.string();
    if (c.runAsOther) set = as(other_, set);
    const Finished f = runWithOutput(set, "out");
    if (c.used) {
      expectExit(f, 0, c.name);
      EXPECT_EQ(readCells(store), (Cells{255, 1})) << c.name;
    } else {
      expectExit(f, 255, c.name);
      const std::string report = output("out");
      EXPECT_NE(report.find("Coordination cells " + store.string()), std::string::npos) << c.name << ": " << report;
      EXPECT_NE(report.find("veldra-node2"), std::string::npos) << c.name << ": names the owner: " << report;
      EXPECT_NE(report.find("VELDRA_CELLS"), std::string::npos) << c.name << ": says how to share: " << report;
      EXPECT_EQ(readCells(store), (Cells{0, 7})) << c.name;
    }
  }
}

TEST_F(SharedStateTest, AStorePlantedInDevShmByAnotherUserStopsRootsWait) {
  if (!mayMount()) GTEST_SKIP() << "SKIPPED: this machine lets no mount namespace mount a tmpfs";
  PrivateShm shm("1m");
  ASSERT_TRUE(shm.ready());
  writeCells(shm.store(), {0, 0});
  ::chmod(shm.store().c_str(), 0666);
  own(shm.store(), other_);

  const Finished f = runWithOutput(shm.inside(copied(node("2", {"WAIT", "1"}))), "out");
  expectExit(f, 255, "WAIT");
  const std::string report = output("out");
  EXPECT_NE(report.find("Coordination cells /dev/shm/veldra-cells"), std::string::npos) << report;
  EXPECT_NE(report.find("VELDRA_CELLS"), std::string::npos) << report;
  EXPECT_EQ(log(), "") << "the store is checked before the node-down line";
}

// A store this user may not open: the report says whose it is and what
// the user may do, as the owner rule of a sticky directory does for root.
TEST_F(SharedStateTest, AStoreThisUserMayNotOpenIsExplainedWhoeverRuns) {
  const NodeUser third = nodeUser("veldra-node3");
  struct Case {
    const char* name;
    mode_t dirMode;
    bool storeMade;  // by veldra-node2, mode 0644
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"another user's store, read-only to others", 0755, true,
       {"Permission denied", "owned by veldra-node2 (group ", "mode 0644)", "this user (veldra-node3)",
        "setgid directory", "umask 002", "runs as veldra-node2"}},
      {"another user's store in a sticky world-writable directory", 01777, true,
       {"Permission denied", "owned by veldra-node2, neither this user nor root", "sticky", "umask 002"}},
      {"no store, in a directory this user may not write", 0755, false,
       {"Permission denied", "this user (veldra-node3) may not make it in ", "owned by veldra-node2 (group ",
        "mode 0755)", "umask 002"}},
      {"a directory on the way this user may not search", 0700, true,
       {"Permission denied", "this user (veldra-node3) may not search a directory on the way", "umask 002"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    const fs::path where = dir() / ("refused" + std::to_string(++i));
    makeDirectory(where, c.dirMode);
    own(where, other_);
    const fs::path store = where / "veldra-cells";
    if (c.storeMade) {
      writeCells(store, {0, 7});
      ::chmod(store.c_str(), 0644);
      own(store, other_);
    }
    Launch show = as(third, copied(veldra({"DISPLAY"})));
    show.env["VELDRA_CELLS"] = store.string();
    const Finished f = runWithOutput(show, "out");
    expectExit(f, 255, c.name);
    const std::string report = output("out");
    EXPECT_NE(report.find("Coordination cells " + store.string() + ": "), std::string::npos) << c.name << ": " << report;
    for (const std::string& piece : c.told)
      EXPECT_NE(report.find(piece), std::string::npos) << c.name << ": lacks \"" << piece << "\": " << report;
    if (c.storeMade) {
      EXPECT_EQ(readCells(store), (Cells{0, 7})) << c.name;
    }
  }
}

// --- Two users, one night ---------------------------------------------------------

TEST_F(SharedStateTest, NodesOfTwoUsersShareANightThroughASetgidGroupDirectory) {
  const NodeUser third = nodeUser("veldra-node3");
  // What the sysop sets up once: the BBS directory, group-owned by the
  // nodes' group and setgid, so that what a node makes there is the group's.
  const fs::path bbs = dir() / "bbs";
  makeDirectory(bbs, 0755);
  ASSERT_EQ(::chown(bbs.c_str(), 0, nodeGroup()), 0);
  ::chmod(bbs.c_str(), 02775);
  auto run = [&](const NodeUser& u, std::string_view n, std::vector<std::string> words) {
    return as(u, nodeAt(n, bbs, bbs / "cells", std::move(words)), "002");
  };

  Process second(run(third, "3", {"WAIT", "1"}));
  Process main(run(other_, "2", {"EVENT", "1", "2"}));
  expectExit(main.wait(30s), 0, "EVENT as veldra-node2");
  ASSERT_TRUE(eventually([&] { return readFile(bbs / "TAVRIKON.LOG").find("Waiting for Event Completion") !=
                                      std::string::npos; }, 20s))
      << readFile(bbs / "TAVRIKON.LOG");
  expectExit(runToEnd(run(other_, "2", {"END"}), 30s), 0, "END as veldra-node2");
  expectExit(second.wait(30s), 0, "WAIT as veldra-node3");

  const std::vector<LogLine> lines = logLines(readFile(bbs / "TAVRIKON.LOG"));
  EXPECT_EQ(messagesOf(lines, "Node 3").back(), "Event Completion Detected");
  EXPECT_EQ(messagesOf(lines, "Node 2").back(), "Event Ended");
  EXPECT_EQ(readCells(bbs / "cells"), (Cells{0, 0}));
  for (const char* name : {"TAVRIKON.LOG", "cells"}) {
    struct stat st{};
    ASSERT_EQ(::stat((bbs / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_gid, nodeGroup()) << name;
    EXPECT_EQ(st.st_mode & 0777, 0664u) << name;
  }
}

// --- A store that goes away, shrinks or cannot grow ------------------------------

TEST_F(SharedStateTest, AStoreDeletedUnderAWaitIsFollowedToTheOneThatReplacesIt) {
  if (!mayMount()) GTEST_SKIP() << "SKIPPED: this machine lets no mount namespace mount a tmpfs";
  PrivateShm shm("1m");
  ASSERT_TRUE(shm.ready());
  expectExit(runToEnd(shm.inside(copied(veldra({"SET", "255", "1"}))), 30s), 0, "SET");
  Launch waiting = shm.inside(copied(node("2", {"WAIT", "1"})));
  waiting.stdoutFile = dir() / "wait.out";
  Process wait(waiting);
  auto polls = [&] { return occurrences(readFile(dir() / "wait.out"), "Waiting for Event Completion"); };
  ASSERT_TRUE(eventually([&] { return polls() >= 1; }, 20s));

  // As systemd-logind's RemoveIPC does: the name goes, the waiting node
  // keeps what it has open and makes nothing anew.
  ASSERT_TRUE(fs::remove(shm.store()));
  const std::size_t removedAt = polls();
  ASSERT_TRUE(eventually([&] { return polls() >= removedAt + 2; }, 20s));
  EXPECT_TRUE(wait.running());
  EXPECT_FALSE(fs::exists(shm.store())) << "a poll made a store";

  expectExit(runToEnd(shm.inside(copied(node("1", {"END"}))), 30s), 0, "END");
  const std::size_t endedAt = polls();
  expectExit(wait.wait(30s), 0, "WAIT");
  EXPECT_LE(polls() - endedAt, 1u) << "polls between the END and its detection";
}

TEST_F(SharedStateTest, AStoreTruncatedUnderAWaitIsTheFatalStopNotASignal) {
  if (!mayMount()) GTEST_SKIP() << "SKIPPED: this machine lets no mount namespace mount a tmpfs";
  PrivateShm shm("1m");
  ASSERT_TRUE(shm.ready());
  expectExit(runToEnd(shm.inside(copied(veldra({"SET", "255", "1"}))), 30s), 0, "SET");
  Launch waiting = shm.inside(copied(node("2", {"WAIT", "1"})));
  waiting.stdoutFile = dir() / "wait.out";
  Process wait(waiting);
  ASSERT_TRUE(eventually([&] { return occurrences(readFile(dir() / "wait.out"), "Waiting for Event Completion") >= 1; },
                         20s));
  fs::resize_file(shm.store(), 0);

  const Finished f = wait.wait(30s);
  expectExit(f, 255, "WAIT");
  EXPECT_NE(output("wait.out").find("Coordination cells /dev/shm/veldra-cells"), std::string::npos)
      << output("wait.out");
}

TEST_F(SharedStateTest, AFullDevShmIsTheFatalStopBeforeAnythingIsLogged) {
  if (!mayMount()) GTEST_SKIP() << "SKIPPED: this machine lets no mount namespace mount a tmpfs";
  PrivateShm shm("64k");
  ASSERT_TRUE(shm.ready());
  {
    // Fill it to the last byte.
    const int fd = ::open((shm.dir() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const Finished f = runWithOutput(shm.inside(copied(node("1", {"EVENT", "1", "1"}))), "out");
  expectExit(f, 255, "EVENT");
  EXPECT_NE(output("out").find("Coordination cells /dev/shm/veldra-cells: No space left on device"),
            std::string::npos)
      << output("out");
  EXPECT_EQ(log(), "") << "no line without its count";
}

// --- A log write that fails part-way ----------------------------------------------

TEST_F(SharedStateTest, ALogLineCutShortByAFileSizeLimitIsTakenBackWhole) {
  // A log long enough that the limit leaves room for the console output,
  // which goes to a file too.
  std::string earlier;
  for (int i = 0; i < 100; ++i) earlier += "12-23-2026 23:59:59 Node 9 - Event Ended\r\n";
  writeFile(logFile(), earlier);
  writeCells(cells(), {0, 3});
  expectExit(runToEnd(copied(node("1", {})), 30s), 0, "first node-down");
  const std::string before = log();

  // Room for a part of the next line only.
  Launch limited = copied(node("2", {}));
  limited.argv.insert(limited.argv.begin(), {"/usr/bin/prlimit", "--fsize=" + std::to_string(before.size() + 20)});
  const Finished f = runWithOutput(limited, "out");
  expectExit(f, 255, "node-down past the limit");
  EXPECT_NE(output("out").find("STOP -- event log"), std::string::npos) << output("out");
  EXPECT_EQ(log(), before) << "the part of the line that was written is taken back";
  EXPECT_EQ(readCells(cells()).count, 4u) << "and no count goes with it";

  expectExit(runToEnd(copied(node("3", {})), 30s), 0, "next node-down");
  const std::vector<LogLine> lines = logLines(log());
  ASSERT_EQ(lines.size(), 102u) << log();
  EXPECT_EQ(lines.back().label, "Node 3");
  EXPECT_EQ(readCells(cells()).count, 5u);
}

}  // namespace
}  // namespace veldra::process
