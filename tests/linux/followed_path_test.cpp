// Paths opened with their links followed by the rule, in a temporary
// directory: which links lead on, which are refused, and that nothing is
// made through a dangling link.
#include "linux/followed_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace veldra::posix {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kStranger = 54321;  // owns nothing but what a case gives it

// Gives each case its own temporary directory, with helpers that make files and links in it, for
// another owner where asked.
class FollowedPathTest : public ::testing::Test {
 protected:
  FollowedPathTest() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/veldra-followed-XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  ~FollowedPathTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }
  // A file holds its own name as given, so its contents show which file an open reached.
  void file(const std::string& name, uid_t owner = ::geteuid()) {
    std::ofstream(at(name)) << name;
    chownTo(name, owner);
  }
  // The text of `to` is stored as it stands; a relative one is resolved from the directory that
  // holds the link.
  void link(const std::string& name, const std::string& to, uid_t owner = ::geteuid()) {
    fs::create_symlink(to, at(name));
    chownTo(name, owner);
  }
  void chownTo(const std::string& name, uid_t owner) {
    if (owner != ::geteuid()) {
      // lchown changes the link itself where chown would change its target. The group of -1 leaves
      // the group alone.
      ASSERT_EQ(::lchown(at(name).c_str(), owner, static_cast<gid_t>(-1)), 0) << name;
    }
  }
  std::string contents(const Followed& f) {
    char buffer[64];
    const ssize_t n = ::pread(f.fd.get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  fs::path dir_;
};

TEST_F(FollowedPathTest, OwnLinksAndChainsLeadToTheFile) {
  file("target");
  fs::create_directory(at("sub"));
  link("direct", "target");
  link("absolute", at("target").string());
  link("chain", "direct");
  link("subdir", "sub");
  // The ".." comes after a link to a directory: subdir leads to sub, whose parent is the temporary
  // directory again.
  link("up", "subdir/../target");
  for (const std::string& path :
       {at("target").string(), at("direct").string(), at("absolute").string(), at("chain").string(),
        at("up").string(), (at("sub") / ".." / "target").string(), (at("subdir") / ".." / "target").string()}) {
    Followed f = openFollowed(path, O_RDONLY);
    ASSERT_TRUE(f.ok()) << path << ": " << std::strerror(f.error);
    EXPECT_EQ(contents(f), "target") << path;
    // The name reported is that of the file at the end of the chain, not of the link that was
    // asked for.
    EXPECT_EQ(f.end.name, "target") << path;
    f.fd.reset();
  }
}

TEST_F(FollowedPathTest, ARelativePathStartsAtTheCurrentDirectory) {
  file("here");
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  Followed f = openFollowed("here", O_RDONLY);
  // The current directory belongs to the whole process, so it is put back before the first
  // assertion that could leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(f.ok()) << std::strerror(f.error);
  EXPECT_EQ(contents(f), "here");
  f.fd.reset();
}

TEST_F(FollowedPathTest, MissingEntriesAndTheirMaking) {
  file("plain");
  link("dangling", "nowhere");
  link("loop1", "loop2");
  link("loop2", "loop1");
  struct Case {
    const char* name;
    std::string path;
    int flags;
    int error;
    Refusal refusal;
    bool directoryFound;
  };
  // The same dangling link gives plain ENOENT when read but is refused with EACCES when O_CREAT is
  // set, since creating would make a file where the link points.
  const Case cases[] = {
      {"a missing file", at("missing"), O_RDONLY, ENOENT, Refusal::None, true},
      {"a missing directory", (at("nodir") / "file").string(), O_RDWR | O_CREAT, ENOENT, Refusal::None, false},
      {"a dangling link on the way", (at("dangling") / "x").string(), O_RDWR | O_CREAT, ENOENT, Refusal::None, false},
      {"a file as a directory", (at("plain") / "x").string(), O_RDONLY, ENOTDIR, Refusal::None, false},
      {"a dangling link read", at("dangling"), O_RDONLY, ENOENT, Refusal::None, true},
      {"a dangling link to create through", at("dangling"), O_RDWR | O_CREAT, EACCES, Refusal::DanglingLink, true},
      {"a loop of links", at("loop1"), O_RDONLY, ELOOP, Refusal::None, false},
  };
  for (const Case& c : cases) {
    Followed f = openFollowed(c.path, c.flags, 0666);
    EXPECT_FALSE(f.ok()) << c.name;
    EXPECT_EQ(f.error, c.error) << c.name << ": " << std::strerror(f.error);
    EXPECT_EQ(f.refusal, c.refusal) << c.name;
    // directoryFound is compared only for a missing entry; its value in the other rows is not
    // checked.
    if (c.error == ENOENT) {
      EXPECT_EQ(f.directoryFound, c.directoryFound) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(at("nowhere"))) << "made through a dangling link";

  // The mask must take effect on creation: 0666 without the bits of 027 is 0640. It is restored
  // before the assertions because it holds for the whole process.
  const mode_t old = ::umask(027);
  Followed made = openFollowed(at("new").string(), O_RDWR | O_CREAT, 0666);
  ::umask(old);
  ASSERT_TRUE(made.ok()) << std::strerror(made.error);
  EXPECT_TRUE(made.created);
  EXPECT_EQ(made.st.st_mode & 0777, 0640u);
  made.fd.reset();
  // The same flags on a file that now exists must open it and report that nothing was created.
  Followed again = openFollowed(at("new").string(), O_RDWR | O_CREAT, 0666);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.created);
  again.fd.reset();
}

TEST_F(FollowedPathTest, AnotherUsersLinkLeadsOnlyToThatUsersOwnFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: links of another owner need root to make";
  file("mine");
  file("strangers", kStranger);
  fs::create_directory(at("mydir"));
  file("mydir/inner");
  link("to-mine", "mine", kStranger);
  link("to-theirs", "strangers", kStranger);
  link("to-dir", "mydir", kStranger);
  link("via-theirs", "to-mine", kStranger);
  // This link passes the rule itself, but the next one in the chain is the stranger's, so each
  // link has to be judged and not just the first.
  link("mine-to-their-link", "to-mine");
  link("root-to-theirs", "strangers");
  struct Case {
    const char* name;
    std::string path;
    bool followed;
  };
  const Case cases[] = {
      {"their link to my file", at("to-mine"), false},
      {"their link to their file", at("to-theirs"), true},
      {"their link to my directory, on the way", (at("to-dir") / "inner").string(), false},
      {"my link to their link to my file", at("mine-to-their-link"), false},
      {"my link to their file", at("root-to-theirs"), true},
  };
  for (const Case& c : cases) {
    Followed f = openFollowed(c.path, O_RDWR | O_CREAT, 0666);
    EXPECT_EQ(f.ok(), c.followed) << c.name << ": " << std::strerror(f.error);
    if (!c.followed) {
      EXPECT_EQ(f.refusal, Refusal::LinkOwner) << c.name;
      EXPECT_EQ(f.error, EACCES) << c.name;
    }
    if (f.ok()) f.fd.reset();
  }
  // "mine" is four bytes long, so the refused opens neither emptied nor extended it.
  EXPECT_EQ(fs::file_size(at("mine")), 4u);
}

// The user the rule judges by is the process's, asked once: a child that
// becomes another user after fork is judged as that user.
TEST_F(FollowedPathTest, AChildThatBecomesAnotherUserIsJudgedAsThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: becoming another user needs root";
  // mkdtemp makes the directory with mode 0700, which would keep the stranger out before any link
  // was judged.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // the stranger reaches it
  file("mine");
  link("to-mine", "mine", kStranger);
  // Asking before the fork matters: an identity remembered from this call would be root's and
  // would show as a wrong answer in the child.
  ASSERT_EQ(openFollowed(at("to-mine"), O_RDONLY).refusal, Refusal::LinkOwner) << "root is not the link's owner";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    // The group changes first, since after setuid the process may no longer change it. Exit code
    // 10 means this step failed, 11 that the open or its contents were wrong.
    if (::setgid(kStranger) != 0 || ::setuid(kStranger) != 0) ::_exit(10);
    Followed f = openFollowed(at("to-mine"), O_RDONLY);  // now its own link
    ::_exit(f.ok() && contents(f) == "mine" ? 0 : 11);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, such as the alarm that ends a hang, fails here as well as one with
  // a nonzero code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace veldra::posix
