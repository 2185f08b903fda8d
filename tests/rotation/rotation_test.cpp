// CHANGE on the fake host: the schedule file, the choice of the current and
// the next event, the rewrite of PCBOARD.DAT and every way a rotation ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "run/run.h"
#include "common/board_file.h"
#include "common/status_line.h"
#include "ctl/schedule_agreement.h"
#include "host/fake_host.h"

namespace veldra {
namespace {

using testing::FakeHost;
using testing::Op;

// The values run from 0 for Sunday, and a schedule's day digit is one higher: Mon is 1 and looks
// for the digit 2, Sat is 6 and looks for 7. The days text "246" so means Monday, Wednesday and
// Friday.
enum Day { Sun, Mon, Tue, Wed, Thu, Fri, Sat };  // the host's weekday numbers

// Tied to the clock that prepare() sets. shown() reports a line with another stamp as malformed,
// so the two must change together.
const std::string kStamp = "22:15:00";
const std::string kSchedule = "PCB/TAVRIKON.DAT";
const std::string kBoard = "PCB/PCBOARD.DAT";
// The colour before the text is the notation of shown(), not part of what the program writes.
const std::string kUpdated = "blue: PCB/PCBOARD.DAT Updated for Next Event";

// --- the files of a rotation ----------------------------------------------

struct Record {
  // Both fields are plain text, and days holds the digits 1 for Sunday to 7 for Saturday. An empty
  // time is allowed and can match an empty item 113.
  std::string time, days;
};

// Fields are written without quotes, so a comma inside one would shift all fields after it. Cases
// that need quotes, stray blanks or a missing line end spell out their bytes instead.
std::string records(const std::vector<Record>& rs) {
  std::string s;
  for (const Record& r : rs) s += r.time + "," + r.days + "\r\n";
  return s;
}

// n records at 01:00, 02:00, ... every day of the week.
std::vector<Record> hourly(int n) {
  std::vector<Record> rs;
  // The leading zero keeps the records in order, since times compare as text: "09:00" comes before
  // "10:00", but "9:00" would come after it and the schedule would be refused as out of order.
  for (int k = 1; k <= n; ++k) rs.push_back({(k < 10 ? "0" : "") + std::to_string(k) + ":00", "1234567"});
  return rs;
}

// The example week: 01:00 daily, 04:30 Monday, Wednesday and Friday, 04:30
// Tuesday and Thursday.
const std::string kWeek = records({{"01:00", "1234567"}, {"04:30", "246"}, {"04:30", "35"}});

std::vector<std::string> boardLines(int n, const std::string& line113) { return testing::boardLines(n, {{113, line113}}); }
std::string board(int n, const std::string& line113) { return testing::boardFile(n, {{113, line113}}); }
// For boards where lines other than 113 matter too. The map goes from line number, counted from 1,
// to the text of that line.
std::string board(int n, const std::map<int, std::string>& given) { return testing::boardFile(n, given); }
using testing::boardLines;
using testing::joinedLines;

// What a rewrite must leave: the same lines, line 113 replaced, padded with
// empty lines to 198.
std::string rewritten(std::vector<std::string> lines, const std::string& newTime) {
  if (lines.size() < 198) lines.resize(198);
  lines[112] = newTime;
  return joinedLines(lines);
}

// A machine with the PCBoard directory PCB, during an event night (cells
// 1 and 3). A file given as nullopt is left out.
void prepare(FakeHost& h, Day day, const std::optional<std::string>& schedule,
             const std::optional<std::string>& boardBytes) {
  // 22:15:00 is the time kStamp expects in every status line. Only the weekday differs between
  // cases, and it decides which day digit is looked up.
  h.setTime(day, 22, 15, 0);
  h.addDirectory("PCB");
  // An absent file and an empty one are different cases: nullopt gives "Not Found", while an empty
  // string gives a file whose event table is empty.
  if (schedule) h.addFile(kSchedule, *schedule);
  if (boardBytes) h.addFile(kBoard, *boardBytes);
  // Two different values, neither of them zero, so that clearing, swapping or overwriting the
  // cells shows up when a test compares them after the run.
  h.cells[0] = 1;
  h.cells[1] = 3;
}

// --- what a run showed ----------------------------------------------------

// Every status line written, in order, as "colour: text". The time
// stamp is checked and dropped; the reset text and a fatal stop's report
// are left out.
std::vector<std::string> shown(const FakeHost& h) {
  std::vector<std::string> lines;
  for (const std::string& w : h.writes) {
    // rfind with position 0 tests only the start of the text. A fatal stop's report begins with a
    // line end, which no status line does, and expectStopped() checks it on its own.
    if (w == kResetText || w.rfind("\r\n", 0) == 0) continue;
    const std::optional<testing::StatusLine> line = testing::readStatusLine(w);
    if (!line || !w.ends_with("\r\n") || line->stamp != kStamp || line->parts.size() != 1) {
      // A malformed line is kept under this label rather than dropped, so the comparison with the
      // expected lines fails and prints the offending text. A line in more than one colour counts
      // as malformed as well.
      lines.push_back("not a status line: " + w);
      continue;
    }
    lines.push_back(line->parts[0].first + ": " + line->parts[0].second);
  }
  return lines;
}

// The status lines of a whole CHANGE run: the start display twice, the
// rotation's own lines, and the end line unless the run stopped.
std::vector<std::string> wholeRun(const std::vector<std::string>& rotation, bool ended = true) {
  // Screen clearing and the reset text have no entry here because shown() does not return them.
  // With an empty rotation and ended false, the result is just the repeated start display, which
  // is what a stop during reading leaves.
  const std::string title = "yellow: " + std::string(kTitle);
  const std::string start = "white: " + std::string(kStartText);
  std::vector<std::string> lines = {title, start, title, start};
  lines.insert(lines.end(), rotation.begin(), rotation.end());
  if (ended) lines.push_back("yellow: " + std::string(kEndText));
  return lines;
}

// --- successful rotations -------------------------------------------------

TEST(Rotation, MovesTheEventTimeOnOnEveryWeekday) {
  struct Case {
    const char* name;
    Day day;
    std::string schedule;
    std::string line113;  // PCBOARD.DAT line 113 as it stands
    // The number of the current record, counted from 1. Monday 04:30 in kWeek gives 2, as the
    // second record has that time and the digit 2. A table holds at most 15 records, so this never
    // collides with status 16 of a refused rotation.
    int exit;
    std::string current, next;
    std::string newTime;
    int lines = 150;  // lines of PCBOARD.DAT
  };
  // The first record that matches both time and day is current. The search for the next goes on
  // behind it for the same day, then from the top for the following day. Tuesday 04:30 passes
  // record 2, whose 246 lacks a 3, and takes record 3; nothing follows it, so Wednesday's digit 4
  // is sought from record 1, which gives 01:00. With two equal records the first is current and
  // the second is next, so the time stays 01:00.
  const Case cases[] = {
      {"Sunday 01:00: nothing later today, Monday from the start", Sun, kWeek, "01:00", 1,
       "Current Event is: Sunday    at 01:00", "Next Event is: Monday    at 01:00", "01:00"},
      {"Monday 01:00: next on the same day", Mon, kWeek, "01:00", 1, "Current Event is: Monday    at 01:00",
       "Next Event is: Monday    at 04:30", "04:30"},
      {"Monday 04:30: no later entry for Monday, Tuesday from the start", Mon, kWeek, "04:30", 2,
       "Current Event is: Monday    at 04:30", "Next Event is: Tuesday   at 01:00", "01:00"},
      {"Tuesday 01:00: entry 2 lacks Tuesday, entry 3 is next", Tue, kWeek, "01:00", 1,
       "Current Event is: Tuesday   at 01:00", "Next Event is: Tuesday   at 04:30", "04:30"},
      {"Tuesday 04:30: entry 2 lacks Tuesday, the last entry is current", Tue, kWeek, "04:30", 3,
       "Current Event is: Tuesday   at 04:30", "Next Event is: Wednesday at 01:00", "01:00"},
      {"Wednesday 01:00", Wed, kWeek, "01:00", 1, "Current Event is: Wednesday at 01:00",
       "Next Event is: Wednesday at 04:30", "04:30"},
      {"Wednesday 04:30", Wed, kWeek, "04:30", 2, "Current Event is: Wednesday at 04:30",
       "Next Event is: Thursday  at 01:00", "01:00"},
      {"Thursday 01:00", Thu, kWeek, "01:00", 1, "Current Event is: Thursday  at 01:00",
       "Next Event is: Thursday  at 04:30", "04:30"},
      {"Thursday 04:30", Thu, kWeek, "04:30", 3, "Current Event is: Thursday  at 04:30",
       "Next Event is: Friday    at 01:00", "01:00"},
      {"Friday 01:00", Fri, kWeek, "01:00", 1, "Current Event is: Friday    at 01:00",
       "Next Event is: Friday    at 04:30", "04:30"},
      {"Friday 04:30", Fri, kWeek, "04:30", 2, "Current Event is: Friday    at 04:30",
       "Next Event is: Saturday  at 01:00", "01:00"},
      {"Saturday 01:00: wraps to Sunday", Sat, kWeek, "01:00", 1, "Current Event is: Saturday  at 01:00",
       "Next Event is: Sunday    at 01:00", "01:00"},
      {"Saturday, last entry: wraps to Sunday's first", Sat, records({{"02:00", "1"}, {"23:00", "7"}}), "23:00", 2,
       "Current Event is: Saturday  at 23:00", "Next Event is: Sunday    at 02:00", "02:00"},
      {"same day: an entry without today's digit is skipped", Mon,
       records({{"01:00", "1234567"}, {"02:00", "1"}, {"03:00", "2"}}), "01:00", 1,
       "Current Event is: Monday    at 01:00", "Next Event is: Monday    at 03:00", "03:00"},
      {"next day: entries without its digit are skipped", Mon, records({{"01:00", "2"}, {"02:00", "3"}, {"05:00", "2"}}),
       "05:00", 3, "Current Event is: Monday    at 05:00", "Next Event is: Tuesday   at 02:00", "02:00"},
      {"a day digit counts anywhere in the days text", Fri, records({{"01:00", "7 6 1"}, {"02:00", "x6x"}}), "01:00", 1,
       "Current Event is: Friday    at 01:00", "Next Event is: Friday    at 02:00", "02:00"},
      {"15 records: the 15th is current", Thu, records(hourly(15)), "15:00", 15,
       "Current Event is: Thursday  at 15:00", "Next Event is: Friday    at 01:00", "01:00"},
      {"15 records: the 14th is followed by the 15th", Thu, records(hourly(15)), "14:00", 14,
       "Current Event is: Thursday  at 14:00", "Next Event is: Thursday  at 15:00", "15:00"},
      {"blanks around the fields and around item 113", Wed, "  01:00 ,  1234567  \r\n   04:30,246 \r\n", "  04:30  ", 2,
       "Current Event is: Wednesday at 04:30", "Next Event is: Thursday  at 01:00", "01:00"},
      {"one field per line pairs with the next line", Mon, "01:00\r\n1234567\r\n04:30\r\n246\r\n", "01:00", 1,
       "Current Event is: Monday    at 01:00", "Next Event is: Monday    at 04:30", "04:30"},
      {"last record without a line end", Mon, "01:00,1234567\r\n04:30,246", "04:30", 2,
       "Current Event is: Monday    at 04:30", "Next Event is: Tuesday   at 01:00", "01:00"},
      {"a Ctrl-Z ends the schedule: the out-of-order record behind it is never read", Mon,
       "01:00,1234567\r\n04:30,246\r\n\x1a" "00:00,1234567\r\n", "04:30", 2, "Current Event is: Monday    at 04:30",
       "Next Event is: Tuesday   at 01:00", "01:00"},
      {"equal neighbours are in order", Mon, records({{"01:00", "246"}, {"01:00", "246"}, {"03:00", "1234567"}}),
       "01:00", 1, "Current Event is: Monday    at 01:00", "Next Event is: Monday    at 01:00", "01:00"},
      {"same time, days 135 before 246 are in order", Mon,
       records({{"01:00", "135"}, {"01:00", "246"}, {"09:00", "2"}}), "01:00", 2,
       "Current Event is: Monday    at 01:00", "Next Event is: Monday    at 09:00", "09:00"},
      {"bytes order by unsigned value: E9h after 32h", Mon, records({{"01:00", "2"}, {"01:00", "\xE9" "2"}}), "01:00",
       1, "Current Event is: Monday    at 01:00", "Next Event is: Monday    at 01:00", "01:00"},
      {"times order as text: 9:30 after 10:00", Mon, records({{"10:00", "23"}, {"9:30", "23"}}), "9:30", 2,
       "Current Event is: Monday    at 9:30", "Next Event is: Tuesday   at 10:00", "10:00"},
      {"a PCBOARD.DAT of 50 lines: item 113 is empty, no node label is read", Mon, records({{"", "2"}, {"", "2"}}), "",
       1, "Current Event is: Monday    at ", "Next Event is: Monday    at ", "", 50},
      {"a PCBOARD.DAT of 198 lines gets no padding", Mon, kWeek, "01:00", 1, "Current Event is: Monday    at 01:00",
       "Next Event is: Monday    at 04:30", "04:30", 198},
      {"a quoted next time keeps its blanks and tab", Mon, "\" \t04:30 \",1234567\r\n01:00,1234567\r\n", "01:00", 2,
       "Current Event is: Monday    at 01:00", "Next Event is: Tuesday   at  \t04:30 ", " \t04:30 "},
  };
  for (const Case& c : cases) {
    FakeHost h;
    prepare(h, c.day, c.schedule, board(c.lines, c.line113));
    // Not const, unlike the copy in the failure tests, because the entry for PCBOARD.DAT is taken
    // out again below before the comparison.
    auto filesBefore = h.files;
    // The whole machine is copied before the run changes it, since the agreement check needs the
    // state the run started from as well as the one it left.
    const FakeHost before = h;
    const int exit = runVeldra(h, "CHANGE PCB");
    EXPECT_EQ(exit, c.exit) << c.name;
    testing::expectScheduleAgrees(before, h, exit, "PCB", c.name);
    EXPECT_EQ(shown(h), wholeRun({"green: " + c.current, "green: " + c.next, kUpdated})) << c.name;
    EXPECT_EQ(h.file(kBoard), rewritten(boardLines(c.lines, c.line113), c.newTime)) << c.name;
    EXPECT_TRUE(h.out.ends_with(kResetText)) << c.name;
    // Nothing else changed: no temporary file, no event log, the cells as they were.
    auto filesAfter = h.files;
    // PCBOARD.DAT has just been compared in full, so it is removed on both sides. Whatever else
    // differs, a leftover temporary file included, then fails the comparison.
    filesBefore.erase(kBoard);
    filesAfter.erase(kBoard);
    EXPECT_EQ(filesAfter, filesBefore) << c.name;
    EXPECT_EQ(h.cells[0], 1) << c.name;
    EXPECT_EQ(h.cells[1], 3) << c.name;
  }
}

// Each form must act like plain CHANGE PCB: lower case, brackets, further words behind the
// directory, and another command's directory in front.
TEST(Rotation, CommandLineFormsThatReachTheRotation) {
  const char* tails[] = {"change pcb", "CHANGE(PCB)", "CHANGE PCB XYZ WAIT",
                         // The rotation builds its own PCB/PCBOARD.DAT, not PCB/OTHER/PCBOARD.DAT.
                         "PCBOARD OTHER CHANGE PCB"};
  for (const char* tail : tails) {
    FakeHost h;
    prepare(h, Mon, kWeek, board(150, "04:30"));
    h.addDirectory("OTHER");
    // Same bytes as the file in PCB, so a rotation that went to this directory's board would find
    // the same event and also return 2. Only the two file comparisons below tell the cases apart.
    h.addFile("OTHER/PCBOARD.DAT", board(150, "04:30"));
    EXPECT_EQ(runVeldra(h, tail), 2) << tail;
    EXPECT_EQ(h.file(kBoard), rewritten(boardLines(150, "04:30"), "01:00")) << tail;
    EXPECT_EQ(h.file("OTHER/PCBOARD.DAT"), board(150, "04:30")) << tail;
  }
}

// --- the rewrite ------------------------------------------------------------

TEST(RotationRewrite, KeepsEveryOtherLineByteForByte) {
  // Lines before 113 that are one item each, and lines after it that a
  // field-by-field rewrite would split, unquote or trim.
  const std::vector<std::string> lines = boardLines(150, {{5, "  spaced  "},
                                                          {6, "\"quoted\""},
                                                          {7, ""},
                                                          {8, "tab\tinside\t"},
                                                          {9, "   "},
                                                          {10, "L10\nbare LF"},
                                                          {113, "01:00"},
                                                          {115, "a,b,c"},
                                                          {116, "\"quoted, text\""},
                                                          {117, "  padded  "},
                                                          {118, "\"opens"},
                                                          {119, "closes\""},
                                                          {120, "x,"},
                                                          {121, "\t"}});
  FakeHost h;
  prepare(h, Mon, kWeek, joinedLines(lines));
  EXPECT_EQ(runVeldra(h, "CHANGE PCB"), 1);
  EXPECT_EQ(h.file(kBoard), rewritten(lines, "04:30"));
}

// Splits and counts the result by itself instead of calling rewritten(), so a mistake in that
// helper could not hide one in the rewrite.
TEST(RotationRewrite, A150LineFileComesBackWith198LinesAndOnlyLine113Changed) {
  FakeHost h;
  prepare(h, Mon, kWeek, board(150, "01:00"));
  ASSERT_EQ(runVeldra(h, "CHANGE PCB"), 1);
  const std::string after = h.file(kBoard);
  std::vector<std::string> lines;
  // Cuts at each CR LF and leaves out any text behind the last one. That is why the end of the
  // file is checked separately below.
  for (std::size_t at = 0, end; (end = after.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(after.substr(at, end - at));
  ASSERT_EQ(lines.size(), 198u);
  EXPECT_TRUE(after.ends_with("\r\n"));
  for (int k = 1; k <= 198; ++k) {
    const std::string expected = k == 113 ? "04:30" : k <= 150 ? "L" + std::to_string(k) : "";
    EXPECT_EQ(lines[k - 1], expected) << "line " << k;
  }
}

TEST(RotationRewrite, LineEnds) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  // 149 lines, to which each case adds its own ending. With L150 that makes 150 lines, and the 48
  // empty ones bring the file to 198.
  const std::string body = board(149, "01:00");
  const std::string padding = joinedLines(std::vector<std::string>(48));
  const std::string newBody = board(149, "04:30");
  // In the third case the line of blanks is a line of its own, the 151st, so only 47 empty lines
  // are due and substr(2) takes one CR LF off the padding. Its CR LF matters: blanks at the end of
  // the file without one stop the run instead.
  const Case cases[] = {
      {"a last line without a line end gets CR LF", body + "L150", newBody + "L150\r\n" + padding},
      {"a DOS end-of-file mark is no line and is not written back", body + "L150\r\n\x1a", newBody + "L150\r\n" + padding},
      {"a last line of blanks", body + "L150\r\n  \r\n", newBody + "L150\r\n  \r\n" + padding.substr(2)},
  };
  for (const Case& c : cases) {
    FakeHost h;
    prepare(h, Mon, kWeek, c.before);
    EXPECT_EQ(runVeldra(h, "CHANGE PCB"), 1) << c.name;
    EXPECT_EQ(h.file(kBoard), c.after) << c.name;
  }
}

// A log directory is named on the command line here, so that the absence of a log comes from the
// rotation itself and not from there being nowhere to put one.
TEST(RotationRewrite, TouchesNeitherCellsNorEventLog) {
  FakeHost h;
  prepare(h, Mon, kWeek, board(150, "01:00"));
  h.addDirectory("BBS");
  EXPECT_EQ(runVeldra(h, "LOG BBS CHANGE PCB"), 1);
  EXPECT_EQ(h.cells[0], 1);
  EXPECT_EQ(h.cells[1], 3);
  EXPECT_FALSE(h.exists("TAVRIKON.LOG"));
  EXPECT_FALSE(h.exists("BBS/TAVRIKON.LOG"));
  EXPECT_FALSE(h.exists("PCB/TAVRIKON.LOG"));
  EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), Op::OpenExclusive), 0);
  // The only files it opens are its own two.
  std::set<std::string> opened;
  // The set folds repeated calls on one name. Work on the temporary file is recorded under the
  // name of PCBOARD.DAT, so the rewrite adds no third name.
  for (const auto& [op, name] : h.touched) opened.insert(name);
  EXPECT_EQ(opened, (std::set<std::string>{kSchedule, kBoard}));
}

