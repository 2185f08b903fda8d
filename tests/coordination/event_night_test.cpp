// The event night on the fake host: the main node (EVENT, SYSOP, END) and
// a secondary node (WAIT), with the other nodes acting between polls.
#include <gtest/gtest.h>

#include <cstdio>

#include "coordination/event_log.h"
#include "run/run.h"
#include "common/board_file.h"
#include "common/status_line.h"
#include "host/fake_host.h"

namespace veldra {
namespace {

using testing::FakeHost;
using testing::Op;

std::string boardWithLabel(const std::string& item91, int items = 91) {
  return testing::boardFile(items, {{91, item91}});
}

// The log's lines without their date and time.
std::vector<std::string> logMessages(const FakeHost& host) {
  // Each line must carry the full stamp, 10 characters of date, a blank, 8 of time and a blank,
  // which makes the 20 skipped below. A log with a shorter line, such as "old line", has to be
  // compared through host.file instead.
  std::vector<std::string> lines;
  const std::string log = host.file("TAVRIKON.LOG");
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    // A last line without CR LF is still taken. `at` then lands past the end of the log, which
    // ends the loop.
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(at + 20, end - at - 20));
    at = end + 2;
  }
  return lines;
}

// The text of each status line after the start lines, colours removed,
// time stamp dropped.
std::vector<std::string> shownLines(const FakeHost& host) {
  // The run must have written at least three status lines, because two are cut from the front and
  // one from the back below. Writes that readStatusLine refuses, such as the SYSOP prompt with its
  // white start and no stamp, are left out.
  std::vector<std::string> lines;
  for (const std::string& w : host.writes)
    if (const auto line = testing::readStatusLine(w)) lines.push_back(line->text());
  // Title, start and end lines are the frame's.
  return std::vector<std::string>(lines.begin() + 2, lines.end() - 1);
}

// Rows the cursor was moved to, in order.
std::vector<int> cursorRows(const FakeHost& host) {
  std::vector<int> rows;
  // "T:", ESC and "[" are four characters, so the number starts at index 4 and stoi stops at the
  // semicolon: "T:\x1b[5;1H\x1b[?25l" gives 5. The clear sequence also starts with "T:\x1b[" but
  // holds no ";1H"; without that second test stoi would meet "H" and throw.
  for (const std::string& t : host.transcript)
    if (t.rfind("T:\x1b[", 0) == 0 && t.find(";1H") != std::string::npos) rows.push_back(std::stoi(t.substr(4)));
  return rows;
}

// A node at 23:10:05 on 15 March 1991 whose label is "Node 3".
void atNight(FakeHost& h, const std::string& board = boardWithLabel("3")) {
  // The exact log lines and the stamps computed by Drawing below are built on this time, so a
  // change here must be made there too.
  h.setTime(5, 23, 10, 5);
  h.addFile("PCBOARD.DAT", board);
}

// The fixture's host serves tests with a single run. Tests that go through a table make a new
// FakeHost for each case and call atNight on it, since cells, log, sleeps and transcript would
// otherwise carry over from case to case.
struct EventNight : ::testing::Test {
  FakeHost host;
  void SetUp() override { atNight(host); }
  // From the given poll on (1-based, counted by sleeps of 2 s), the cells
  // take these values.
  void atPoll(int poll, std::function<void(FakeHost&)> act) {
    // The hook already set is kept and called first, so several atPoll calls add up and act in the
    // order they were made. The comparison is for equality, so `act` runs at that one sleep and
    // not at later ones.
    auto before = host.onSleep;
    host.onSleep = [poll, act, before](FakeHost& h) {
      if (before) before(h);
      if (h.sleeps == poll) act(h);
    };
  }
};

