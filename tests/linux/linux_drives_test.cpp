// The Linux host with a drive map (as veldra-bridge runs it): DOS names on
// the drives find host files below each drive's directory, and never
// outside it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/file_error_printer.h"
#include "common/host_results.h"
#include "linux/linux_host.h"

namespace veldra {

using testing::codeOf;
using testing::FileSize;
using testing::Opened;
using testing::ReplacementMade;
using testing::Transfer;
namespace {

namespace fs = std::filesystem;

// Sets the drive map and the current DOS directory through environment variables, then makes a
// LinuxHost and gives it DOS names to open, probe, replace or create. Drive C is a subdirectory of
// a temporary root, so a file beside it shows whether a name can leave the drive. The variables
// belong to the whole process: each host is made after they are set, and TearDown clears them for
// the next test.
class LinuxDrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "veldra-drives-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    root_ = pattern;
    // Drive C is the directory "c"; beside it, outside every drive, a file
    // that no DOS name may reach.
    fs::create_directories(root_ / "c" / "bbs" / "node1");
    std::ofstream(root_ / "c" / "bbs" / "node1" / "pcboard.dat") << "board\r\n";
    // Upper case just as the tests ask for it, so a failure to find it cannot be due to its
    // letters.
    std::ofstream(root_ / "OUTSIDE.DAT") << "not on a drive\r\n";
    ::setenv("VELDRA_DRIVE_C", (root_ / "c").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELDRA_DRIVE_C");
    ::unsetenv("VELDRA_DIRECTORY");
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(LinuxDrivesTest, OpensWithinTheDrivesOnly) {
  struct Case { const char* what; const char* current; const char* name; FileError error; };
  const std::string outside = (root_ / "OUTSIDE.DAT").string();
  const Case cases[] = {
      {"absolute, letters as DOS gives them", "C:\\", "C:\\BBS\\NODE1\\PCBOARD.DAT", FileError::None},
      {"relative to the current directory", "C:\\BBS", "NODE1\\PCBOARD.DAT", FileError::None},
      {"a leading separator takes the current drive", "C:\\BBS\\NODE1", "\\BBS\\NODE1\\PCBOARD.DAT", FileError::None},
      {"dot-dot stops at the drive's root", "C:\\BBS", "..\\..\\..\\BBS\\NODE1\\PCBOARD.DAT", FileError::None},
      {"no dot-dot climbs out of the drive", "C:\\", "C:\\..\\OUTSIDE.DAT", FileError::FileNotFound},
      {"a drive the map does not hold", "C:\\", "E:\\BBS\\NODE1\\PCBOARD.DAT", FileError::PathNotFound},
      {"a current drive the map does not hold", "E:\\", "PCBOARD.DAT", FileError::PathNotFound},
      {"a drive alone finds nothing", "C:\\BBS", "C:", FileError::PathFileAccess},
      {"a root alone finds nothing", "C:\\BBS", "C:\\", FileError::PathFileAccess},
      {"a host path is a DOS path on the current drive", "C:\\", outside.c_str(), FileError::PathNotFound},
  };
  for (const Case& c : cases) {
    ::setenv("VELDRA_DIRECTORY", c.current, 1);
    LinuxHost host;
    const Opened o = host.openInput(c.name);
    EXPECT_EQ(o.error, c.error) << c.what;
    if (o.ok()) (void)host.close(o.handle);
    EXPECT_EQ(host.separator(), '\\') << c.what;
  }
}

TEST_F(LinuxDrivesTest, ProbesAndReplacementsKeepToTheDrives) {
  ::setenv("VELDRA_DIRECTORY", "C:\\BBS", 1);
  LinuxHost host;
  EXPECT_EQ(host.probe("C:\\BBS\\NODE1"), Entry::Directory);
  EXPECT_EQ(host.probe("NODE1\\PCBOARD.DAT"), Entry::File);
  EXPECT_EQ(host.probe("C:\\..\\OUTSIDE.DAT"), Entry::None);
  EXPECT_EQ(host.probe("E:\\BBS"), Entry::None);
  EXPECT_EQ(host.probe("C:\\"), Entry::None);
  EXPECT_EQ(ReplacementMade(host.openReplacement("E:\\BBS\\PCBOARD.DAT")).error, FileError::PathNotFound);
  EXPECT_EQ(ReplacementMade(host.openReplacement("C:")).error, FileError::PathFileAccess);
  // A new file keeps its letters below the drive's directory, itself used
  // as it is.
  const Opened o = host.openExclusive("C:\\BBS\\TAVRIKON.LOG");
  ASSERT_TRUE(o.ok()) << o.error;
  (void)host.close(o.handle);
  EXPECT_TRUE(fs::exists(root_ / "c" / "bbs" / "TAVRIKON.LOG"));
}

// A drive is VELDRA_DRIVE_ and one capital letter, A to Z, not empty; a
// run given no drive has host paths ('/' between their parts).
TEST_F(LinuxDrivesTest, EachDriveIsAVariableOfItsLetter) {
  struct Case { const char* variable; const char* value; bool drive; };
  const std::string c = (root_ / "c").string();
  const Case cases[] = {
      {"VELDRA_DRIVE_A", c.c_str(), true}, {"VELDRA_DRIVE_Z", c.c_str(), true},
      {"VELDRA_DRIVE_E", "", false},       {"VELDRA_DRIVE_d", c.c_str(), false},
      {"VELDRA_DRIVE_DX", c.c_str(), false}, {"VELDRA_DRIVE_", c.c_str(), false},
      {"VELDRA_DRIVE_[", c.c_str(), false},
  };
  ::unsetenv("VELDRA_DRIVE_C");
  for (const Case& k : cases) {
    ::setenv(k.variable, k.value, 1);
    LinuxHost host;
    EXPECT_EQ(host.separator(), k.drive ? '\\' : '/') << k.variable;
    if (k.drive) {
      const Opened o = host.openInput("\\BBS\\NODE1\\PCBOARD.DAT");  // on the one drive, the current one
      EXPECT_TRUE(o.ok()) << k.variable << ": " << o.error;
      if (o.ok()) (void)host.close(o.handle);
    }
    ::unsetenv(k.variable);
  }
}

TEST_F(LinuxDrivesTest, WithoutADriveMapNamesAreHostPaths) {
  ::unsetenv("VELDRA_DRIVE_C");
  LinuxHost host;
  EXPECT_EQ(host.separator(), '/');
  const Opened o = host.openInput((root_ / "OUTSIDE.DAT").string());
  EXPECT_TRUE(o.ok()) << o.error;
  if (o.ok()) (void)host.close(o.handle);
  EXPECT_EQ(Opened(host.openInput("C:\\BBS\\NODE1\\PCBOARD.DAT")).error, FileError::PathNotFound);
}

}  // namespace
}  // namespace veldra