TEST(RotationRewrite, StartDisplayIsRepeated) {
  FakeHost h;
  prepare(h, Mon, kWeek, board(150, "01:00"));
  runVeldra(h, "CHANGE PCB");
  // Terminal sequences that move the cursor home, erase the screen and hide the cursor. They
  // appear in the transcript under "T:" and not in h.out, so the check of h.out at the end leaves
  // them out.
  const std::string clear = "T:\x1b[H\x1b[2J\x1b[?25l";
  // Composed after the run with the host's clock, which works because that clock still reads the
  // time prepare() set.
  const std::string title = "O:" + composeLine(h.now(), colour::brightYellow, kTitle);
  const std::string start = "O:" + composeLine(h.now(), colour::white, kStartText);
  const std::string reset = "O:" + std::string(kResetText);
  // Must stop the test if it fails: with fewer than eight entries, begin() + 8 below would point
  // past the end of the vector.
  ASSERT_GE(h.transcript.size(), 8u);
  const std::vector<std::string> first(h.transcript.begin(), h.transcript.begin() + 8);
  EXPECT_EQ(first, (std::vector<std::string>{reset, clear, title, start, reset, clear, title, start}));
  // substr(2) removes the "O:" mark of the transcript, leaving the bytes as they went out.
  const std::string once = std::string(kResetText) + title.substr(2) + start.substr(2);
  EXPECT_TRUE(h.out.starts_with(once + once));
}