TEST_F(EventNight, OneNodeStartsAtOnce) {
  // The last number is how many nodes must be down. The node counts itself first, which makes 1 of
  // 1, so no poll is needed. Cell 0 is the event flag, 255 while raised, and cell 1 the count of
  // nodes down.
  EXPECT_EQ(runVeldra(host, "EVENT 5 1"), 0);
  EXPECT_EQ(logMessages(host), (std::vector<std::string>{"Node 3 - Node Down Counter Updated", "Node 3 - Event Started"}));
  EXPECT_EQ(shownLines(host), (std::vector<std::string>{"Node 3 - Event Started"}));
  EXPECT_EQ(host.cells[0], 255);
  EXPECT_EQ(host.cells[1], 1);
  EXPECT_EQ(host.sleeps, 0);
}

TEST_F(EventNight, LogLineIsExact) {
  runVeldra(host, "EVENT 5 1");
  EXPECT_EQ(host.file("TAVRIKON.LOG"),
            "03-15-1991 23:10:05 Node 3 - Node Down Counter Updated\r\n"
            "03-15-1991 23:10:05 Node 3 - Event Started\r\n");
}

TEST_F(EventNight, MainNodeWaitsForTheOthers) {
  // The node has counted itself to 1. The others bring the count to 3 during the second sleep,
  // hence two polls, two rows and 4000 ms.
  atPoll(2, [](FakeHost& h) { h.cells[1] = 3; });
  EXPECT_EQ(runVeldra(host, "EVENT 5 3"), 0);
  // The log names the wait once, while the screen shows it again at each poll.
  EXPECT_EQ(logMessages(host), (std::vector<std::string>{"Node 3 - Node Down Counter Updated",
                                                         "Node 3 - Waiting for Secondary Nodes",
                                                         "Node 3 - Event Started"}));
  EXPECT_EQ(shownLines(host), (std::vector<std::string>{"Node 3 - Waiting for Secondary Nodes",
                                                        "Node 3 - Waiting for Secondary Nodes",
                                                        "Node 3 - Event Started"}));
  EXPECT_EQ(cursorRows(host), (std::vector<int>{2, 3}));
  EXPECT_EQ(host.sleptMs, 4000);
  // The screen is cleared after each poll, so the start line stands alone.
  EXPECT_EQ(host.transcript[host.transcript.size() - 5], "T:\x1b[H\x1b[2J\x1b[?25l");
}

TEST_F(EventNight, NotAllNodesDownAbortsAndClears) {
  // With its own count the node reaches 2 of 4. A budget of one minute at 2 s a poll gives 30
  // polls.
  host.cells[1] = 1;
  EXPECT_EQ(runVeldra(host, "EVENT 1 4"), 16);
  EXPECT_EQ(host.sleeps, 30);
  std::vector<int> rows;
  // The row starts at 2 and goes from 24 back to 1: 23 rows from 2 to 24 and 7 more from 1 make
  // the 30 polls.
  for (int r = 2; r <= 24; ++r) rows.push_back(r);
  for (int r = 1; r <= 7; ++r) rows.push_back(r);
  EXPECT_EQ(cursorRows(host), rows);
  EXPECT_EQ(logMessages(host), (std::vector<std::string>{"Node 3 - Node Down Counter Updated",
                                                         "Node 3 - Waiting for Secondary Nodes",
                                                         "Node 3 - All Nodes Not Down, Event Aborted",
                                                         "Node 3 - Event Ended"}));
  const auto shown = shownLines(host);
  EXPECT_EQ(std::vector<std::string>(shown.end() - 2, shown.end()),
            (std::vector<std::string>{"Node 3 - All Nodes Not Down, Event Aborted", "Node 3 - Event Ended"}));
  EXPECT_NE(host.out.find("\x1b[0;31;40m - All Nodes Not Down, Event Aborted"), std::string::npos);
  // An aborted event lowers the flag and sets the count to 0, dropping the other node's count as
  // well as its own.
  EXPECT_EQ(host.cells[0], 0);
  EXPECT_EQ(host.cells[1], 0);
}

