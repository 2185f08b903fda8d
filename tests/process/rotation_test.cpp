// CHANGE on real files: PCBoard's configuration comes back whole, with only
// its event time changed, or not at all.
#include <sys/stat.h>
#include <unistd.h>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

// A schedule whose events run every day, so the outcome does not depend on
// the day the test runs: 01:00 is event 1, 04:30 follows it.
constexpr std::string_view kEveryDay = "01:00,1234567\r\n04:30,1234567\r\n";

// 150 lines: line 113 the event time, lines after it with commas, quotes
// and blanks that a field-by-field rewrite would not give back.
std::string board150() {
  std::string board;
  for (int line = 1; line <= 150; ++line) {
    if (line == 113) board += "01:00";
    else if (line == 120) board += "a,b";
    else if (line == 121) board += "\"quoted, with comma\"";
    else if (line == 122) board += "  padded  ";
    else board += "Setting " + std::to_string(line);
    board += "\r\n";
  }
  return board;
}

// Splits at CR LF. A terminator at the very end adds no empty entry, so board150() gives 150
// lines, while "a\r\n\r\n" gives "a" and "". A last line without a terminator is kept, and empty
// text gives no lines.
std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    // After an unterminated last line this lands past the end of the text, which ends the loop.
    at = end + 2;
  }
  return lines;
}

// Entries of a directory other than those named.
std::vector<std::string> strayEntries(const fs::path& dir, std::vector<std::string> expected) {
  std::vector<std::string> stray;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Only extra names are reported; an expected file that is missing goes unnoticed here.
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
  }
  return stray;
}

// Keeps the configuration in a directory of its own, so that captured output and cells, which go
// in dir(), don't count as stray entries beside it.
class RotationTest : public ProcessTest {
 protected:
  fs::path pcb() const { return dir() / "pcb"; }
  fs::path boardFile() const { return pcb() / "PCBOARD.DAT"; }
  // Can be called again in the same test: an existing directory is no error, and both files are
  // written anew.
  void install(std::string_view schedule, const std::string& board) {
    fs::create_directories(pcb());
    writeFile(pcb() / "TAVRIKON.DAT", schedule);
    writeFile(boardFile(), board);
  }
  // Gives the run no stdout file, so tests that check a message build their own Launch instead.
  Finished change(std::vector<std::string> before = {}) {
    std::vector<std::string> words = std::move(before);
    words.insert(words.end(), {"CHANGE", pcb().string()});
    return runToEnd(veldra(words), 60s);
  }
};

TEST_F(RotationTest, OnlyLine113ChangesAndTheFileGrowsTo198Lines) {
  install(kEveryDay, board150());
  ::chmod(boardFile().c_str(), 0640);
  writeCells(cells(), {7, 3});

  const Finished f = change();
  // A completed change exits with 1, not 0; the failures tested below give 16 or 255.
  EXPECT_TRUE(f.exited && f.status == 1) << f;

  const std::vector<std::string> before = crlfLines(board150());
  const std::string after = readFile(boardFile());
  const std::vector<std::string> lines = crlfLines(after);
  ASSERT_EQ(lines.size(), 198u);
  for (std::size_t i = 0; i < 198; ++i) {
    const std::string expected = i == 112 ? "04:30" : i < before.size() ? before[i] : "";
    EXPECT_EQ(lines[i], expected) << "line " << i + 1;
  }
  // Two terminators in a row show that the last, empty line is itself ended by CR LF.
  EXPECT_EQ(after.substr(after.size() - 4), "\r\n\r\n");

  struct stat st{};
  ASSERT_EQ(::stat(boardFile().c_str(), &st), 0);
  // The mask takes in the setuid, setgid and sticky bits as well, so a changed special bit fails
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readCells(cells()), (Cells{7, 3})) << "the rotation reads and writes no cell";
  EXPECT_EQ(strayEntries(pcb(), {"TAVRIKON.DAT", "PCBOARD.DAT"}), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(RotationTest, ALinkIsFollowedAndStays) {
  fs::create_directories(pcb());
  fs::create_directories(dir() / "real");
  writeFile(pcb() / "TAVRIKON.DAT", kEveryDay);
  writeFile(dir() / "real" / "PCBOARD.DAT", board150());
  // The target is relative to the directory of the link, pcb, not to the working directory of the
  // run.
  fs::create_symlink("../real/PCBOARD.DAT", boardFile());

  const Finished f = change();
  EXPECT_TRUE(f.exited && f.status == 1) << f;
  // Renaming a new file over the link's own name would leave a regular file here and the real one
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(boardFile()));
  EXPECT_EQ(crlfLines(readFile(dir() / "real" / "PCBOARD.DAT"))[112], "04:30");
}

