// The Linux host against the real system: names, probes, files and their
// errors, the coordination cells, the console, the keyboard and the clock.
// Every test runs in a fresh temporary directory of its own.
#include "common/file_error_printer.h"
#include "common/host_results.h"
#include "linux/linux_host.h"
#include "host/screen_codes.h"
#include "common/file_keeping.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <map>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace veldra {

using testing::codeOf;
using testing::FileSize;
using testing::Opened;
using testing::ReplacementMade;
using testing::Transfer;
namespace {

namespace fs = std::filesystem;

class LinuxHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "veldra-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    root_ = pattern;
    previousDir_ = fs::current_path();
    fs::current_path(root_);
    previousUmask_ = ::umask(022);
    ::unsetenv("VELDRA_CELLS");
  }

  void TearDown() override {
    ::unsetenv("VELDRA_CELLS");
    ::umask(previousUmask_);
    fs::current_path(previousDir_);
    // Read-only directories made by a test must not stop the clean-up.
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  static void makeFile(const std::string& path, std::string_view content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  static void makeDir(const std::string& path) { fs::create_directories(path); }
  static void makeLink(const std::string& to, const std::string& at) { fs::create_symlink(to, at); }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  static std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  // All a handle still has to give.
  std::string readAll(int handle) {
    std::string text;
    char buffer[64];
    for (std::size_t n; (n = Transfer(host_.read(handle, buffer, sizeof buffer)).count) > 0;) text.append(buffer, n);
    return text;
  }

  std::string root_;
  fs::path previousDir_;
  mode_t previousUmask_ = 022;
  LinuxHost host_;
};

// Runs `body` in a child process and returns its wait status. A child
// that hangs is ended by SIGALRM.
int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Bytes the descriptor delivers within `ms`, up to `want` of them.
std::string collect(int fd, std::size_t want, int ms) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Fills a replacement and puts it in place, as CHANGE does.
void commitWith(Host& host, Replacement& r, std::string_view bytes) {
  ASSERT_EQ(codeOf(host.write(r.handle(), bytes)), FileError::None);
  ASSERT_EQ(codeOf(host.close(r.handle())), FileError::None);
  ASSERT_EQ(codeOf(r.commit()), FileError::None);
}

// --- Names -----------------------------------------------------------------

TEST_F(LinuxHostTest, NamesFindEntriesWhateverTheirLetterCase) {
  makeDir("Pcb/Sub");
  makeFile("Pcb/pcboard.dat", "board");
  makeFile("Pcb/Sub/Node.Cfg", "node");
  makeDir("dup");
  for (const char* name : {"data.txt", "dATA.txt", "Data.txt", "daTA.txt", "DaTa.txt", "dAta.txt"})
    makeFile(std::string("dup/") + name, name);
  makeDir("exact");
  makeFile("exact/Mixed.txt", "Mixed.txt");
  makeFile("exact/MIXED.TXT", "MIXED.TXT");

  const struct {
    std::string name;
    std::string found;
  } cases[] = {
      {"PCB/PCBOARD.DAT", "board"},
      {"PCB\\PCBOARD.DAT", "board"},
      {"pcb/PcBoArD.dAt", "board"},
      {"PCB\\SUB/NODE.CFG", "node"},
      {"PCB//PCBOARD.DAT", "board"},
      {"./PCB/SUB/../PCBOARD.DAT", "board"},
      {upper(root_) + "\\PCB\\PCBOARD.DAT", "board"},
      // Several differ only in case: the first in byte order.
      {"DUP/DATA.TXT", "DaTa.txt"},
      // An entry of exactly the name wins over an earlier one.
      {"EXACT/Mixed.txt", "Mixed.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = host_.openInput(c.name);
    ASSERT_TRUE(o.ok()) << static_cast<int>(o.error);
    EXPECT_EQ(readAll(o.handle), c.found);
    EXPECT_EQ(codeOf(host_.close(o.handle)), FileError::None);
  }
}

TEST_F(LinuxHostTest, NewFilesKeepTheLettersAsWrittenInsideFoundDirectories) {
  makeDir("Srv/Bbs");
  Opened out = host_.openExclusive("SRV/BBS/TAVRIKON.LOG");
  ASSERT_TRUE(out.ok());
  (void)host_.close(out.handle);
  Opened log = host_.openExclusive("\\SRV\\BBS\\EVENT.LOG");  // leading separator: absolute
  EXPECT_EQ(log.error, FileError::PathNotFound);
  log = host_.openExclusive("SRV\\BBS\\EVENT.LOG");
  ASSERT_TRUE(log.ok());
  (void)host_.close(log.handle);

  EXPECT_EQ(listing("Srv/Bbs"), (std::set<std::string>{"EVENT.LOG", "TAVRIKON.LOG"}));
  EXPECT_EQ(listing("."), (std::set<std::string>{"Srv"}));
}

// --- Probes ----------------------------------------------------------------

TEST_F(LinuxHostTest, ProbesTellDirectoriesFromFiles) {
  makeDir("Pcb/Sub");
  makeFile("Pcb/pcboard.dat", "board");
  makeLink("Pcb/pcboard.dat", "LinkDat");
  makeLink("Pcb", "LinkDir");
  makeLink("nowhere", "Dangling");
  ASSERT_EQ(::mkfifo("Pipe", 0644), 0);

  const struct {
    const char* name;
    Entry entry;
  } cases[] = {
      {"PCB", Entry::Directory},
      {"PCB/PCBOARD.DAT", Entry::File},
      {"PCB\\SUB", Entry::Directory},
      {"NOSUCH", Entry::None},
      {"NOSUCH/PCBOARD.DAT", Entry::None},
      {"PCB/PCBOARD.DAT/X", Entry::None},
      {"PIPE", Entry::None},  // neither a directory nor a regular file
      // A trailing separator, the root alone and no name find nothing.
      {"PCB/", Entry::None},
      {"PCB\\", Entry::None},
      {"/", Entry::None},
      {"\\", Entry::None},
      {"", Entry::None},
      {".", Entry::Directory},
      {"..", Entry::Directory},
      {"PCB/SUB/..", Entry::Directory},
      // Links are followed.
      {"LINKDAT", Entry::File},
      {"LINKDIR", Entry::Directory},
      {"LINKDIR/PCBOARD.DAT", Entry::File},
      {"DANGLING", Entry::None},
      // Wildcards in the last component, letter case ignored.
      {"PCB/*.DAT", Entry::File},
      {"PCB/pcb????.D?T", Entry::File},
      {"PCB/*.XYZ", Entry::None},
      {"PCB/PCB?.DAT", Entry::None},
      {"PCB/S*", Entry::Directory},
      {"PCB/*", Entry::File},  // a file among the matches is reported as one
      {"LINK*", Entry::File},
      {"NOSUCH/*.DAT", Entry::None},
      {"PCB/*.DAT/", Entry::None},
      // Elsewhere a wildcard is an ordinary letter.
      {"P*/PCBOARD.DAT", Entry::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_.probe(c.name), c.entry);
  }
}

// --- Opening and its errors ------------------------------------------------

enum class Open { Input, Exclusive, Replacement };

// The error of one open; a handle that opened is closed again and a
// replacement discarded, so that nothing of the attempt stays.
FileError tryOpen(LinuxHost& host, Open how, std::string_view name) {
  if (how == Open::Replacement) {
    ReplacementMade r = host.openReplacement(name);
    if (r.ok()) {
      (void)host.close(r.file->handle());
      r.file->discard();
    }
    return r.error;
  }
  Opened o = how == Open::Input ? host.openInput(name) : host.openExclusive(name);
  if (o.ok()) (void)host.close(o.handle);
  return o.error;
}

TEST_F(LinuxHostTest, OpensMapSystemErrorsOntoFileErrors) {
  makeFile("plain.txt", "plain");
  makeFile("ro.txt", "read-only", 0444);
  makeLink("ro.txt", "RoLink");
  makeDir("adir");
  const std::set<std::string> before = listing(".");

  using enum Open;
  const struct {
    Open how;
    const char* name;
    FileError error;
  } cases[] = {
      {Input, "PLAIN.TXT", FileError::None},
      {Exclusive, "PLAIN.TXT", FileError::None},
      {Replacement, "PLAIN.TXT", FileError::None},
      {Input, "MISSING.TXT", FileError::FileNotFound},
      {Input, "NODIR/X.TXT", FileError::PathNotFound},
      {Input, "PLAIN.TXT/X", FileError::PathNotFound},
      {Exclusive, "NODIR/X.TXT", FileError::PathNotFound},
      {Exclusive, "PLAIN.TXT/X", FileError::PathNotFound},
      {Exclusive, "NODIR/X.LOG", FileError::PathNotFound},
      {Replacement, "NODIR/X.DAT", FileError::PathNotFound},
      {Input, "ADIR", FileError::PathFileAccess},
      {Exclusive, "ADIR", FileError::PathFileAccess},
      {Replacement, "ADIR", FileError::PathFileAccess},
      {Input, "ADIR/", FileError::PathFileAccess},
      {Exclusive, "ADIR\\", FileError::PathFileAccess},
      // Read-only by its mode, for root as well, also through a link.
      {Exclusive, "RO.TXT", FileError::PathFileAccess},
      {Replacement, "RO.TXT", FileError::PathFileAccess},
      {Exclusive, "ROLINK", FileError::PathFileAccess},
      {Replacement, "ROLINK", FileError::PathFileAccess},
      // Wildcard names are never opened or created.
      {Input, "P*.TXT", FileError::PathFileAccess},
      {Exclusive, "NEW?.TXT", FileError::PathFileAccess},
      {Exclusive, "*.LOG", FileError::PathFileAccess},
      {Replacement, "PLAIN.TX?", FileError::PathFileAccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " opened as " + std::to_string(static_cast<int>(c.how)));
    EXPECT_EQ(tryOpen(host_, c.how, c.name), c.error);
  }
  EXPECT_EQ(listing("."), before);
  EXPECT_EQ(contents("ro.txt"), "read-only");
  EXPECT_EQ(contents("plain.txt"), "plain");
}

TEST_F(LinuxHostTest, ReplacementInAReadOnlyDirectoryIsAnAccessError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  makeDir("locked");
  makeFile("locked/board.dat", "old");
  ASSERT_EQ(::chmod("locked", 0555), 0);
  EXPECT_EQ(tryOpen(host_, Open::Replacement, "LOCKED/BOARD.DAT"), FileError::PathFileAccess);
  EXPECT_EQ(tryOpen(host_, Open::Exclusive, "LOCKED/NEW.DAT"), FileError::PathFileAccess);
}

TEST_F(LinuxHostTest, ExclusiveOpenIsRefusedWhileAnotherHoldsTheLock) {
  const int other = ::open("EVENT.LOG", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(Opened(host_.openExclusive("EVENT.LOG")).error, FileError::PermissionDenied);

  ASSERT_EQ(::flock(other, LOCK_UN), 0);
  Opened held = host_.openExclusive("EVENT.LOG");
  ASSERT_TRUE(held.ok());
  // Now the host keeps out the others: another program, a second open.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(Opened(host_.openExclusive("EVENT.LOG")).error, FileError::PermissionDenied);

  EXPECT_EQ(codeOf(host_.close(held.handle)), FileError::None);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

// The descriptors open in this process.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A refused attempt's file is kept for the next attempt at the name,
// unlocked and holding no signal: a refused attempt opens nothing anew.
// A log rotated meanwhile is met as a held lock once, then its new file
// under the name is opened.
TEST_F(LinuxHostTest, ARefusedExclusiveOpenKeepsItsFileForTheNextAttempt) {
  const int other = ::open("EVENT.LOG", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const std::size_t before = openDescriptors();
  EXPECT_EQ(Opened(host_.openExclusive("EVENT.LOG")).error, FileError::PermissionDenied);
  const std::size_t kept = openDescriptors();
  EXPECT_EQ(Opened(host_.openExclusive("EVENT.LOG")).error, FileError::PermissionDenied);
  EXPECT_EQ(openDescriptors(), kept) << "the second attempt opened the log again";
  EXPECT_LE(kept, before + 1);
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGTERM), 0) << "a refused attempt holds the end signals";

  // Rotated under the holder's lock: renamed, a new log made, the old lock let go.
  ASSERT_EQ(::rename("EVENT.LOG", "EVENT.LOG.1"), 0);
  makeFile("EVENT.LOG", "");
  ASSERT_EQ(::flock(other, LOCK_UN), 0);
  EXPECT_EQ(Opened(host_.openExclusive("EVENT.LOG")).error, FileError::PermissionDenied)
      << "the kept file is no longer the log's";
  Opened log = host_.openExclusive("EVENT.LOG");
  ASSERT_TRUE(log.ok()) << log.error;
  EXPECT_EQ(codeOf(host_.write(log.handle, "line\r\n")), FileError::None);
  EXPECT_EQ(codeOf(host_.close(log.handle)), FileError::None);
  EXPECT_EQ(contents("EVENT.LOG"), "line\r\n");
  EXPECT_EQ(contents("EVENT.LOG.1"), "");
  ::close(other);
}

// The end signals wait from the first lock to the close of the last,
// whichever host took it: one hold for the process, as the signal mask is.
TEST_F(LinuxHostTest, EndSignalsWaitUntilTheLastLockIsClosed) {
  const int status = inChild([] {
    auto held = [] {
      sigset_t now;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
      return sigismember(&now, SIGTERM) == 1 && sigismember(&now, SIGUSR1) == 1;
    };
    LinuxHost first, second;
    const Opened one = first.openExclusive("ONE.LOG");
    const Opened two = second.openExclusive("TWO.LOG");
    if (!one.ok() || !two.ok()) return 10;
    if (!held()) return 11;
    (void)first.close(one.handle);
    if (!held()) return 12;
    (void)second.close(two.handle);
    return held() ? 13 : 0;
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 not opened, 11 not held, 12 let go at the first close, 13 held after the last";
}

// --- Open files ------------------------------------------------------------

TEST_F(LinuxHostTest, WritableOpenKeepsTheContentUntilTruncated) {
  makeFile("node.dat", "old content");
  Opened o = host_.openExclusive("NODE.DAT");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(FileSize(host_.size(o.handle)).bytes, 11);
  EXPECT_EQ(codeOf(host_.truncate(o.handle, 0)), FileError::None);
  EXPECT_EQ(codeOf(host_.write(o.handle, "new")), FileError::None);
  EXPECT_EQ(codeOf(host_.sync(o.handle)), FileError::None);
  EXPECT_EQ(codeOf(host_.close(o.handle)), FileError::None);
  EXPECT_EQ(contents("node.dat"), "new");
}

// The end and what stands before it, up to the bytes asked for.
TEST_F(LinuxHostTest, TailGivesTheEndAndTheBytesBeforeIt) {
  std::string long_;
  for (int i = 0; i < 300; ++i) long_ += static_cast<char>('a' + i % 26);
  for (const std::string& content : {std::string(), std::string("short"), long_.substr(0, 128), long_}) {
    SCOPED_TRACE(content.size());
    makeFile("tail.log", content);
    Opened log = host_.openExclusive("TAIL.LOG");
    ASSERT_TRUE(log.ok());
    char last[128];
    const ErrorOr<FileTail> tail = host_.tail(log.handle, last, sizeof last);
    ASSERT_TRUE(tail.ok());
    EXPECT_EQ(tail->end, static_cast<std::int64_t>(content.size()));
    const std::size_t expected = std::min<std::size_t>(content.size(), sizeof last);
    ASSERT_EQ(tail->bytes, expected);
    EXPECT_EQ(std::string(last, tail->bytes), content.substr(content.size() - expected));
    (void)host_.close(log.handle);
  }
}

TEST_F(LinuxHostTest, ExclusiveHandleReadsWritesAndSeeks) {
  Opened log = host_.openExclusive("TAVRIKON.LOG");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(codeOf(host_.write(log.handle, "line one\r\n\x1a")), FileError::None);
  EXPECT_EQ(FileSize(host_.size(log.handle)).bytes, 11);
  EXPECT_EQ(codeOf(host_.seek(log.handle, 5)), FileError::None);
  EXPECT_EQ(readAll(log.handle), "one\r\n\x1a");
  EXPECT_EQ(codeOf(host_.seek(log.handle, 10)), FileError::None);
  EXPECT_EQ(codeOf(host_.write(log.handle, "two\r\n")), FileError::None);
  EXPECT_EQ(codeOf(host_.close(log.handle)), FileError::None);
  EXPECT_EQ(contents("TAVRIKON.LOG"), "line one\r\ntwo\r\n");
}

TEST_F(LinuxHostTest, MisusedHandlesAreAccessErrors) {
  makeFile("in.dat", "text");
  Opened in = host_.openInput("IN.DAT");
  Opened out = host_.openExclusive("OUT.DAT");
  ASSERT_TRUE(in.ok() && out.ok());
  EXPECT_EQ(codeOf(host_.write(in.handle, "x")), FileError::PathFileAccess);
  EXPECT_EQ(codeOf(host_.truncate(in.handle, 0)), FileError::PathFileAccess);
  EXPECT_EQ(codeOf(host_.seek(in.handle, -1)), FileError::PathFileAccess);
  (void)host_.close(in.handle);
  (void)host_.close(out.handle);
  EXPECT_EQ(codeOf(host_.close(in.handle)), FileError::PathFileAccess);
  EXPECT_EQ(FileSize(host_.size(in.handle)).error, FileError::PathFileAccess);
}

// A FIFO, a device or a socket where a file is named is never opened
// (an open of a FIFO waits for a writer or a reader, one of a device acts
// on it): missing to an input open, an access error to every other, at
// once. Run in a child, so that an open that waits is ended by the alarm.
TEST_F(LinuxHostTest, FifosDevicesAndSocketsAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  makeLink("fifo", "tofifo");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "sock");
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    const char* what;
    Open how;
    const char* name;
    FileError error;
  } cases[] = {
      {"input of a FIFO", Open::Input, "FIFO", FileError::FileNotFound},
      {"input through a link to a FIFO", Open::Input, "TOFIFO", FileError::FileNotFound},
      {"exclusive open of a FIFO", Open::Exclusive, "FIFO", FileError::PathFileAccess},
      {"replacement of a FIFO", Open::Replacement, "FIFO", FileError::PathFileAccess},
      {"input of a device", Open::Input, "/DEV/NULL", FileError::FileNotFound},
      {"exclusive open of a device", Open::Exclusive, "/DEV/FULL", FileError::PathFileAccess},
      {"input of a socket", Open::Input, "SOCK", FileError::FileNotFound},
      {"exclusive open of a socket", Open::Exclusive, "SOCK", FileError::PathFileAccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = inChild([&] { return static_cast<int>(tryOpen(host_, c.how, c.name)); });
    ASSERT_TRUE(WIFEXITED(status)) << "the open waited: " << status;
    EXPECT_EQ(static_cast<FileError>(WEXITSTATUS(status)), c.error);
  }
  ::close(listener);
}

TEST_F(LinuxHostTest, WritingPastTheFileSizeLimitIsDiskFullNotDeath) {
  constexpr rlim_t kLimit = 4096;
  const int status = inChild([] {
    const rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    ::signal(SIGXFSZ, SIG_DFL);  // the host itself must ignore it
    LinuxHost host;
    Opened o = host.openExclusive("BIG.DAT");
    if (!o.ok()) return 11;
    if (codeOf(host.write(o.handle, std::string(kLimit - 100, 'a'))) != FileError::None) return 12;
    // Crosses the limit: part is stored, the rest refused.
    if (codeOf(host.write(o.handle, std::string(200, 'b'))) != FileError::DiskFull) return 13;
    if (codeOf(host.write(o.handle, "c")) != FileError::DiskFull) return 14;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size("BIG.DAT"), kLimit);
}

// --- Replacement -----------------------------------------------------------

TEST_F(LinuxHostTest, ReplacementGoesThroughLinksAndKeepsThemAndTheMode) {
  makeDir("a");
  makeDir("b");
  makeFile("b/real.dat", "old", 0604);
  makeLink("../b/L2", "a/L1");  // relative to the directory of each link
  makeLink("real.dat", "b/L2");

  ReplacementMade r = host_.openReplacement("A/L1");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(codeOf(host_.write(r.file->handle(), "new")), FileError::None);
  EXPECT_EQ(listing("b"), (std::set<std::string>{"L2", "real.dat"})) << "the new file has no name while written";
  ASSERT_EQ(codeOf(host_.sync(r.file->handle())), FileError::None);
  ASSERT_EQ(codeOf(host_.close(r.file->handle())), FileError::None);
  EXPECT_EQ(contents("b/real.dat"), "old");  // untouched until the commit
  ASSERT_EQ(codeOf(r.file->commit()), FileError::None);

  EXPECT_TRUE(fs::is_symlink("a/L1"));
  EXPECT_TRUE(fs::is_symlink("b/L2"));
  EXPECT_EQ(contents("a/L1"), "new");
  EXPECT_EQ(modeOf("b/real.dat"), 0604u);
  EXPECT_EQ(listing("b"), (std::set<std::string>{"L2", "real.dat"}));
}

// The replacement follows links by the one rule: a link owned by another
// user (neither this one, root, nor the target's owner) is refused, and so
// is a dangling link, through which nothing is made; a missing name with
// no link is made new, with 0666 less the umask.
TEST_F(LinuxHostTest, ReplacementFollowsLinksByTheLinkRule) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    bool needsRoot;
    uid_t linkOwner;    // 0: as made
    uid_t targetOwner;  // 0: as made
    bool dangling;
    FileError error;
  } cases[] = {
      {"own link", false, 0, 0, false, FileError::None},
      {"link of the target's owner", true, 12345, 12345, false, FileError::None},
      {"link of another user", true, 12345, 0, false, FileError::PathFileAccess},
      {"dangling link", false, 0, 0, true, FileError::PathFileAccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    fs::remove_all("b");
    makeDir("b");
    if (!c.dangling) makeFile("b/real.dat", "old");
    makeLink("real.dat", "b/board.dat");
    if (c.targetOwner != 0) {
      ASSERT_EQ(::chown("b/real.dat", c.targetOwner, c.targetOwner), 0);
    }
    if (c.linkOwner != 0) {
      ASSERT_EQ(::lchown("b/board.dat", c.linkOwner, c.linkOwner), 0);
    }
    ReplacementMade r = host_.openReplacement("B/BOARD.DAT");
    EXPECT_EQ(r.error, c.error);
    if (r.ok()) {
      ASSERT_NO_FATAL_FAILURE(commitWith(host_, *r.file, "new"));
      EXPECT_EQ(contents("b/real.dat"), "new");
    } else if (!c.dangling) {
      EXPECT_EQ(contents("b/real.dat"), "old");
    }
    EXPECT_TRUE(fs::is_symlink("b/board.dat"));
    const std::set<std::string> expected =
        c.dangling ? std::set<std::string>{"board.dat"} : std::set<std::string>{"board.dat", "real.dat"};
    EXPECT_EQ(listing("b"), expected);
  }
  ReplacementMade fresh = host_.openReplacement("B/FRESH.DAT");
  ASSERT_TRUE(fresh.ok()) << fresh.error;
  ASSERT_EQ(codeOf(host_.close(fresh.file->handle())), FileError::None);
  ASSERT_EQ(codeOf(fresh.file->commit()), FileError::None);
  EXPECT_EQ(modeOf("b/FRESH.DAT"), 0644u);  // 0666 less the umask
}

TEST_F(LinuxHostTest, DiscardedReplacementLeavesTheOldFile) {
  makeFile("board.dat", "old");
  ReplacementMade r = host_.openReplacement("BOARD.DAT");
  ASSERT_TRUE(r.ok());
  (void)host_.write(r.file->handle(), "new");
  (void)host_.close(r.file->handle());
  r.file->discard();
  EXPECT_EQ(contents("board.dat"), "old");
  EXPECT_EQ(listing("."), (std::set<std::string>{"board.dat"}));
}

// A pseudo-terminal for a child to take as its controlling terminal, and
// the test's own descriptor of its terminal side to read the mode from.
struct PseudoTerminal {
  int master = -1;
  std::string slave;
  int observer = -1;
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::ptsname(master);
    observer = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (observer >= 0) ::close(observer);
    if (master >= 0) ::close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool ok() const { return master >= 0 && observer >= 0; }
};

using testing::acl;
using testing::Keeping;
using testing::keepingOf;
using testing::kGroupObj;
using testing::kMask;
using testing::kNoId;
using testing::kOther;
using testing::kUser;
using testing::kUserObj;

// The replacement keeps the old file's owner, group, mode and extended
// attributes (an ACL with a mask wider than its group entry among them)
// and takes on none of the directory's default ACL, by either way of
// building it.
TEST_F(LinuxHostTest, ReplacementKeepsOwnerGroupModeAndEveryAttribute) {
  const bool root = ::geteuid() == 0;
  const std::string groupReadMaskWrite =
      acl({{kUserObj, 6, kNoId}, {kUser, 6, 1000}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 4, kNoId}});
  const struct {
    const char* what;
    bool needsRoot;
    uid_t uid;  // owner set up for the old file; 0: as made
    gid_t gid;
    mode_t mode;
    std::map<std::string, std::string> attributes;
    bool directoryDefaultAcl;
  } cases[] = {
      {"mode alone", false, 0, 0, 0640, {}, false},
      {"another owner and group, set-group-id", true, 12345, 23456, 02640, {}, false},
      {"a user attribute and an ACL with a mask", false, 0, 0, 0664,
       {{"user.origin", "pcboard"}, {"system.posix_acl_access", groupReadMaskWrite}}, false},
      {"no ACL, in a directory with a default ACL", false, 0, 0, 0600, {}, true},
  };
  for (bool named : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary file" : ", O_TMPFILE"));
      if (c.needsRoot && !root) continue;
      const std::string dir = root_ + "/keep";
      fs::remove_all(dir);
      makeDir(dir);
      if (c.directoryDefaultAcl) {
        const std::string def = acl({{kUserObj, 7, kNoId}, {kUser, 7, 1000}, {kGroupObj, 5, kNoId},
                                     {kMask, 7, kNoId}, {kOther, 5, kNoId}});
        ASSERT_EQ(::setxattr(dir.c_str(), "system.posix_acl_default", def.data(), def.size(), 0), 0)
            << std::strerror(errno);
      }
      const std::string file = dir + "/board.dat";
      makeFile(file, "old");
      // Made in that directory, it took the default ACL: the old file has none.
      if (c.directoryDefaultAcl) {
        ASSERT_EQ(::removexattr(file.c_str(), "system.posix_acl_access"), 0);
      }
      if (c.uid != 0) {
        ASSERT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
      }
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      for (const auto& [name, value] : c.attributes)
        ASSERT_EQ(::setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
            << name << ": " << std::strerror(errno);
      const Keeping before = keepingOf(file);

      LinuxHost host;
      if (named) host.linuxFiles().useNamedReplacements();
      ReplacementMade r = host.openReplacement("KEEP/BOARD.DAT");
      ASSERT_TRUE(r.ok()) << r.error;
      ASSERT_NO_FATAL_FAILURE(commitWith(host, *r.file, "new"));
      EXPECT_EQ(contents(file), "new");
      EXPECT_EQ(keepingOf(file), before);
      EXPECT_EQ(listing(dir), (std::set<std::string>{"board.dat"}));
    }
  }
}

// A user who may write the file but cannot give the new one its owner (a
// group member, not the owner) gets the access error, and the file stays
// as it was, with nothing left beside it.
TEST_F(LinuxHostTest, ReplacementWhoseOwnerCannotBeKeptIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);  // the other user reaches the directory
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "O_TMPFILE");
    const std::string dir = root_ + "/shared";
    fs::remove_all(dir);
    makeDir(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string file = dir + "/board.dat";
    makeFile(file, "old", 0666);
    ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
    const int status = inChild([&] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
      LinuxHost host;
      if (named) host.linuxFiles().useNamedReplacements();
      const ReplacementMade r = host.openReplacement("SHARED/BOARD.DAT");
      if (r.ok()) return 11;
      return r.error == FileError::PathFileAccess ? 0 : 12;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contents(file), "old");
    EXPECT_EQ(keepingOf(file), (Keeping{12345, 12345, 0666, {}}));
    EXPECT_EQ(listing(dir), (std::set<std::string>{"board.dat"}));
  }
}

// While the new file is written it has no name, or one that an end signal
// removes; a kill -9 can leave only a named one behind.
TEST_F(LinuxHostTest, ReplacementLeavesNoFileWhenTheRunIsEndedWhileWriting) {
  const struct {
    bool named;
    int signo;
    std::size_t leftBehind;
  } cases[] = {
      {false, SIGKILL, 0}, {false, SIGTERM, 0}, {true, SIGINT, 0}, {true, SIGTERM, 0},
      {true, SIGHUP, 0},   {true, SIGQUIT, 0},  {true, SIGKILL, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.named ? "named, " : "O_TMPFILE, ") + strsignal(c.signo));
    fs::remove_all("nodes");
    makeDir("nodes");
    makeFile("nodes/board.dat", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      LinuxHost host;
      if (c.named) host.linuxFiles().useNamedReplacements();
      const ReplacementMade r = host.openReplacement("NODES/BOARD.DAT");
      if (!r.ok()) ::_exit(10);
      (void)host.write(r.file->handle(), std::string(100000, 'n'));
      [[maybe_unused]] ssize_t w = ::write(ready[1], "R", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    ASSERT_EQ(collect(ready[0], 1, 30000), "R");
    ::close(ready[0]);
    EXPECT_EQ(listing("nodes").size(), c.named ? 2u : 1u) << "while written";
    ::kill(pid, c.signo);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << status;
    EXPECT_EQ(contents("nodes/board.dat"), "old");
    EXPECT_EQ(listing("nodes").size(), 1 + c.leftBehind);
  }
}

// A temporary file left by an earlier run of this user (its own shape,
// 0600, one name, no lock) is cleared by the next replacement; nothing
// else beside the file is: not one a run still holds locked, not one of
// another mode, owner or number of names, not a backup or an rsync
// temporary of the old shape, not a link.
TEST_F(LinuxHostTest, ReplacementClearsOnlyItsOwnAbandonedTemporaryFiles) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: as made
    bool held;    // locked by a run that is still writing it
    bool linked;  // has a second name
    bool cleared;
  } cases[] = {
      {"abandoned", ".board.dat.veldra-new.AbC123", 0600, 0, false, false, true},
      {"being written", ".board.dat.veldra-new.Held00", 0600, 0, true, false, false},
      {"another mode", ".board.dat.veldra-new.Mode44", 0644, 0, false, false, false},
      {"another user's", ".board.dat.veldra-new.Other1", 0600, 12345, false, false, false},
      {"a second name", ".board.dat.veldra-new.Linked", 0600, 0, false, true, false},
      {"rsync's temporary", ".board.dat.AbC123", 0600, 0, false, false, false},
      {"a backup", ".board.dat.backup", 0600, 0, false, false, false},
      {"another file's", ".other.dat.veldra-new.AbC123", 0600, 0, false, false, false},
      {"a longer name", ".board.dat.veldra-new.AbC1234", 0600, 0, false, false, false},
  };
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "O_TMPFILE");
    fs::remove_all("nodes");
    makeDir("nodes");
    makeFile("nodes/board.dat", "old");
    std::set<std::string> stays = {"board.dat"};
    std::vector<int> held;
    for (const auto& c : cases) {
      if (c.owner != 0 && !root) continue;
      const std::string path = "nodes/" + std::string(c.name);
      makeFile(path, c.what, c.mode);
      if (c.owner != 0) {
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
      }
      if (c.linked) {
        ASSERT_EQ(::link(path.c_str(), (path + ".2").c_str()), 0);
        stays.insert(std::string(c.name) + ".2");
      }
      if (c.held) {
        held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
      }
      if (!c.cleared) stays.insert(c.name);
    }
    makeLink("board.dat", "nodes/.board.dat.veldra-new.Link00");
    stays.insert(".board.dat.veldra-new.Link00");

    LinuxHost host;
    if (named) host.linuxFiles().useNamedReplacements();
    ReplacementMade r = host.openReplacement("NODES/BOARD.DAT");
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_NO_FATAL_FAILURE(commitWith(host, *r.file, "new"));
    for (int fd : held) ::close(fd);
    EXPECT_EQ(contents("nodes/board.dat"), "new");
    EXPECT_EQ(listing("nodes"), stays);
  }
}