TEST_F(EventNight, CountOf255WrapsButTheCopyStarts) {
  // One more than 255 leaves 0 in the 8-bit cell. The decision cannot rest on that stored 0, which
  // is below 9 and would mean polling; the event starts without a sleep.
  host.cells[1] = 255;
  EXPECT_EQ(runVeldra(host, "EVENT 5 9"), 0);
  EXPECT_EQ(host.cells[1], 0);
  EXPECT_EQ(host.cells[0], 255);
  EXPECT_EQ(host.sleeps, 0);
}

TEST_F(EventNight, EndClearsWithoutCountingDown) {
  host.cells[0] = 255;
  // A count of 3 must become 0, not 2, and the single log line shows that END does not count
  // itself down first.
  host.cells[1] = 3;
  EXPECT_EQ(runVeldra(host, "END"), 0);
  EXPECT_EQ(logMessages(host), (std::vector<std::string>{"Node 3 - Event Ended"}));
  EXPECT_EQ(host.cells[0], 0);
  EXPECT_EQ(host.cells[1], 0);
}

// SYSOP: every outcome of the operator's choice.
TEST_F(EventNight, SysopOutcomes) {
  struct Case {
    std::string name;
    std::vector<std::pair<long long, std::string>> keys;  // arrival (ms after start), bytes
    int budgetMinutes;
    int status;
    std::uint8_t flag, count;
    int polls;
    std::vector<std::string> log;
  };
  // Each outcome begins with these three lines, since the count of one node is met at once and the
  // wait for the operator follows directly.
  const std::vector<std::string> started = {"Node 3 - Node Down Counter Updated", "Node 3 - Event Started",
                                            "Node 3 - Waiting for Sysop"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = started;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Polls fall at 2000, 4000, 6000 ms and so on, so a key arriving at 5000 is taken at poll 3 and
  // one at 59000 at poll 30. A poll takes one key: "x" uses up the first, and the Ctrl+End behind
  // it waits for the second. Maintenance (status 4) leaves flag and count standing; the other
  // outcomes clear both.
  const Case cases[] = {
      {"ctrl+end typed ahead", {{0, "\x1b[1;5F"}}, 1, 4, 255, 1, 1, with({"Node 3 - Sysop Maintenance Selected"})},
      {"ctrl+home at poll 3", {{5000, "\x1b[1;5H"}}, 1, 0, 0, 0, 3,
       with({"Node 3 - Activate PCBoard Selected", "Node 3 - Event Ended"})},
      {"rxvt ctrl+end", {{0, "\x1b[8^"}}, 1, 4, 255, 1, 1, with({"Node 3 - Sysop Maintenance Selected"})},
      {"ordinary key then ctrl+end in one interval", {{100, "x"}, {200, "\x1b[4;5~"}}, 1, 4, 255, 1, 2,
       with({"Node 3 - Sysop Maintenance Selected"})},
      {"home is no choice", {{0, "\x1b[H\x1b[1~"}}, 1, 16, 0, 0, 30,
       with({"Node 3 - No Response From Sysop", "Node 3 - Event Ended"})},
      {"no answer", {}, 1, 16, 0, 0, 30, with({"Node 3 - No Response From Sysop", "Node 3 - Event Ended"})},
      {"choice at the last poll counts", {{59000, "\x1b[1;5F"}}, 1, 4, 255, 1, 30,
       with({"Node 3 - Sysop Maintenance Selected"})},
  };
  for (const Case& c : cases) {
    FakeHost h;
    atNight(h);
    const long long start = h.clockMs;
    // typeAt takes a time on the host's clock, so the offsets of the table are added to the start.
    for (const auto& [at, bytes] : c.keys) h.typeAt(start + at, bytes);
    EXPECT_EQ(runVeldra(h, "SYSOP 5 " + std::to_string(c.budgetMinutes) + " 1"), c.status) << c.name;
    EXPECT_EQ(h.cells[0], c.flag) << c.name;
    EXPECT_EQ(h.cells[1], c.count) << c.name;
    EXPECT_EQ(h.sleeps, c.polls) << c.name;
    EXPECT_EQ(logMessages(h), c.log) << c.name;
  }
}

// The machine's own console sends Home for Ctrl+Home: Ctrl is read while
// it is held, not when the poll takes the key.
TEST_F(EventNight, ConsoleCtrlHomeIsToldWhileCtrlIsHeld) {
  // Times are in ms after the start, and Ctrl counts as held from ctrlFrom up to but not including
  // ctrlTo. The key arrives at 600. With 500 to 700 Ctrl is up again long before the poll at 2000,
  // so reading it only then would give a plain Home or End, which is no choice and ends in 16.
  // With 800 to 2000 Ctrl comes after the key and must not change it.
  struct Case { std::string name; int ctrlFrom, ctrlTo; std::string bytes; int status; };
  const Case cases[] = {
      {"ctrl held as home arrives", 500, 700, "\x1b[1~", 0},
      {"ctrl held as end arrives", 500, 700, "\x1b[4~", 4},
      {"ctrl pressed only after the key", 800, 2000, "\x1b[1~", 16},
  };
  for (const Case& c : cases) {
    FakeHost h;
    atNight(h);
    const long long start = h.clockMs;
    // 0 means the host knows that Ctrl is up; -1 would mean it cannot tell.
    h.ctrlState = 0;
    h.typeAt(start + 600, c.bytes);
    h.onSleep = [&c, start](FakeHost& f) {
      const long long t = f.clockMs - start;
      f.ctrlState = t >= c.ctrlFrom && t < c.ctrlTo ? 1 : 0;
    };
    EXPECT_EQ(runVeldra(h, "SYSOP 5 1 1"), c.status) << c.name;
    // Status 16 comes only after the whole budget, so the time of the first poll is checked just
    // for the runs with a choice.
    if (c.status != 16) {
      EXPECT_EQ(h.clockMs - start, 2000) << c.name << ": taken at the first poll";
    }
  }
}

TEST_F(EventNight, SysopPromptLinesAndRows) {
  EXPECT_EQ(runVeldra(host, "SYSOP 5 1 1"), 16);
  // Rows 3, 5, ... 23, then 1, 3, ...
  std::vector<int> rows;
  // The cycle has 12 rows, so 30 polls go round twice and end with six more, the last on row 13.
  for (int poll = 0; poll < 30; ++poll) rows.push_back(std::vector<int>{3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 1}[poll % 12]);
  EXPECT_EQ(cursorRows(host), rows);
  const std::string first =
      "\x1b[0;37;40mNode 3 - Waiting for SYSOP: Ctrl+Home = \x1b[0;36;40mActivate PCBoard\r\n";
  const std::string second = "\x1b[0;37;40m" + std::string(20, ' ') + "Ctrl+End  = \x1b[0;35;40mSYSOP Maintenance\r\n";
  EXPECT_NE(host.out.find(first), std::string::npos);
  EXPECT_NE(host.out.find(second), std::string::npos);
}

TEST_F(EventNight, SysopWaitsForNodesFirstAndAbortShowsNoPrompt) {
  // Two nodes are asked for and only this one is down, so the wait for the nodes runs out before
  // the operator is asked anything.
  EXPECT_EQ(runVeldra(host, "SYSOP 1 1 2"), 16);
  EXPECT_EQ(host.out.find("Waiting for SYSOP"), std::string::npos);
  EXPECT_EQ(logMessages(host).back(), "Node 3 - Event Ended");
}

// WAIT: the secondary node's outcomes.
TEST_F(EventNight, WaitOutcomes) {
  struct Case {
    std::string name;
    std::uint8_t flagAtStart;
    int raiseAt, clearAt;  // polls; 0 = never
    int status;
    int polls;
    std::vector<std::string> log;
  };
  // A start flag of 7 shows that a value other than 255 counts as raised too. In the case without
  // a budget the flag rises at poll 29, just inside the 30 of the start wait, and falls at 45, so
  // the second wait takes 16 polls.
  const Case cases[] = {
      {"rises and falls", 0, 3, 6, 0, 6,
       {"Node 3 - Node Down Counter Updated", "Node 3 - Waiting for Event StartUp",
        "Node 3 - Waiting for Event Completion", "Node 3 - Event Completion Detected"}},
      {"already raised", 7, 0, 1, 0, 1,
       {"Node 3 - Node Down Counter Updated", "Node 3 - Waiting for Event Completion",
        "Node 3 - Event Completion Detected"}},
      {"never rises", 0, 0, 0, 16, 30,
       {"Node 3 - Node Down Counter Updated", "Node 3 - Waiting for Event StartUp",
        "Node 3 - Event StartUp Not Detected"}},
      {"the completion wait has no budget: it outlasts the start wait's", 0, 29, 45, 0, 45,
       {"Node 3 - Node Down Counter Updated", "Node 3 - Waiting for Event StartUp",
        "Node 3 - Waiting for Event Completion", "Node 3 - Event Completion Detected"}},
      {"raised and cleared within one interval is missed", 0, 5, 5, 16, 30,
       {"Node 3 - Node Down Counter Updated", "Node 3 - Waiting for Event StartUp",
        "Node 3 - Event StartUp Not Detected"}},
  };
  for (const Case& c : cases) {
    FakeHost h;
    atNight(h);
    h.cells[0] = c.flagAtStart;
    h.cells[1] = 2;
    // Raising comes before clearing, so with both at 5 the cell is 0 again when the node looks,
    // and the event goes unseen.
    h.onSleep = [&c](FakeHost& f) {
      if (f.sleeps == c.raiseAt) f.cells[0] = 255;
      if (f.sleeps == c.clearAt) f.cells[0] = 0;
    };
    EXPECT_EQ(runVeldra(h, "WAIT 1"), c.status) << c.name;
    EXPECT_EQ(h.sleeps, c.polls) << c.name;
    EXPECT_EQ(logMessages(h), c.log) << c.name;
    EXPECT_EQ(h.cells[1], 3) << c.name << ": the node stays counted";
  }
}

TEST_F(EventNight, CompletionWaitClearsFirstAndPollsAtLeastOnce) {
  host.cells[0] = 255;
  // The flag falls during the first sleep. The one poll shows that the loop sleeps before it looks
  // at the flag again.
  host.onSleep = [](FakeHost& f) { f.cells[0] = 0; };
  EXPECT_EQ(runVeldra(host, "WAIT 1"), 0);
  EXPECT_EQ(host.sleeps, 1);
  EXPECT_EQ(cursorRows(host), (std::vector<int>{2}));
  EXPECT_EQ(shownLines(host), (std::vector<std::string>{"Node 3 - Waiting for Event Completion",
                                                        "Node 3 - Event Completion Detected"}));
}

// What the three waiting loops draw, byte for byte and in order: the
// moving row, the poll line, the clear after each poll, and what comes
// before the first poll and after the last.
TEST_F(EventNight, WaitingLoopsDrawExactly) {
  // The expected drawing, written as the loops go: each poll sleeps 2 s,
  // which the time stamps of the lines after it show.
  struct Drawing {
    std::vector<std::string> entries;
    // This runs on past 59 and is split when a stamp is made: after 30 polls it is 65, which gives
    // 23:11:05.
    int seconds = 5;  // 23:10:05 at the start
    void clear() { entries.push_back("T:\x1b[H\x1b[2J\x1b[?25l"); }
    void line(const std::string& colourCode, const std::string& text) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "23:%02d:%02d", 10 + seconds / 60, seconds % 60);
      // The label is always white; the given colour begins at the dash, not at the text.
      entries.push_back("O:\x1b[0;36;40m" + std::string(stamp) + "  \x1b[0;37;40mNode 3\x1b[0;" + colourCode +
                        "m - " + text + "\r\n");
    }
    Drawing& polls(int count, int firstRow, const std::string& text) {
      for (int k = 0, row = firstRow; k < count; ++k, row = row == 24 ? 1 : row + 1) {
        entries.push_back("T:\x1b[" + std::to_string(row) + ";1H\x1b[?25l");
        line("36;40", text);
        // The sleep lies between the line and the clear. The clear has no stamp, so the 2 s show
        // up first in the next line drawn.
        seconds += 2;
        clear();
      }
      // Returning the object lets a table entry chain its calls on a temporary Drawing; `entries`
      // is copied into the case before that temporary is gone.
      return *this;
    }
    Drawing& then(const std::string& colourCode, const std::string& text) {
      line(colourCode, text);
      return *this;
    }
    // WAIT clears the screen once more before the completion wait, whose rows start again at 2.
    Drawing& cleared() {
      clear();
      return *this;
    }
  };
  const std::string nodes = "Waiting for Secondary Nodes", startUp = "Waiting for Event StartUp",
                    completion = "Waiting for Event Completion";
  const std::string cyan = "36;40", red = "31;40";
  struct Case {
    std::string name, tail;
    std::uint8_t flag;
    int raiseAt, clearAt, countAt;  // sleeps after which the other nodes act; 0 never
    std::vector<std::string> drawn;  // after the start display, before the end line
  };
  const Case cases[] = {
      {"EVENT: two polls for the nodes", "EVENT 1 3", 0, 0, 0, 2,
       Drawing().polls(2, 2, nodes).then(cyan, "Event Started").entries},
      {"EVENT: the budget runs out", "EVENT 1 3", 0, 0, 0, 0,
       Drawing().polls(30, 2, nodes).then(red, "All Nodes Not Down, Event Aborted").then(cyan, "Event Ended").entries},
      {"WAIT: start after two polls, completion after one", "WAIT 1", 0, 2, 3, 0,
       Drawing().polls(2, 2, startUp).cleared().polls(1, 2, completion).then(cyan, "Event Completion Detected").entries},
      {"WAIT: the start wait runs out", "WAIT 1", 0, 0, 0, 0,
       Drawing().polls(30, 2, startUp).then(red, "Event StartUp Not Detected").entries},
      {"WAIT: the flag already up skips the start wait", "WAIT 1", 255, 0, 2, 0,
       Drawing().cleared().polls(2, 2, completion).then(cyan, "Event Completion Detected").entries},
  };
  for (const Case& c : cases) {
    FakeHost h;
    atNight(h);
    h.cells[0] = c.flag;
    // The hook first runs with `sleeps` at 1, which is why 0 in the table means never.
    h.onSleep = [&c](FakeHost& f) {
      if (f.sleeps == c.raiseAt) f.cells[0] = 255;
      if (f.sleeps == c.clearAt) f.cells[0] = 0;
      if (f.sleeps == c.countAt) f.cells[1] = 3;
    };
    runVeldra(h, c.tail);
    // 7 is the 4 entries cut from the front plus the 3 from the back; with fewer the two ends
    // would cross.
    ASSERT_GE(h.transcript.size(), 7u) << c.name;
    // The start display is 4 entries; the end line, the reset text and the
    // cursor shown again are the last 3.
    const std::vector<std::string> drawn(h.transcript.begin() + 4, h.transcript.end() - 3);
    EXPECT_EQ(drawn, c.drawn) << c.name;
  }
}

