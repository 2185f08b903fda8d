// veldra given a node emulator's drives, as veldra-bridge runs it: the
// command tail's paths are DOS paths on those drives, and the messages
// show them as DOS would.
#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

class DrivesTest : public ProcessTest {
 protected:
  // Drive C holds the board: node directories are board(n), linked in
  // under C:\BBS.
  DrivesTest() {
    fs::create_directories(dir() / "c" / "bbs");
    fs::create_directory_symlink(board("1"), dir() / "c" / "bbs" / "node1");
  }
  Launch onDrives(std::vector<std::string> words, std::string current) {
    Launch l = veldra(std::move(words));
    l.env["VELDRA_DRIVE_C"] = (dir() / "c").string();
    l.env["VELDRA_DIRECTORY"] = std::move(current);
    return l;
  }
};

TEST_F(DrivesTest, TailPathsAreDosPathsOnTheDrives) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    const char* current;
    int status;
    const char* shown;    // a line the console shows, colours taken out
    const char* logAt;    // where the event log is then, under the test's directory ("": nowhere)
  };
  const Case cases[] = {
      {"absolute paths", {"LOG", "C:\\BBS", "PCBOARD", "C:\\BBS\\NODE1", "END"}, "C:\\", 0, "Node 1 - Event Ended", "c/bbs/TAVRIKON.LOG"},
      {"relative to the current directory", {"LOG", ".", "PCBOARD", "NODE1", "END"}, "C:\\BBS", 0, "Node 1 - Event Ended", "c/bbs/TAVRIKON.LOG"},
      {"dot-dot stops at the drive's root", {"LOG", "..\\..\\..\\BBS", "PCBOARD", "\\BBS\\NODE1", "END"}, "C:\\BBS\\NODE1", 0,
       "Node 1 - Event Ended", "c/bbs/TAVRIKON.LOG"},
      {"a file path shown as DOS shows it", {"PCBOARD", "C:\\BBS", "EVENT", "1", "1"}, "C:\\", 16,
       "PCBoard Data File C:\\BBS\\PCBOARD.DAT Not Found", ""},
      {"CHANGE's file path shown as DOS shows it", {"CHANGE", "C:\\BBS\\NODE1"}, "C:\\", 16,
       "Tavrikon Data File C:\\BBS\\NODE1\\TAVRIKON.DAT Not Found", ""},
      {"a drive the map does not hold", {"LOG", "E:\\BBS", "PCBOARD", "C:\\BBS\\NODE1", "END"}, "C:\\", 16, "Invalid File Path Specified", ""},
      {"a drive alone", {"LOG", "C:", "PCBOARD", "C:\\BBS\\NODE1", "END"}, "C:\\BBS", 16, "Invalid File Path Specified", ""},
      {"a host path is not one", {"LOG", "/", "PCBOARD", "C:\\BBS\\NODE1", "END"}, "C:\\", 16, "Invalid File Path Specified", ""},
      {"the log on a current drive the map does not hold", {"PCBOARD", "C:\\BBS\\NODE1", "END"}, "E:\\", 255,
       "STOP -- event log TAVRIKON.LOG", ""},
  };
  for (const Case& c : cases) {
    fs::remove(dir() / "c" / "bbs" / "TAVRIKON.LOG");
    const fs::path out = dir() / "out";
    Launch l = onDrives(c.words, c.current);
    l.stdoutFile = out;
    const Finished f = runToEnd(l, 60s);
    EXPECT_TRUE(f.exited && f.status == c.status) << c.what << ": " << f;
    const std::string shown = withoutAttributes(readFile(out));
    EXPECT_NE(shown.find(std::string(c.shown) + "\r\n"), std::string::npos) << c.what << ":\n" << shown;
    if (*c.logAt) {
      EXPECT_TRUE(fs::exists(dir() / c.logAt)) << c.what;
    }
    // No step ever finds the host's own directories.
    EXPECT_FALSE(fs::exists(dir() / "TAVRIKON.LOG")) << c.what;
    EXPECT_FALSE(fs::exists(fs::path("/BBS"))) << c.what;
  }
}

}  // namespace
}  // namespace veldra::process
