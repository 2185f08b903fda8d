// The Linux host's cells store in a temporary directory: which stores it
// takes, what it does when the store is deleted, replaced or cut short
// under it, and the fresh reads a network filesystem needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "linux/linux_host.h"
#include "linux/shared_filesystem.h"

namespace veldra {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kStranger = 54321;  // a user that owns nothing else

// A failed cells call as the fatal stop reports it.
template <class T>
std::string report(const ErrorOr<T>& r) {
  return r.ok() ? "" : "Coordination cells " + r.error().name() + ": " + r.error().reason();
}

class LinuxCellsTest : public ::testing::Test {
 protected:
  LinuxCellsTest() {
    char name[] = "/tmp/veldra-store-XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  ~LinuxCellsTest() override {
    ::unsetenv("VELDRA_CELLS");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path use(const std::string& name) {
    const fs::path store = dir_ / name;
    ::setenv("VELDRA_CELLS", store.c_str(), 1);
    return store;
  }
  static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(LinuxCellsTest, InAStickyDirectoryOnlyAStoreOfThisUserOrRootIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: a store of another owner needs root to make";
  struct Case {
    const char* name;
    mode_t directory;
    uid_t owner;
    bool taken;
  };
  const Case cases[] = {
      {"a stranger's store in a sticky directory", 01777, kStranger, false},
      {"root's store in a sticky directory", 01777, 0, true},
      {"a stranger's store in a directory without the sticky bit", 0777, kStranger, true},
      {"a stranger's store in a sticky directory only its owner writes", 01755, kStranger, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path sub = dir_ / std::to_string(++n);
    fs::create_directory(sub);
    ::chmod(sub.c_str(), c.directory);
    const fs::path store = use(std::to_string(n) + "/cells");
    write(store, std::string("\x05\x06", 2));
    ASSERT_EQ(::chown(store.c_str(), c.owner, 0), 0);
    LinuxHost host;
    // A reader is held to the same rule, with the same reason.
    const ErrorOr<CellsReading> peeked = host.peekCells();
    const ErrorOr<void> opened = host.openCells();
    EXPECT_EQ(opened.ok(), c.taken) << c.name << ": " << report(opened);
    EXPECT_EQ(peeked.ok(), c.taken) << c.name << ": " << report(peeked);
    if (c.taken) {
      EXPECT_EQ(host.loadCell(1).value(), 6) << c.name;
      EXPECT_EQ(peeked->count, 6) << c.name;
    } else {
      const std::string reason = opened.error().reason();
      EXPECT_NE(reason.find("owned by uid 54321"), std::string::npos) << reason;
      EXPECT_NE(reason.find(sub.string()), std::string::npos) << reason;
      EXPECT_NE(reason.find("VELDRA_CELLS"), std::string::npos) << reason;
      EXPECT_TRUE(opened.error().refusedByRule()) << c.name;
      EXPECT_EQ(report(peeked), report(opened)) << c.name;
      EXPECT_FALSE(host.storeCell(0, 1).ok()) << c.name;
      EXPECT_EQ(contents(store), std::string("\x05\x06", 2)) << c.name;
    }
  }
}

TEST_F(LinuxCellsTest, AStoreMustBeARegularFile) {
  const fs::path fifo = use("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  LinuxHost host;
  EXPECT_EQ(report(host.openCells()), "Coordination cells " + fifo.string() + ": not a regular file");
  EXPECT_EQ(report(host.peekCells()), "Coordination cells " + fifo.string() + ": not a regular file");
}

// The reader's way in: read-only, so a store this user may read but not
// write is read; nothing is made, grown or written; a missing store is
// ENOENT, and a dangling link is refused as the nodes refuse it.
TEST_F(LinuxCellsTest, AReaderOpensTheStoreReadOnlyAndMakesNothing) {
  LinuxHost host;
  const fs::path missing = use("missing");
  const ErrorOr<CellsReading> none = host.peekCells();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().errnum(), ENOENT);
  EXPECT_FALSE(fs::exists(missing));

  const fs::path dangling = use("dangling");
  fs::create_symlink(dir_ / "nowhere", dangling);
  const ErrorOr<CellsReading> through = host.peekCells();
  ASSERT_FALSE(through.ok());
  EXPECT_TRUE(through.error().refusedByRule());
  EXPECT_EQ(report(through), report(host.openCells()));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  const fs::path store = use("readonly");
  write(store, std::string("\xff\x03", 2));
  ::chmod(store.c_str(), 0444);
  const ErrorOr<CellsReading> read = host.peekCells();
  ASSERT_TRUE(read.ok()) << report(read);
  EXPECT_EQ(read->store, store.string());
  EXPECT_EQ(read->flag, 0xff);
  EXPECT_EQ(read->count, 3);

  const fs::path shortStore = use("short");
  write(shortStore, "\x01");
  EXPECT_EQ(report(host.peekCells()), "Coordination cells " + shortStore.string() + ": short: 1 of its 2 bytes");
  EXPECT_EQ(contents(shortStore), "\x01");
}

TEST_F(LinuxCellsTest, AReplacedStoreIsFollowedAndADeletedOneKeptWithoutMakingANewOne) {
  const fs::path store = use("cells");
  LinuxHost host;
  ASSERT_TRUE(host.openCells().ok());
  ASSERT_TRUE(host.storeCell(0, 7).ok());

  // Deleted: the open store stays, and none is made in its place.
  fs::remove(store);
  ASSERT_TRUE(host.openCells().ok());
  EXPECT_EQ(host.loadCell(0).value(), 7);
  EXPECT_FALSE(fs::exists(store));

  // Another store under the name: taken at the next open.
  write(dir_ / "new", std::string("\x01\x02", 2));
  fs::rename(dir_ / "new", store);
  ASSERT_TRUE(host.openCells().ok());
  EXPECT_EQ(host.loadCell(0).value(), 1);
  EXPECT_EQ(host.loadCell(1).value(), 2);
  ASSERT_TRUE(host.storeCell(1, 9).ok());
  EXPECT_EQ(contents(store), std::string("\x01\x09", 2));
}

// A directory on the way to an open store swapped by another user for a
// link of theirs. Where the link leads to the very store that is open, the
// node goes on with it: it is the store the rule took, and no other file
// can pass for it while it is open. Where it leads to another store, the
// rule is asked again and refuses the link, as a first open would.
TEST_F(LinuxCellsTest, AComponentSwappedByAnotherUserLeadsToNoOtherStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: a link of another owner needs root to make";
  const struct {
    const char* what;
    const char* linkTo;  // in dir_
    bool kept;
  } cases[] = {
      {"their link to the directory of the open store", "shared.old", true},
      {"their link to a directory of root's with another store", "other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory(dir_ / "shared");
    fs::create_directory(dir_ / "other");
    write(dir_ / "other" / "cells", std::string("\x33\x44", 2));
    const fs::path store = use("shared/cells");
    LinuxHost host;
    ASSERT_TRUE(host.openCells().ok());
    ASSERT_TRUE(host.storeCell(0, 7).ok());

    fs::rename(dir_ / "shared", dir_ / "shared.old");
    fs::create_directory_symlink(dir_ / c.linkTo, dir_ / "shared");
    ASSERT_EQ(::lchown((dir_ / "shared").c_str(), kStranger, kStranger), 0);
    const ErrorOr<void> again = host.openCells();
    if (c.kept) {
      ASSERT_TRUE(again.ok()) << report(again);
      EXPECT_EQ(host.loadCell(0).value(), 7);
      ASSERT_TRUE(host.storeCell(1, 9).ok());
      EXPECT_EQ(contents(dir_ / "shared.old" / "cells"), std::string("\x07\x09", 2));
    } else {
      ASSERT_FALSE(again.ok());
      EXPECT_TRUE(again.error().refusedByRule()) << report(again);
      EXPECT_NE(report(again).find("belongs to another user"), std::string::npos) << report(again);
    }
    EXPECT_EQ(contents(dir_ / "other" / "cells"), std::string("\x33\x44", 2));
    fs::remove(dir_ / "shared");
    fs::remove_all(dir_ / "shared.old");
    fs::remove_all(dir_ / "other");
  }
}

TEST_F(LinuxCellsTest, AStoreCutShortUnderItIsAFailureNotASignal) {
  const fs::path store = use("cells");
  LinuxHost host;
  ASSERT_TRUE(host.openCells().ok());
  fs::resize_file(store, 1);
  const ErrorOr<std::uint8_t> read = host.loadCell(1);
  EXPECT_FALSE(read.ok());
  EXPECT_NE(report(read).find("Coordination cells " + store.string() + ": holds fewer than its 2 bytes"),
            std::string::npos)
      << report(read);
}

TEST_F(LinuxCellsTest, FreshReadsGiveWhatThePlainReadGives) {
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>('a' + i % 26);
  write(dir_ / "file", bytes);
  const int fd = ::open((dir_ / "file").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    off_t offset;
    std::size_t size;
  };
  for (const Case c : {Case{0, 2}, Case{4095, 3}, Case{9990, 128}, Case{10000, 16}, Case{123, 8192}}) {
    std::string fresh(c.size, '\0');
    const ssize_t n = posix::readFresh(fd, fresh.data(), c.size, c.offset, true);
    const std::string expected = c.offset < 10000 ? bytes.substr(static_cast<std::size_t>(c.offset), c.size) : "";
    ASSERT_EQ(n, static_cast<ssize_t>(expected.size())) << "at " << c.offset;
    EXPECT_EQ(fresh.substr(0, expected.size()), expected) << "at " << c.offset;
  }
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_DIRECT, 0) << "O_DIRECT is set only for the read";
  ::close(fd);

  // A filesystem that refuses O_DIRECT (procfs) is read the other way.
  const int proc = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(proc, 0);
  char plain[64] = {}, fresh[64] = {};
  const ssize_t p = ::pread(proc, plain, sizeof plain, 0);
  EXPECT_EQ(posix::readFresh(proc, fresh, sizeof fresh, 0, true), p);
  EXPECT_EQ(std::string(fresh, sizeof fresh), std::string(plain, sizeof plain));
  ::close(proc);
}

// A descriptor read past the cache again and again (a waiting node's
// store) keeps O_DIRECT from one read to the next, and has it cleared
// before a write, which then lands where it was meant to.
TEST_F(LinuxCellsTest, FreshReadsKeepODirectUntilAWrite) {
  write(dir_ / "store", std::string("\x01\x02", 2));
  const int fd = ::open((dir_ / "store").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  posix::FreshReads reads(O_RDWR);
  unsigned char pair[2] = {};
  ASSERT_EQ(reads.read(fd, pair, 2, 0, true), 2);
  EXPECT_EQ(pair[1], 2);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_DIRECT, 0) << "left set for the next read";
  ASSERT_EQ(reads.read(fd, pair, 2, 0, true), 2);
  ASSERT_EQ(reads.beforeWrite(fd), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_DIRECT, 0) << "cleared for the write";
  const unsigned char nine = 9;
  ASSERT_EQ(::pwrite(fd, &nine, 1, 1), 1);
  ASSERT_EQ(reads.read(fd, pair, 2, 0, true), 2);
  EXPECT_EQ(pair[0], 1);
  EXPECT_EQ(pair[1], 9);
  ::close(fd);
  EXPECT_EQ(contents(dir_ / "store"), std::string("\x01\x09", 2));
}

TEST_F(LinuxCellsTest, LocalFilesystemsAreToldFromSharedOnes) {
  for (const char* local : {"/tmp", "/dev/shm"}) {
    const int fd = ::open(local, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << local;
    EXPECT_FALSE(posix::onNetworkFilesystem(fd)) << local;
    ::close(fd);
  }
  // Anything that cannot be told is taken as shared.
  EXPECT_TRUE(posix::onNetworkFilesystem(-1));
}

}  // namespace
}  // namespace veldra