// The event log as the nodes' lock.
TEST_F(EventNight, LogHeldPastEveryRetryFailsTheNode) {
  host.locked.insert("TAVRIKON.LOG");
  host.cells[1] = 4;
  EXPECT_EQ(runVeldra(host, "WAIT 1"), 16);
  EXPECT_NE(host.out.find("\x1b[0;31;40mUnrecoverable error -- 70\r\n"), std::string::npos);
  // Each failed try is followed by a sleep, and the node gives up after 5000 of them with status
  // 16, not the 255 of the other log failures.
  EXPECT_EQ(host.sleeps, 5000);
  EXPECT_EQ(host.cells[1], 4) << "a node that could not log is not counted";
}

TEST_F(EventNight, LogHeldBrieflyDelaysTheNode) {
  host.locked.insert("TAVRIKON.LOG");
  // One node needs no poll for others, so the sleeps here are retries on the lock. Once it is
  // released the log gets the same two lines as in an undisturbed run.
  host.onSleep = [](FakeHost& f) {
    if (f.sleeps == 40) f.locked.clear();
  };
  EXPECT_EQ(runVeldra(host, "EVENT 1 1"), 0);
  EXPECT_EQ(logMessages(host).size(), 2u);
}

TEST_F(EventNight, LogFailuresOtherThanTheLockStop) {
  struct Case { std::string name; Op op; FileError error; int nth; std::uint8_t count; std::string log; };
  // The cases fix the moment of counting: a failed open or write leaves the count at 0, while a
  // failure on closing finds the line written and the count already 1. The count is therefore
  // raised while the log is still held, which is what makes the log the nodes' lock.
  const Case cases[] = {
      {"open refused", Op::OpenExclusive, FileError::PathFileAccess, 1, 0, ""},
      {"write fails", Op::Write, FileError::DiskFull, 1, 0, ""},
      {"close fails after the line", Op::Close, FileError::PathFileAccess, 2, 1,
       "03-15-1991 23:10:05 Node 3 - Node Down Counter Updated\r\n"},
  };
  for (const Case& c : cases) {
    FakeHost h;
    atNight(h);
    h.failOn(c.op, c.error, c.nth);
    EXPECT_EQ(runVeldra(h, "WAIT 1"), 255) << c.name;
    EXPECT_NE(h.out.find("\r\nSTOP"), std::string::npos) << c.name;
    EXPECT_EQ(h.out.find("Ended"), std::string::npos) << c.name << ": no end line";
    EXPECT_EQ(h.cells[1], c.count) << c.name;
    EXPECT_EQ(h.file("TAVRIKON.LOG"), c.log) << c.name;
  }
}