// --- failures: blue line, status 16, nothing written -------------------------
//
// Among them what the rewrite must never do: change an item other than 113
// as PCBoard reads the file, or report an update that PCBoard does not
// read as item 113.

TEST(RotationFailures, ShowTheirLineAndLeaveEverythingAsItWas) {
  // Each case ends with status 16 and the usual end line, so lines holds only what comes between
  // the start display and that end line.
  struct Case {
    const char* name;
    std::optional<std::string> schedule;
    std::optional<std::string> boardBytes;
    std::vector<std::string> lines;
    Day day = Mon;
    const char* directory = nullptr;  // a directory added to the machine
  };
  const std::string b0100 = board(150, "01:00");
  const std::string b0430 = board(150, "04:30");
  // The two blanks before 15 are part of the expected text and must stay.
  const std::string tooMany = "blue: Tavrikon Data File Events Exceed Maximum of  15";
  const std::string outOfOrder = "blue: Tavrikon Data File Out of Order";
  const std::string noCurrent = "blue: Unable to Locate Current Event in Event Table";
  const std::string tooLong = "blue: PCBoard Data File Elements Exceed Expected Maximum";
  const std::vector<std::string> layout = {"green: Current Event is: Monday    at 01:00",
                                           "green: Next Event is: Monday    at 04:30",
                                           "blue: PCBoard Data File Layout Not Supported"};
  // The next time shown, then refused.
  auto splitNext = [](const std::string& time) {
    // The time goes in raw: a CR or LF inside it also appears in the status line, and the expected
    // text has to contain the same byte.
    return std::vector<std::string>{"green: Current Event is: Monday    at 01:00",
                                    "green: Next Event is: Monday    at " + time,
                                    "blue: PCBoard Data File Layout Not Supported"};
  };
  // 49 lines, then the given last one.
  auto shortBoard = [](const std::string& last) { return joinedLines(boardLines(49)) + last; };
  // Both records are ",2", with an empty time on Monday. The missing item 113 reads as empty and
  // matches the first, and the second is next. The blank at the end of each green line is
  // therefore expected.
  const std::vector<std::string> padded = {"green: Current Event is: Monday    at ",
                                           "green: Next Event is: Monday    at ",
                                           "blue: PCBoard Data File Layout Not Supported"};
  const Case cases[] = {
      {"no schedule file", std::nullopt, b0100, {"blue: Tavrikon Data File PCB/TAVRIKON.DAT Not Found"}},
      {"the schedule name is a directory", std::nullopt, b0100,
       {"blue: Tavrikon Data File PCB/TAVRIKON.DAT Not Found"}, Mon, "PCB/TAVRIKON.DAT"},
      {"no PCBOARD.DAT", kWeek, std::nullopt, {"blue: PCBoard Data File PCB/PCBOARD.DAT Not Found"}},
      {"PCBOARD.DAT is a directory", kWeek, std::nullopt, {"blue: PCBoard Data File PCB/PCBOARD.DAT Not Found"}, Mon,
       "PCB/PCBOARD.DAT"},
      {"16 records", records(hourly(16)), b0100, {tooMany}},
      {"an empty line after 15 records", records(hourly(15)) + "\r\n", b0100, {tooMany}},
      {"a 16th record without its days is not read", records(hourly(15)) + "16:00", b0100, {tooMany}},
      {"exactly one record", records({{"01:00", "1234567"}}), b0100, {"blue: Tavrikon Data File Only Defines 1 Event"}},
      {"out of order by time: 04:30 after 23:00", records({{"23:00", "1234567"}, {"04:30", "2"}}), b0430, {outOfOrder}},
      {"out of order by days: 246 before 135", records({{"04:30", "246"}, {"04:30", "135"}}), b0430, {outOfOrder}},
      {"out of order in the last pair only",
       records({{"01:00", "2"}, {"02:00", "2"}, {"03:00", "2"}, {"02:30", "2"}}), b0100, {outOfOrder}},
      {"a longer time before its own beginning", records({{"10:00", "2"}, {"10", "2"}}), board(150, "10"),
       {outOfOrder}},
      {"current: no entry at 02:00", kWeek, board(150, "02:00"), {noCurrent}},
      {"current: 04:30 runs on no Saturday", kWeek, b0430, {noCurrent}, Sat},
      {"current: the time must match exactly", kWeek, board(150, "1:00"), {noCurrent}},
      {"current: a Ctrl-Z at the start leaves the table empty", "\x1a" + kWeek, b0100, {noCurrent}},
      {"current: an empty schedule", "", b0100, {noCurrent}},
      {"current: PCBOARD.DAT with LF line ends is one item", kWeek,
       [] {
         // The helpers end lines with CR LF, so this file is joined by hand. LF alone ends no
         // item, so item 113 is missing and its empty text matches no time in kWeek.
         std::string s;
         for (const std::string& l : boardLines(150, "01:00")) s += l + "\n";
         return s;
       }(),
       {noCurrent}},
      {"next: no later entry today, none tomorrow", records({{"01:00", "2"}, {"04:30", "2"}}), b0430,
       {"green: Current Event is: Monday    at 04:30", "blue: Unable to Locate Next Event in Event Table"}},
      {"next: only the following day is searched", records({{"01:00", "4"}, {"04:30", "2"}}), b0430,
       {"green: Current Event is: Monday    at 04:30", "blue: Unable to Locate Next Event in Event Table"}},
      {"199 lines", kWeek, board(199, "01:00"), {tooLong}},
      {"198 lines, one holding a comma", kWeek, board(198, {{113, "01:00"}, {150, "a,b"}}), {tooLong}},
      {"layout: a comma in line 50 makes line 112 item 113", kWeek, board(150, {{50, "a,b"}, {112, "01:00"}}), layout},
      {"layout: a quoted item over lines 60 and 61", kWeek,
       board(150, {{60, "\"opens"}, {61, "closes\""}, {114, "01:00"}}), layout},
      {"layout: a text behind a closing quote", kWeek, board(150, {{70, "\"q\"tail"}, {112, "01:00"}}), layout},
      {"layout: line 113 holds two items", kWeek, board(150, "01:00,x"), layout},
      // A next time that would not be read back as one item.
      {"next time: a comma would end the item early", "01:00,1234567\r\n\"04:30,5\",\"1234567\"\r\n", b0100,
       splitNext("04:30,5")},
      {"next time: a CR would end the line", "01:00,1234567\r\n\"04:30\r5\",\"1234567\"\r\n", b0100,
       splitNext("04:30\r5")},
      {"next time: a CR LF would end the line", "01:00,1234567\r\n\"04:30\r\n5\",\"1234567\"\r\n", b0100,
       splitNext("04:30\r\n5")},
      {"next time: an LF at its end would join line 114", "01:00,1234567\r\n\"04:30\n\",\"1234567\"\r\n", b0100,
       splitNext("04:30\n")},
      {"next time: an LF inside", "01:00,1234567\r\n\"04:\n30\",\"1234567\"\r\n", b0100, splitNext("04:\n30")},
      // A short file whose last item would run on into the padding line 113
      // (empty event times: the current one matches the missing item 113).
      {"short file: a quote left open in the last line", ",2\r\n,2\r\n", shortBoard("\"open\r\n"), padded},
      {"short file: a quote left open, no line end", ",2\r\n,2\r\n", shortBoard("  \"open"), padded},
      {"short file: an LF at the end of the last line", ",2\r\n,2\r\n", shortBoard("L50\n\r\n"), padded},
      {"short file: a comma ends the file", ",2\r\n,2\r\n", shortBoard("L50,"), padded},
      {"short file: a comma after a quoted item ends the file", ",2\r\n,2\r\n", shortBoard("\"L50\" ,"), padded},
      {"short file: the last item quoted over the 70 lines behind it", ",2\r\n,2\r\n",
       shortBoard("\"opens\r\n") + joinedLines(boardLines(69)) + "closes\"\r\n", padded},
  };
  for (const Case& c : cases) {
    FakeHost h;
    prepare(h, c.day, c.schedule, c.boardBytes);
    // Puts a directory where a file is expected. The case leaves that file out, so the name is
    // free.
    if (c.directory) h.addDirectory(c.directory);
    const auto filesBefore = h.files;
    const FakeHost before = h;
    const int exit = runVeldra(h, "CHANGE PCB");
    EXPECT_EQ(exit, 16) << c.name;
    testing::expectScheduleAgrees(before, h, exit, "PCB", c.name);
    EXPECT_EQ(shown(h), wholeRun(c.lines)) << c.name;
    EXPECT_TRUE(h.out.ends_with(kResetText)) << c.name;
    // Compared without taking PCBOARD.DAT out, as a refused rotation may not rewrite even that
    // file.
    EXPECT_EQ(h.files, filesBefore) << c.name;
    EXPECT_EQ(h.cells[0], 1) << c.name;
    EXPECT_EQ(h.cells[1], 3) << c.name;
  }
}

