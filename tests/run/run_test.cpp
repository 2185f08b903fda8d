// Whole command lines on the fake host: the bytes of the console, the exit
// status, and what the run left in the cells and the files.
#include "run/run.h"

#include <gtest/gtest.h>

#include "command/command.h"
#include "console/console.h"
#include "common/board_file.h"
#include "host/fake_host.h"

namespace veldra {
namespace {

using testing::FakeHost;

const std::string kEsc = "\x1b";
// The time and two blanks, which stand in front of the text of each stamped line; the text then
// sets its own colour.
std::string stamp(const std::string& time) { return kEsc + "[0;36;40m" + time + "  "; }
std::string line(const std::string& time, const std::string& colourCode, const std::string& text) {
  return stamp(time) + kEsc + "[0;" + colourCode + "m" + text + "\r\n";
}
// Carries one blank before its line end and no time stamp. It is both the first and the last line
// of a run that ends normally.
const std::string kReset = kEsc + "[0m \r\n";

std::string startLines(const std::string& t) {
  return kReset + line(t, "1;33;40", std::string(kTitle)) + line(t, "37;40", std::string(kStartText));
}
std::string endLines(const std::string& t) { return line(t, "1;33;40", std::string(kEndText)) + kReset; }
// The count brings its own leading blank, as in " 7", so none stands after "Node Count is:".
std::string cellLines(const std::string& t, const std::string& event, const std::string& count) {
  return stamp(t) + kEsc + "[0;37;40mMain Event is: " + kEsc + "[0;35;40m" + event + "\r\n" + stamp(t) +
         kEsc + "[0;37;40mNode Count is:" + kEsc + "[0;35;40m" + count + "\r\n";
}

// The clock is fixed at 09:15:02 so that whole outputs can be compared. Tests that loop over cases
// build a fresh FakeHost for each and set its clock themselves, or output and cells would carry
// over from case to case.
struct FrameTest : ::testing::Test {
  FakeHost host;
  void SetUp() override { host.setTime(5, 9, 15, 2); }
  int run(std::string_view tail) { return runVeldra(host, tail); }
};

// Each cell holds one byte, so SET keeps a number modulo 256: 256 becomes 0 and shows as Not
// Active, 300 becomes 300 - 256 = 44, and -1 becomes 255. A flag other than 0 shows as Active, 255
// as well as 1.
TEST_F(FrameTest, CellActionsWriteExactBytes) {
  struct Case { std::string tail; std::uint8_t flag, count; std::string event, shown; std::uint8_t afterFlag, afterCount; };
  const Case cases[] = {
      {"", 0, 7, "Not Active", " 7", 0, 7},
      {"display", 1, 2, "Active", " 2", 1, 2},
      {"DiSpLaY", 0, 0, "Not Active", " 0", 0, 0},
      {"SET 256 300", 9, 9, "Not Active", " 44", 0, 44},
      {"SET 1 2", 0, 0, "Active", " 2", 1, 2},
      {"SET &HFF -1", 0, 0, "Active", " 255", 255, 255},
      {"RESET", 255, 3, "Not Active", " 0", 0, 0},
      {"SET(1 2)", 0, 0, "Active", " 2", 1, 2},
  };
  for (const Case& c : cases) {
    FakeHost h;
    h.setTime(5, 9, 15, 2);
    h.cells[0] = c.flag;
    h.cells[1] = c.count;
    EXPECT_EQ(runVeldra(h, c.tail), 0) << c.tail;
    EXPECT_EQ(h.out, startLines("09:15:02") + cellLines("09:15:02", c.event, c.shown) + endLines("09:15:02"))
        << c.tail;
    EXPECT_EQ(h.cells[0], c.afterFlag) << c.tail;
    EXPECT_EQ(h.cells[1], c.afterCount) << c.tail;
    EXPECT_TRUE(h.files.empty()) << c.tail << ": cell actions touch no file";
  }
}

TEST_F(FrameTest, EveryStatusLineIsOneWrite) {
  run("DISPLAY");
  ASSERT_EQ(host.writes.size(), 7u);  // reset, title, start, two cell lines, end, reset
  // A write shorter than two bytes would make the start position wrap round and substr throw,
  // which fails the test too.
  for (const std::string& w : host.writes) EXPECT_EQ(w.substr(w.size() - 2), "\r\n");
}

TEST_F(FrameTest, ScreenIsClearedAfterTheFirstResetTextAndCursorShownAtExit) {
  run("DISPLAY");
  // Guards the fixed indexes and back() below. In the transcript "O:" marks console output and
  // "T:" the terminal control text, which stays out of host.out; that is why the exact outputs
  // elsewhere hold no clear-screen bytes.
  ASSERT_GE(host.transcript.size(), 3u);
  EXPECT_EQ(host.transcript[0], "O:" + kReset);
  EXPECT_EQ(host.transcript[1], "T:" + kEsc + "[H" + kEsc + "[2J" + kEsc + "[?25l");
  EXPECT_EQ(host.transcript.back(), "T:" + kEsc + "[?25h");
}

// Every rejected command line: its one red line, status 16, and nothing
// shared touched.
TEST_F(FrameTest, RejectedCommandLines) {
  struct Case { std::string tail; std::string message; };
  // A fraction does not slip into the range: 60.6 is not cut to 60, nor 0.5 raised to 1. In "WAIT
  // LOG BBS" the word LOG is taken as the minutes, not as a keyword. "LOG BBS/" is refused
  // although the directory BBS exists.
  const Case cases[] = {
      {"DISP", "Invalid Parameter Specified"},
      {"()", "Invalid Parameter Specified"},
      {"( )  ", "Invalid Parameter Specified"},
      {"WAIT 5 XYZ", "Invalid Parameter Specified"},
      {"EVENT 5 3 7", "Invalid Parameter Specified"},
      {"WAIT", "Insufficient Parameter(s) Specified"},
      {"EVENT", "Insufficient Parameter(s) Specified"},
      {"EVENT 5", "Insufficient Parameter(s) Specified"},
      {"SYSOP 5 5", "Insufficient Parameter(s) Specified"},
      {"SET", "Insufficient Parameter(s) Specified"},
      {"SET 1", "Insufficient Parameter(s) Specified"},
      {"LOG", "Insufficient Parameter(s) Specified"},
      {"PCBOARD", "Insufficient Parameter(s) Specified"},
      {"CHANGE", "Insufficient Parameter(s) Specified"},
      {"WAIT 0", "Minutes Must Be 1 to 60"},
      {"WAIT 61", "Minutes Must Be 1 to 60"},
      {"WAIT ABC", "Minutes Must Be 1 to 60"},
      {"WAIT 0.5", "Minutes Must Be 1 to 60"},
      {"WAIT 60.6", "Minutes Must Be 1 to 60"},
      {"WAIT LOG BBS", "Minutes Must Be 1 to 60"},
      {"SYSOP 5 0 2", "Minutes Must Be 1 to 60"},
      {"EVENT 5 0", "Number of Nodes Must Be 1 to 9"},
      {"EVENT 5 10", "Number of Nodes Must Be 1 to 9"},
      {"LOG NOWHERE", "Invalid File Path Specified"},
      {"LOG BBS/", "Invalid File Path Specified"},
      {"LOG /", "Invalid File Path Specified"},
      {"PCBOARD NOWHERE EVENT 5 1", "Invalid File Path Specified"},
      {"CHANGE NOWHERE", "Invalid File Path Specified"},
  };
  for (const Case& c : cases) {
    FakeHost h;
    h.setTime(5, 9, 15, 2);
    h.addDirectory("BBS");
    // With the board file in place, no line can fail for want of it, and the message must come
    // from the command line itself.
    h.addFile("PCBOARD.DAT", testing::boardOfNode("3"));
    h.cells[0] = 0;
    h.cells[1] = 5;
    const auto filesBefore = h.files;
    EXPECT_EQ(runVeldra(h, c.tail), 16) << c.tail;
    EXPECT_EQ(h.out, startLines("09:15:02") + line("09:15:02", "31;40", c.message) + endLines("09:15:02"))
        << c.tail;
    EXPECT_EQ(h.cells[0], 0) << c.tail;
    EXPECT_EQ(h.cells[1], 5) << c.tail;
    EXPECT_EQ(h.files, filesBefore) << c.tail;
  }
}

TEST_F(FrameTest, NumbersThatCannotBeConvertedStopTheRun) {
  struct Case { std::string tail; std::string report; };
  // 40000 is above 32767, the highest signed 16-bit number, and &H10000 is one more than 16 bits
  // can hold. A fraction or decimal point with the suffix % or & is a mismatch of type.
  const Case cases[] = {
      {"WAIT 40000", "Overflow"}, {"SET 1 &H10000", "Overflow"}, {"WAIT 1E999", "Overflow"},
      {"WAIT 1.5%", "Type mismatch"}, {"EVENT 5 2.0&", "Type mismatch"},
  };
  for (const Case& c : cases) {
    FakeHost h;
    h.setTime(5, 9, 15, 2);
    h.cells[1] = 5;
    EXPECT_EQ(runVeldra(h, c.tail), 255) << c.tail;
    // This stop prints its report without stamp or colour, and neither the end line nor the
    // closing reset follows.
    EXPECT_EQ(h.out, startLines("09:15:02") + "\r\n" + c.report + "\r\n") << c.tail;
    EXPECT_EQ(h.cells[1], 5) << c.tail;
  }
}

TEST_F(FrameTest, MissingBoardFileBeforeAnActionNeedingTheLabel) {
  for (std::string tail : {"END", "WAIT 1", "EVENT 1 1", "SYSOP 1 1 1", "LOG BBS", "PCBOARD BBS END"}) {
    FakeHost h;
    h.setTime(5, 9, 15, 2);
    h.addDirectory("BBS");
    h.cells[0] = 255;
    // rfind with position 0 asks whether the tail begins with PCBOARD; only then does the
    // directory BBS stand in front of the file's name.
    const std::string filePath = tail.rfind("PCBOARD", 0) == 0 ? "BBS/PCBOARD.DAT" : "PCBOARD.DAT";
    EXPECT_EQ(runVeldra(h, tail), 16) << tail;
    EXPECT_EQ(h.out, startLines("09:15:02") + line("09:15:02", "31;40", "PCBoard Data File " + filePath + " Not Found") +
                         endLines("09:15:02"))
        << tail;
    EXPECT_EQ(h.cells[0], 255) << tail;
    EXPECT_TRUE(h.files.empty()) << tail;
  }
}

TEST_F(FrameTest, TheLastActionWinsAndParametersStay) {
  // EVENT 10 3 WAIT 5: WAIT runs with a budget of 150 polls.
  host.addFile("PCBOARD.DAT", testing::boardOfNode("91"));
  // EVENT would have been the action had no keyword followed; the message below is that of a wait
  // that used up its polls.
  EXPECT_EQ(run("EVENT 10 3 WAIT 5"), 16);
  EXPECT_EQ(host.sleeps, 150);
  EXPECT_NE(host.out.find("Node 91" + kEsc + "[0;31;40m - Event StartUp Not Detected"), std::string::npos);
}

TEST_F(FrameTest, DirectoriesGoInFrontOfThePathEachTime) {
  host.addDirectory("A");
  host.addDirectory("B");
  // Two LOG directories stack; the node-down line then needs B/A/TAVRIKON.LOG.
  host.addFile("PCBOARD.DAT", testing::boardOfNode("3"));
  // A and B each exist, so both pass as directories when read, but B/A does not. The log therefore
  // cannot be opened, and the run stops with 255.
  EXPECT_EQ(run("LOG A LOG B"), 255);
  EXPECT_NE(host.out.find("\r\nSTOP"), std::string::npos);
  EXPECT_NE(host.out.find("B/A/TAVRIKON.LOG"), std::string::npos);
}

// Each directory goes in front of what the file path holds by then, the last
// one read first, whatever keywords stand between them.
TEST_F(FrameTest, StackedDirectoriesKeepTheirLettersAndOrder) {
  struct Case { std::string_view tail; std::string_view shown; };
  // Second row: PCBOARD.DAT becomes XY/PCBOARD.DAT, LOG AB leaves that path alone, and ZW1 then
  // goes in front. A directory named twice is put in front twice. The board files do not exist, so
  // the Not Found line shows the path that was built.
  const Case cases[] = {
      {"PCBOARD XY END", "XY/PCBOARD.DAT Not Found"},
      {"PCBOARD XY LOG AB PCBOARD ZW1 END", "ZW1/XY/PCBOARD.DAT Not Found"},
      {"PCBOARD XY PCBOARD XY PCBOARD ZW1 DISPLAY END", "ZW1/XY/XY/PCBOARD.DAT Not Found"},
  };
  for (const Case& c : cases) {
    FakeHost h;
    for (const char* d : {"XY", "AB", "ZW1"}) h.addDirectory(d);
    EXPECT_EQ(runVeldra(h, c.tail), 16) << c.tail;
    EXPECT_NE(h.out.find("PCBoard Data File " + std::string(c.shown)), std::string::npos) << c.tail << "\n" << h.out;
  }
  host.addDirectory("AB");
  host.addDirectory("CD1");
  host.addFile("PCBOARD.DAT", testing::boardOfNode("3"));
  // The same for the log's path, with SET between the two directories: AB/TAVRIKON.LOG, then
  // CD1/AB/TAVRIKON.LOG.
  EXPECT_EQ(run("LOG AB SET 1 2 LOG CD1 EVENT 1 1"), 255);
  EXPECT_NE(host.out.find("CD1/AB/TAVRIKON.LOG"), std::string::npos) << host.out;
}

TEST_F(FrameTest, LogAloneCountsTheNodeDownAndShowsTheCells) {
  host.addDirectory("BBS");
  host.addFile("PCBOARD.DAT", testing::boardOfNode("3"));
  host.cells[1] = 4;
  // LOG with no action after it still counts: the node number comes from the board file, the count
  // goes from 4 to 5, and the cells are shown after the change.
  EXPECT_EQ(run("LOG BBS"), 0);
  EXPECT_EQ(host.file("BBS/TAVRIKON.LOG"), "03-15-1991 09:15:02 Node 3 - Node Down Counter Updated\r\n");
  EXPECT_EQ(host.cells[1], 5);
  EXPECT_NE(host.out.find(cellLines("09:15:02", "Not Active", " 5")), std::string::npos);
}

TEST_F(FrameTest, ChangeIgnoresEverythingAfterItsDirectory) {
  host.addDirectory("PCB");
  // XYZ alone would be an invalid parameter and WAIT lacks its minutes. The run gets past both and
  // fails only on the missing data file.
  EXPECT_EQ(run("CHANGE PCB XYZ WAIT"), 16);
  EXPECT_EQ(host.out.find("Invalid Parameter"), std::string::npos);
  EXPECT_NE(host.out.find("Tavrikon Data File PCB/TAVRIKON.DAT Not Found"), std::string::npos);
}

TEST(CommandTail, TakenByTheDosRules) {
  struct Case { std::string_view raw; std::string_view tail; };
  // Leading blanks go, but a tab and trailing blanks stay. A CR or NUL ends the tail, and an empty
  // one becomes DISPLAY. That default does not apply to "()", whose brackets turn into two blanks.
  // Only ASCII letters are raised, so the byte E4 stays. The length 5 is given because a plain
  // literal would end at its NUL.
  const Case cases[] = {
      {"", "DISPLAY"},
      {"   ", "DISPLAY"},
      {"  wait(10)", "WAIT 10 "},
      {"set 1 2  ", "SET 1 2  "},
      {"\tdisplay", "\tDISPLAY"},
      {"display\rjunk", "DISPLAY"},
      {std::string_view("log\0x", 5), "LOG"},
      {"\r", "DISPLAY"},
      {"()", "  "},
      {"\xe4rger", "\xe4RGER"},
  };
  for (const Case& c : cases) EXPECT_EQ(takeCommandTail(c.raw), c.tail) << '"' << c.raw << '"';
}

// Long tails of any bytes: each of these begins with a word that is no
// keyword, or with none at all, so each is rejected as the first word.
TEST(CommandTail, LongTailsOfAnyBytesAreRejectedWhole) {
  std::string raw;  // its NUL, at byte 145, ends the tail
  // As 37 is odd, each run of 256 bytes holds every byte value once. At i = 90 the sum is 3341,
  // which is 13 modulo 256, a CR, and a CR ends the tail as well.
  for (int i = 0; i < 70000; ++i) raw.push_back(static_cast<char>((i * 37 + 11) % 256));
  // The blanks before X are dropped and X is left as the first word; the 50000 brackets become
  // blanks and leave no word.
  const std::string tails[] = {raw, std::string(100000, 'A'), std::string(100000, ' ') + "X", std::string(50000, '(')};
  for (const std::string& tail : tails) {
    FakeHost h;
    h.setTime(5, 9, 15, 2);
    // Only the first 20 bytes go into the failure text, as a whole tail can be 100001 bytes long.
    EXPECT_EQ(runVeldra(h, tail), 16) << tail.substr(0, 20);
    EXPECT_EQ(h.out, startLines("09:15:02") + line("09:15:02", "31;40", "Invalid Parameter Specified") +
                         endLines("09:15:02"))
        << tail.substr(0, 20);
  }
}

}  // namespace
}  // namespace veldra