TEST_F(EventNight, LineGoesOverATrailingCtrlZ) {
  // \x1a is the DOS end-of-file mark. The new line must start on that byte: appended behind it,
  // the mark would stay in the middle of the log.
  host.addFile("TAVRIKON.LOG", "old line\r\n\x1a");
  runVeldra(host, "END");
  EXPECT_EQ(host.file("TAVRIKON.LOG"), "old line\r\n03-15-1991 23:10:05 Node 3 - Event Ended\r\n");
}

TEST_F(EventNight, NodeLabelFromItem91) {
  struct Case { std::string name; std::string board; int status; std::string label; };
  // "A,B" gives two items, so with 90 lines after it the file has 92, and item 91 is L89. An empty
  // label means that only the status is compared.
  const Case cases[] = {
      {"exactly 91 items", boardWithLabel("12"), 0, "Node 12 - Event Ended"},
      {"empty item 91", boardWithLabel(""), 0, "Node  - Event Ended"},
      {"comma counts as an item", "A,B\r\n" + boardWithLabel("7", 90), 0, ""},
      {"90 items", boardWithLabel("3", 90), 255, ""},
  };
  for (const Case& c : cases) {
    FakeHost h;
    atNight(h, c.board);
    EXPECT_EQ(runVeldra(h, "END"), c.status) << c.name;
    if (c.status == 255) {
      EXPECT_NE(h.out.find("\r\nInput past end of file"), std::string::npos) << c.name;
      // The label is read before the log is opened, so a board file that is too short leaves no
      // log behind.
      EXPECT_FALSE(h.exists("TAVRIKON.LOG")) << c.name;
    } else if (!c.label.empty()) {
      EXPECT_EQ(logMessages(h), std::vector<std::string>{c.label}) << c.name;
    }
  }
}

TEST_F(EventNight, CellsThatCannotBeOpenedStopBeforeAnyLine) {
  // The cells are opened before the first log line is written, so a node that cannot take part
  // leaves no trace in the log.
  host.cellsProblem = "Permission denied";
  EXPECT_EQ(runVeldra(host, "WAIT 1"), 255);
  EXPECT_NE(host.out.find("\r\nCoordination cells /dev/shm/veldra-cells: Permission denied\r\n"), std::string::npos);
  EXPECT_FALSE(host.exists("TAVRIKON.LOG"));
}

}  // namespace
}  // namespace veldra