// --- fatal stops: the report, no end line, nothing written -------------------

// The last write of a stopped run: a line end, then the report.
void expectStopped(const FakeHost& h, const std::string& report, const std::string& name) {
  // Guards back(), which must not be called on an empty vector. A failed ASSERT leaves only this
  // function, so the calling test goes on with its other checks.
  ASSERT_FALSE(h.writes.empty()) << name;
  const std::string& last = h.writes.back();
  // Only the beginning of the report is fixed; text behind it is allowed as long as the write ends
  // with a line end.
  EXPECT_TRUE(last.starts_with("\r\n" + report)) << name << ": " << last;
  EXPECT_TRUE(last.ends_with("\r\n")) << name;
}

TEST(RotationFatalStops, UnreadableInput) {
  struct Case {
    const char* name;
    std::string schedule, boardBytes;
  };
  // Bytes left behind the last full record begin another one, which then runs out of input. In
  // kWeek with an extra CR LF, the empty line serves as a fourth time and no days follow it. This
  // is a stop with status 255, not a refusal with 16.
  const Case cases[] = {
      {"a record without its days at the very end", "01:00,1234567\r\n04:30", board(150, "01:00")},
      {"an empty line after the last record", kWeek + "\r\n", board(150, "01:00")},
      {"blanks after the last record", kWeek + "   ", board(150, "01:00")},
      {"PCBOARD.DAT ending in blanks", kWeek, board(150, "01:00") + "   "},
  };
  for (const Case& c : cases) {
    FakeHost h;
    prepare(h, Mon, c.schedule, c.boardBytes);
    const auto filesBefore = h.files;
    const FakeHost before = h;
    const int exit = runVeldra(h, "CHANGE PCB");
    EXPECT_EQ(exit, 255) << c.name;
    testing::expectScheduleAgrees(before, h, exit, "PCB", c.name);
    expectStopped(h, "Input past end of file", c.name);
    // No event line is expected, not even when PCBOARD.DAT is the file at fault: both files are
    // read to their end before the current event is shown.
    EXPECT_EQ(shown(h), wholeRun({}, false)) << c.name;
    EXPECT_EQ(h.files, filesBefore) << c.name;
  }
}