// Whichever way a replacement ends (committed, discarded, refused, or
// dropped undecided), none of its descriptors stays open.
TEST_F(LinuxHostTest, AReplacementLeavesNoDescriptorOpen) {
  makeFile("board.dat", "old");
  makeFile("linked.dat", "old");
  ASSERT_EQ(::link("linked.dat", "second.dat"), 0);
  const struct {
    const char* what;
    const char* name;
    bool commit;
    bool discard;
  } cases[] = {
      {"committed", "BOARD.DAT", true, false},
      {"discarded", "BOARD.DAT", false, true},
      {"dropped undecided", "BOARD.DAT", false, false},
      {"a new file, committed", "NEW.DAT", true, false},
      {"refused: a second name", "LINKED.DAT", false, false},
  };
  for (bool named : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary file" : ", O_TMPFILE"));
      LinuxHost host;
      if (named) host.linuxFiles().useNamedReplacements();
      const std::size_t before = openDescriptors();
      {
        ReplacementMade r = host.openReplacement(c.name);
        if (r.ok()) {
          ASSERT_EQ(codeOf(host.write(r.file->handle(), "new")), FileError::None);
          ASSERT_EQ(codeOf(host.close(r.file->handle())), FileError::None);
          if (c.commit) {
            EXPECT_EQ(codeOf(r.file->commit()), FileError::None);
          }
          if (c.discard) r.file->discard();
          if (c.commit || c.discard) {
            EXPECT_EQ(openDescriptors(), before);
          }
        }
      }
      EXPECT_EQ(openDescriptors(), before);
    }
  }
  EXPECT_EQ(listing("."), (std::set<std::string>{"NEW.DAT", "board.dat", "linked.dat", "second.dat"}));
}