TEST_F(RotationTest, AFileSizeLimitFailsTheRunAndKeepsTheFile) {
  install(kEveryDay, board150());
  const std::string before = readFile(boardFile());
  // The board must be larger than the limit below, or the rewrite would fit and nothing would
  // fail.
  ASSERT_GT(before.size(), 1024u);

  Launch limited = veldra({"CHANGE", pcb().string()});
  // prlimit sets the limit and then runs veldra with the remaining words. The limit holds for each
  // file the run writes, so its captured output has to stay within 1024 bytes too.
  limited.argv.insert(limited.argv.begin(), {"prlimit", "--fsize=1024"});
  limited.argv[0] = "/usr/bin/prlimit";
  limited.stdoutFile = dir() / "out";
  const Finished f = runToEnd(limited, 60s);
  EXPECT_TRUE(f.exited && f.status == 255) << f;
  EXPECT_NE(readFile(dir() / "out").find("\r\nDisk full"), std::string::npos);
  EXPECT_EQ(readFile(boardFile()), before);
  EXPECT_EQ(strayEntries(pcb(), {"TAVRIKON.DAT", "PCBOARD.DAT"}), std::vector<std::string>{})
      << "no temporary file is left behind";
}

TEST_F(RotationTest, EveryFailingRotationLeavesTheFileAsItWas) {
  struct Case { std::string name; std::string schedule; std::string board; int status; std::string message; };
  std::string board200;
  // 199 items, one more than the 198 lines a successful change leaves.
  for (int i = 0; i < 199; ++i) board200 += "x\r\n";
  // A comma in line 1 makes line 112 item 113.
  std::vector<std::string> shifted = crlfLines(board150());
  shifted[0] = "a,b";
  shifted[111] = "01:00";
  std::string commaBefore113;
  for (const std::string& line : shifted) commaBefore113 += line + "\r\n";
  const Case cases[] = {
      {"one record", "01:00,1234567\r\n", board150(), 16, "Tavrikon Data File Only Defines 1 Event"},
      {"out of order", "04:30,1234567\r\n01:00,1234567\r\n", board150(), 16, "Tavrikon Data File Out of Order"},
      {"no current event", "02:00,1234567\r\n03:00,1234567\r\n", board150(), 16,
       "Unable to Locate Current Event in Event Table"},
      {"199 items", std::string(kEveryDay), board200, 16, "PCBoard Data File Elements Exceed Expected Maximum"},
      {"item 113 not line 113", std::string(kEveryDay), commaBefore113, 16, "PCBoard Data File Layout Not Supported"},
      {"record without its days", "01:00,1234567\r\n04:30", board150(), 255, "Input past end of file"},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh files, so nothing carries over from the one before.
    install(c.schedule, c.board);
    Launch l = veldra({"CHANGE", pcb().string()});
    l.stdoutFile = dir() / "out";
    const Finished f = runToEnd(l, 60s);
    EXPECT_TRUE(f.exited && f.status == c.status) << c.name << ": " << f;
    // Colour sequences are removed first, as one inside the message would break the match.
    EXPECT_NE(withoutAttributes(readFile(dir() / "out")).find(c.message), std::string::npos) << c.name;
    EXPECT_EQ(readFile(boardFile()), c.board) << c.name;
    EXPECT_EQ(strayEntries(pcb(), {"TAVRIKON.DAT", "PCBOARD.DAT"}), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace veldra::process