// A read refused while the schedule or PCBOARD.DAT is read stops the run;
// it never passes for the end of the file, which would cut the table short.
TEST(RotationFatalStops, ReadFailures) {
  // Four records of exactly 128 bytes: the fifth begins on the second
  // buffer load, which the end test after the fourth record asks for.
  auto padded = [](std::string text) {
    // 126 characters and CR LF make 128 bytes, so four records fill 512. The text must be shorter
    // than that, since resize would cut a longer one.
    text.resize(126, ' ');
    return text + "\r\n";
  };
  // Chosen so that a lost fifth record could not go unnoticed. With the table cut to four records,
  // 04:00 on Monday would still be current and Tuesday's 01:00 would be found through the digit 3
  // in "23", so the run would end as a plausible rotation to a time that is not next.
  const std::string aligned = padded("01:00,23") + padded("02:00,2") + padded("03:00,2") + padded("04:00,2") +
                              "05:00,2\r\n";
  struct Case {
    const char* name;
    std::string schedule, line113;
    std::string file;  // whose read fails
    int read;          // which read of that file
  };
  // The board of 150 lines has 793 bytes, more than one load of 512, so the second read of
  // PCBOARD.DAT does take place.
  const Case cases[] = {
      {"the schedule's first read", kWeek, "01:00", kSchedule, 1},
      {"the schedule's second load, asked for by the end test", aligned, "04:00", kSchedule, 2},
      {"PCBOARD.DAT: first read", kWeek, "01:00", kBoard, 1},
      {"PCBOARD.DAT: second load", kWeek, "01:00", kBoard, 2},
  };
  for (const Case& c : cases) {
    FakeHost h;
    prepare(h, Mon, c.schedule, board(150, c.line113));
    // Counted per file, so the reads of the schedule do not use up the count meant for
    // PCBOARD.DAT.
    h.failOn(Op::Read, c.file, FileError::PathFileAccess, c.read);
    const auto filesBefore = h.files;
    EXPECT_EQ(runVeldra(h, "CHANGE PCB"), 255) << c.name;
    expectStopped(h, "Path/File access error -- reading " + c.file, c.name);
    EXPECT_EQ(shown(h), wholeRun({}, false)) << c.name;
    EXPECT_EQ(h.files, filesBefore) << c.name;
  }
}