// A file of more than one name is not replaced: a rename would give this
// name the new file and leave the old one to the others, silently.
TEST_F(LinuxHostTest, AFileOfMoreThanOneNameIsNotReplaced) {
  makeFile("board.dat", "old");
  ASSERT_EQ(::link("board.dat", "board.bak"), 0);
  EXPECT_EQ(tryOpen(host_, Open::Replacement, "BOARD.DAT"), FileError::PathFileAccess);
  EXPECT_EQ(contents("board.dat"), "old");
  struct stat st {};
  ASSERT_EQ(::stat("board.dat", &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(listing("."), (std::set<std::string>{"board.bak", "board.dat"}));
}

// --- Coordination cells ----------------------------------------------------

TEST_F(LinuxHostTest, CellsFileIsCreatedWithTwoZeroBytes) {
  const std::string path = root_ + "/cells";
  ::setenv("VELDRA_CELLS", path.c_str(), 1);
  ASSERT_TRUE(host_.openCells().ok());
  EXPECT_EQ(contents(path), std::string(2, '\0'));
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(host_.loadCell(0).value(), 0);
  EXPECT_EQ(host_.loadCell(1).value(), 0);
  EXPECT_TRUE(host_.openCells().ok());  // already open
}

TEST_F(LinuxHostTest, CellsFileKeepsItsBytesAndItsMode) {
  const struct {
    std::string before;
    std::uint8_t flag, count;
    std::string after;
  } cases[] = {
      {"\x05\x07rest", 5, 7, "\x05\x07rest"},
      {"\x09", 9, 0, std::string("\x09\0", 2)},
      {"", 0, 0, std::string(2, '\0')},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string path = root_ + "/cells" + std::to_string(n++);
    makeFile(path, c.before, 0600);
    ::setenv("VELDRA_CELLS", path.c_str(), 1);
    LinuxHost host;
    ASSERT_TRUE(host.openCells().ok());
    EXPECT_EQ(host.loadCell(0).value(), c.flag);
    EXPECT_EQ(host.loadCell(1).value(), c.count);
    const ErrorOr<CellBytes> both = host.loadCells();
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both->flag, c.flag);
    EXPECT_EQ(both->count, c.count);
    EXPECT_EQ(contents(path), c.after);
    EXPECT_EQ(modeOf(path), 0600u);
  }
}

TEST_F(LinuxHostTest, CellStoresAreSeenByEveryHostAtOnce) {
  const std::string path = root_ + "/cells";
  ::setenv("VELDRA_CELLS", path.c_str(), 1);
  LinuxHost other;
  ASSERT_TRUE(host_.openCells().ok());
  ASSERT_TRUE(other.openCells().ok());
  EXPECT_TRUE(host_.storeCell(0, 0x41).ok());
  EXPECT_EQ(other.loadCell(0).value(), 0x41);
  EXPECT_TRUE(other.storeCell(1, 200).ok());
  EXPECT_EQ(host_.loadCell(1).value(), 200);
  EXPECT_EQ(contents(path), "\x41\xC8");
  // Both of one read, each as the other host last stored it.
  EXPECT_TRUE(other.storeCell(0, 0x42).ok());
  const ErrorOr<CellBytes> both = host_.loadCells();
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->flag, 0x42);
  EXPECT_EQ(both->count, 200);
  EXPECT_TRUE(other.storeCell(0, 0x41).ok());

  // And by another process.
  const int status = inChild([] {
    LinuxHost child;
    if (!child.openCells().ok() || child.loadCell(0).value() != 0x41) return 1;
    if (!child.storeCell(0, 7).ok()) return 2;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(host_.loadCell(0).value(), 7);
}

TEST_F(LinuxHostTest, UnopenableCellsAreReportedWithTheStoreAndTheReason) {
  const struct {
    std::string path;
    int err;
  } cases[] = {
      {root_ + "/nodir/cells", ENOENT},
      {root_, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv("VELDRA_CELLS", c.path.c_str(), 1);
    LinuxHost host;
    const ErrorOr<void> opened = host.openCells();
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ("Coordination cells " + opened.error().name() + ": " + opened.error().reason(),
              "Coordination cells " + c.path + ": " + std::strerror(c.err));
  }
}

// --- Console ---------------------------------------------------------------

TEST_F(LinuxHostTest, StandardOutputGetsEveryByteEvenWhenInterrupted) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < 300'000; ++i) t += "status line " + std::to_string(i) + "\r\n";
    return t;
  }();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    // Frequent signals without SA_RESTART break the write into parts.
    struct sigaction tick {};
    tick.sa_handler = [](int) {};
    ::sigaction(SIGALRM, &tick, nullptr);
    const itimerval every{{0, 500}, {0, 500}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    LinuxHost host;
    host.writeOut(text);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
    ::usleep(50);  // a slow reader keeps the pipe full
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST_F(LinuxHostTest, AVanishedConsoleDoesNotEndTheRun) {
  const int status = inChild([] {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 10;
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::signal(SIGPIPE, SIG_DFL);  // the host itself must ignore it
    LinuxHost host;
    host.writeOut("nobody reads this\r\n");
    host.writeOut("nor this\r\n");
    return 7;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(LinuxHostTest, WithoutATerminalScreenAndKeysDoNothing) {
  const int status = inChild([] {
    if (::setsid() < 0) return 10;  // a new session has no controlling terminal
    LinuxHost host;
    host.writeScreen("\x1b[H\x1b[2J");
    if (!host.readKeyBytes(16).empty()) return 11;
    if (host.ctrlHeld() != -1) return 12;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- Keyboard on a pseudo-terminal -----------------------------------------


// Fills what `fd` takes without a reader; how many bytes that was. A
// terminal moves what it took on to its other side a moment later, and
// takes more then: full is when a while later it still takes nothing.
std::size_t fillUp(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  const std::string block(4096, 'f');
  for (std::size_t before = SIZE_MAX; before != filled; ::usleep(50'000)) {
    before = filled;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
  }
  ::fcntl(fd, F_SETFL, flags);
  return filled;
}

// A child writes three texts to standard output `writeEnd`, which nobody
// reads (`readEnd` is the reader's end, holding `filled` bytes already):
// the first waits out the bound and is dropped, the second is dropped at
// once, and once what the stall left is read the third goes out, after
// CR LF when the first was cut short. `asChild` runs first in the child
// (false: the test cannot be made there).
void expectStallDropsTexts(int readEnd, int writeEnd, std::size_t filled, std::size_t firstSize,
                           const std::function<bool()>& asChild = [] { return true; }) {
  int report[2], go[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(go), 0);
  const std::string first = std::string(firstSize - 2, 'x') + "\r\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    ::dup2(writeEnd, STDOUT_FILENO);
    ::close(readEnd);
    if (!asChild()) ::_exit(10);
    LinuxHost host;
    const auto t0 = std::chrono::steady_clock::now();
    host.writeOut(first);
    const auto t1 = std::chrono::steady_clock::now();
    host.writeOut("second\r\n");
    const auto t2 = std::chrono::steady_clock::now();
    const long long times[2] = {
        std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(),
        std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count()};
    [[maybe_unused]] ssize_t w = ::write(report[1], times, sizeof times);
    char byte;
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    host.writeOut("third\r\n");
    ::_exit(0);
  }
  ::close(writeEnd);
  ::close(report[1]);
  ::close(go[0]);
  long long times[2] = {-1, -1};
  ASSERT_EQ(::read(report[0], times, sizeof times), static_cast<ssize_t>(sizeof times));
  EXPECT_GE(times[0], 200) << "the first text waits out the bound";
  EXPECT_LE(times[0], 3000) << "the first text is dropped within the bound";
  // A text that waited would take the whole bound (250 ms); a loaded
  // machine may take a while even for one that does not.
  EXPECT_LT(times[1], 200) << "after a stall a text is dropped at once";
  // What the stall left is read first, so that output takes writes again
  // when the third text comes.
  std::string got = collect(readEnd, SIZE_MAX, 300);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  char buffer[65536];
  // The end: EOF from a pipe, EIO from a terminal's master.
  for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GE(got.size(), filled);
  EXPECT_EQ(got.substr(0, filled), std::string(filled, 'f'));
  got.erase(0, filled);
  if (filled > 0) {
    EXPECT_EQ(got, "third\r\n");
  } else {
    const std::size_t cut = got.find("\r\n");
    ASSERT_NE(cut, std::string::npos) << got.size();
    EXPECT_GT(cut, 0u);
    EXPECT_LT(cut, first.size() - 2) << "the first text was cut short";
    EXPECT_EQ(got.substr(0, cut), std::string(cut, 'x'));
    EXPECT_EQ(got.substr(cut), "\r\nthird\r\n");
  }
  ::close(readEnd);
  ::close(report[0]);
  ::close(go[1]);
}

// Standard output that takes nothing: the first text waits out the bound
// and is dropped, later texts are dropped at once, and once output takes
// writes again texts go out, a text cut short by the stall first ended
// with CR LF.
TEST_F(LinuxHostTest, StalledStandardOutputDropsTextsWithinTheBound) {
  const struct {
    const char* what;
    bool prefill;           // the pipe full before the first text
    std::size_t firstSize;  // bytes of the first text
  } cases[] = {
      {"full pipe", true, 100},
      {"text larger than the pipe", false, 200'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::size_t filled = c.prefill ? fillUp(out[1]) : 0;
    expectStallDropsTexts(out[0], out[1], filled, c.firstSize);
  }
}

// The same on a terminal, which takes no write that does not wait: the
// host writes through a non-blocking descriptor of its own on it, or,
// where it may not open the terminal again (another user's, after su),
// breaks a blocked write with its timer.
TEST_F(LinuxHostTest, StalledTerminalDropsTextsWithinTheBound) {
  const struct {
    const char* what;
    bool anotherUsers;      // the terminal root's, the writer another user
    bool prefill;           // the terminal full before the first text
    std::size_t firstSize;  // bytes of the first text
  } cases[] = {
      {"full terminal", false, true, 100},
      {"text larger than the terminal takes", false, false, 200'000},
      {"another user's full terminal", true, true, 100},
      {"another user's terminal, text larger than it takes", true, false, 200'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.anotherUsers && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": needs root to write as another user\n";
      continue;
    }
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    ASSERT_EQ(::fchmod(slave, 0600), 0);
    const std::size_t filled = c.prefill ? fillUp(slave) : 0;
    expectStallDropsTexts(master, slave, filled, c.firstSize, [&] {
      return !c.anotherUsers || (::setgid(65534) == 0 && ::setuid(65534) == 0);
    });
  }
}

TEST_F(LinuxHostTest, KeyModeIsLeftOnEveryWayOut) {
  const struct {
    int signal;  // 0: the run's own end, with return code 3
    const char* shown;
  } cases[] = {
      {SIGINT, "\x1b[?25h\x1b[0m"},
      {SIGTERM, "\x1b[?25h\x1b[0m"},
      {SIGHUP, "\x1b[?25h\x1b[0m"},
      {SIGQUIT, "\x1b[?25h\x1b[0m"},
      {0, "\x1b[?25h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    const PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master;
    const std::string& slave = pty.slave;
    const int observer = pty.observer;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);

    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::close(master);
      ::setsid();
      if (::open(slave.c_str(), O_RDWR) < 0) ::_exit(20);  // becomes the controlling terminal
      {
        LinuxHost host;
        host.readKeyBytes(8);
        [[maybe_unused]] ssize_t w = ::write(report[1], "R", 1);
        std::string keys;
        while (keys.size() < 2) {
          keys += host.readKeyBytes(8);
          ::usleep(1000);
        }
        keys += host.ctrlHeld() == -1 ? "U" : "K";  // a pseudo-terminal cannot tell
        w = ::write(report[1], keys.data(), keys.size());
        while (c.signal != 0) ::pause();
        // The run's own end: the cursor shown, then the host goes as main returns.
        host.writeScreen(screen_codes::kShowCursor);
      }
      ::_exit(3);
    }
    ::close(report[1]);
    ASSERT_EQ(collect(report[0], 1, 30000), "R");
    termios mode{};
    ASSERT_EQ(::tcgetattr(observer, &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);

    ASSERT_EQ(::write(master, "ab", 2), 2);
    EXPECT_EQ(collect(report[0], 3, 30000), "abU");
    if (c.signal != 0) ::kill(pid, c.signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }
    ASSERT_EQ(::tcgetattr(observer, &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    // Echoed keys would come first; nothing follows.
    EXPECT_EQ(collect(master, std::strlen(c.shown), 5000), c.shown);
    EXPECT_EQ(collect(master, 64, 100), "");

    ::close(report[0]);
  }
}

// A job stopped with SIGTSTP in the foreground of a terminal, as a shell
// runs it: the terminal's mode is given back before the stop, and after
// the continue the next key read takes key mode again, keys typed while
// stopped kept. A session leader stands in for the shell, so that the
// job's process group is not orphaned and really stops.
TEST_F(LinuxHostTest, KeyModeIsGivenBackOnStopAndTakenAgainAfterContinue) {
  const PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const int master = pty.master;
  const std::string& slave = pty.slave;
  const int observer = pty.observer;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(observer, &before), 0);

  const pid_t shell = ::fork();
  if (shell == 0) {
    ::alarm(60);
    ::close(master);
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
    if (tty < 0) ::_exit(20);
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      while (::tcgetpgrp(tty) != ::getpgrp()) ::usleep(1000);
      {
        LinuxHost host;
        host.readKeyBytes(8);
        [[maybe_unused]] ssize_t w = ::write(report[1], "R", 1);
        std::string keys;
        while (keys.size() < 2) {
          keys += host.readKeyBytes(8);
          ::usleep(1000);
        }
        w = ::write(report[1], keys.data(), keys.size());
      }
      ::_exit(0);
    }
    ::setpgid(job, job);
    // The job's id is in the pipe before the job may write there: it
    // waits for the terminal, which it has only after this.
    pid_t pids[1] = {job};
    [[maybe_unused]] ssize_t w = ::write(report[1], pids, sizeof pids);
    ::tcsetpgrp(tty, job);
    int status = 0;
    ::waitpid(job, &status, WUNTRACED);
    w = ::write(report[1], WIFSTOPPED(status) ? "S" : "N", 1);
    ::waitpid(job, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 30);
  }
  ::close(report[1]);
  pid_t job = -1;
  ASSERT_EQ(::read(report[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
  ASSERT_EQ(collect(report[0], 1, 30000), "R");
  termios mode{};
  ASSERT_EQ(::tcgetattr(observer, &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u) << "key mode taken";

  ::kill(job, SIGTSTP);
  ASSERT_EQ(collect(report[0], 1, 30000), "S");
  ASSERT_EQ(::tcgetattr(observer, &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "mode given back before the stop";
  // Typed while stopped; the shell's own mode is in place.
  ASSERT_EQ(::tcsetattr(observer, TCSANOW, &before), 0);
  ASSERT_EQ(::write(master, "ab", 2), 2);

  ::kill(job, SIGCONT);
  EXPECT_EQ(collect(report[0], 2, 30000), "ab") << "keys read after the continue";
  int status = 0;
  ::waitpid(shell, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(::tcgetattr(observer, &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  ::close(report[0]);
}

// --- Clock -----------------------------------------------------------------

// The clock reads the zone TZ names at each reading: the test only sets
// TZ, and expects UTC plus the zone's fixed offset.
// A reading of `clock`, and the second of the realtime clock it was taken
// in: the same before and after it (time() may take a coarser clock that
// lags by a tick). 0 where no second held still for a reading.
ClockReading readingInOneSecond(Clock& clock, time_t& second) {
  auto now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  ClockReading r;
  time_t before = 0, after = 1;
  for (int tries = 0; tries < 5 && before != after; ++tries) {
    before = now();
    r = clock.now();
    after = now();
  }
  second = before == after ? before : 0;
  return r;
}

// The local time of `second` in a zone `offsetSeconds` east of UTC.
tm localTimeAt(time_t second, long offsetSeconds) {
  const time_t shifted = second + offsetSeconds;
  tm local{};
  ::gmtime_r(&shifted, &local);
  return local;
}

TEST_F(LinuxHostTest, ClockReadsLocalTime) {
  const char* previous = std::getenv("TZ");
  const std::string saved = previous != nullptr ? previous : "";
  // A zone the process has already taken in, so that a reading that does
  // not look at TZ again shows +07:00 instead of the zone set below.
  ::setenv("TZ", "<+07>-7", 1);
  ::tzset();
  struct Zone { const char* tz; long offsetSeconds; };
  const Zone zones[] = {{"UTC0", 0}, {"<+0530>-5:30", 5 * 3600 + 30 * 60}, {"<-03>3", -3 * 3600}};
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    ::setenv("TZ", zone.tz, 1);
    time_t at = 0;
    const ClockReading r = readingInOneSecond(host_, at);
    ASSERT_NE(at, 0) << "no second held still for a reading";
    const tm expected = localTimeAt(at, zone.offsetSeconds);
    EXPECT_EQ(r.year, expected.tm_year + 1900);
    EXPECT_EQ(r.month, expected.tm_mon + 1);
    EXPECT_EQ(r.day, expected.tm_mday);
    EXPECT_EQ(r.weekday, expected.tm_wday);
    EXPECT_EQ(r.hour, expected.tm_hour);
    EXPECT_EQ(r.minute, expected.tm_min);
    EXPECT_EQ(r.second, expected.tm_sec);
    EXPECT_GE(r.hundredths, 0);
    EXPECT_LE(r.hundredths, 99);
  }
  if (previous != nullptr)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// Whether a reading of `clock` is the local time of a zone `offsetSeconds`
// east of UTC, at the second the reading was taken.
bool readsZone(Clock& clock, long offsetSeconds) {
  time_t at = 0;
  const ClockReading r = readingInOneSecond(clock, at);
  const tm expected = localTimeAt(at, offsetSeconds);
  return at != 0 && r.year == expected.tm_year + 1900 && r.month == expected.tm_mon + 1 &&
         r.day == expected.tm_mday && r.hour == expected.tm_hour && r.minute == expected.tm_min &&
         r.second == expected.tm_sec;
}

// The zone is taken in again only when TZ's text changes, TZ unset (the
// machine's zone, /etc/localtime) among the texts: with a machine zone
// other than UTC, each change to it and from it shows at once.
TEST_F(LinuxHostTest, ClockFollowsEveryChangeOfTzWithinARun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the machine a zone of its own";
  const char* kolkata = "/usr/share/zoneinfo/Asia/Kolkata";  // +05:30 all year
  if (::access(kolkata, R_OK) != 0) GTEST_SKIP() << "no " << kolkata << " (tzdata)";
  const int status = inChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(kolkata, "/etc/localtime", nullptr, MS_BIND, nullptr) != 0)
      return 100;
    const struct {
      const char* tz;  // nullptr: unset
      long offsetSeconds;
    } steps[] = {
        {"<+01>-1", 3600},  // a text no earlier reading of this process had
        {nullptr, 5 * 3600 + 30 * 60}, {"<-03>3", -3 * 3600}, {nullptr, 5 * 3600 + 30 * 60},
        {"<-03>3", -3 * 3600},         {"UTC0", 0},           {nullptr, 5 * 3600 + 30 * 60},
    };
    LinuxClock clock;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      if (steps[i].tz != nullptr)
        ::setenv("TZ", steps[i].tz, 1);
      else
        ::unsetenv("TZ");
      if (!readsZone(clock, steps[i].offsetSeconds)) return 1 + static_cast<int>(i);
    }
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the reading of step " << WEXITSTATUS(status) << " was in another zone";
}

TEST_F(LinuxHostTest, SleepLastsItsTimeThroughSignals) {
  struct sigaction tick {}, previous{};
  tick.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGALRM, &tick, &previous), 0);
  const itimerval once{{0, 0}, {0, 20'000}};
  ::setitimer(ITIMER_REAL, &once, nullptr);
  const auto start = std::chrono::steady_clock::now();
  host_.sleepMs(100);
  const auto slept = std::chrono::steady_clock::now() - start;
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(slept, std::chrono::milliseconds(100));
  EXPECT_LT(slept, std::chrono::seconds(10));  // a loaded machine may be slow, never this slow
}

}  // namespace
}  // namespace veldra
