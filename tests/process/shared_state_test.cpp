// The cells store and the event log among nodes of several users and a
// hostile neighbour: links planted by another user are not followed.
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
constexpr const char* kNodeGroup = "veldra-nodes";

void expectExit(const Finished& f, int status, std::string_view who) {
  EXPECT_TRUE(f.exited && f.status == status) << who << ": " << f << ", expected exit status " << status;
}

// A node user of this machine, in the nodes' group. Made when missing and
// kept: test runs at the same time make the same users.
struct NodeUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

NodeUser nodeUser(const std::string& name) {
  Launch make;
  make.argv = {"/usr/bin/flock", "/run/veldra-test-users.lock", "/bin/sh", "-c",
               "getent group " + std::string(kNodeGroup) + " >/dev/null || groupadd " + kNodeGroup + "; " +
                   "getent passwd " + name + " >/dev/null || useradd --system --no-create-home --shell " +
                   "/usr/sbin/nologin -G " + kNodeGroup + " " + name + "; " + "usermod -a -G " + kNodeGroup +
                   " " + name};
  const Finished f = runToEnd(make, 60s);
  EXPECT_TRUE(f.exited && f.status == 0) << "making user " << name << ": " << f;
  const passwd* pw = ::getpwnam(name.c_str());
  if (pw == nullptr) {
    ADD_FAILURE() << "no user " << name;
    return {name, 65534, 65534};
  }
  return {name, pw->pw_uid, pw->pw_gid};
}

void own(const fs::path& p, const NodeUser& u) {
  if (::lchown(p.c_str(), u.uid, u.gid) != 0) ADD_FAILURE() << "lchown " << p << ": " << std::strerror(errno);
}

void makeDirectory(const fs::path& p, mode_t mode) {
  fs::create_directories(p);
  ::chmod(p.c_str(), mode);
}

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
    if (c.followed) {
      expectExit(f, 0, c.name);
      const std::string got = readFile(s.target);
      EXPECT_NE(got.find(std::string("Node 1 - ") + kNodeDown), std::string::npos) << c.name << ": " << got;
      EXPECT_EQ(readCells(store).count, 5u) << c.name;
    } else {
      expectExit(f, 255, c.name);
      EXPECT_NE(output("out").find("STOP -- event log"), std::string::npos) << c.name << ": " << output("out");
      EXPECT_EQ(readFile(s.rootFile), kRootBytes) << c.name;
      EXPECT_FALSE(fs::exists(s.nothing)) << c.name << ": a file was made through a dangling link";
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

  writeCells(cells(), {0, 0});
  expectExit(runWithOutput(nodeAt("1", via, cells(), {}), "log.out"), 255, "node-down");
  EXPECT_NE(output("log.out").find("STOP -- event log"), std::string::npos) << output("log.out");
  EXPECT_TRUE(fs::is_empty(dir() / "root-only")) << "nothing is made in root's directory";
  EXPECT_EQ(readCells(cells()), (Cells{0, 0}));
}

}  // namespace
}  // namespace veldra::process