// Each step of the rewrite failing: the stop's report, PCBOARD.DAT as it
// was, no temporary file.
TEST(RotationFatalStops, RewriteFailures) {
  struct Case {
    const char* name;
    Op op;
    int nth;  // which call of `op` about PCBOARD.DAT
    FileError error;
  };
  // The cases follow the order of the rewrite: make the replacement, write it, flush it, close it,
  // rename it. PCBOARD.DAT must keep its old bytes if any of these fails, the rename included.
  const Case cases[] = {
      {"the temporary file cannot be made", Op::OpenReplacement, 1, FileError::PathFileAccess},
      {"the disk is full", Op::Write, 1, FileError::DiskFull},
      {"the flush to disk fails", Op::Sync, 1, FileError::PathFileAccess},
      // The first close ends the reads.
      {"the close reports the lost write", Op::Close, 2, FileError::DiskFull},
      {"the rename fails", Op::CommitReplacement, 1, FileError::PathFileAccess},
  };
  const std::string before = board(150, "01:00");
  for (const Case& c : cases) {
    FakeHost h;
    prepare(h, Mon, kWeek, before);
    // Failures on the temporary file are also set under the name of PCBOARD.DAT, the name by which
    // the host counts these calls.
    h.failOn(c.op, kBoard, c.error, c.nth);
    const auto filesBefore = h.files;
    EXPECT_EQ(runVeldra(h, "CHANGE PCB"), 255) << c.name;
    expectStopped(h, std::string(fileErrorText(c.error)) + " -- writing " + kBoard, c.name);
    // The events were already shown when the rewrite failed. The line kUpdated must be absent,
    // since it may only appear once the new file is in place.
    EXPECT_EQ(shown(h), wholeRun({"green: Current Event is: Monday    at 01:00", "green: Next Event is: Monday    at 04:30"},
                                 false))
        << c.name;
    // Holds two things at once: PCBOARD.DAT has its old bytes, and the temporary file has been
    // removed whichever step failed.
    EXPECT_EQ(h.files, filesBefore) << c.name;
  }
}

}  // namespace
}  // namespace veldra
