// status, report and check on the fake machine, with hand-made logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>

#include "coordination/event_log.h"
#include "ctl/ctl_support.h"
#include "ctl/outputs/commands.h"
#include "ctl/outputs/cp437.h"
#include "ctl/outputs/svg.h"

namespace veldra::ctl {
namespace {

using testing::atDecember23;
using testing::cellsOf;
using testing::entry;
using testing::lookAt;
using veldra::testing::FakeHost;
using veldra::testing::Op;

// What one command left behind. The status starts at -1, a value that no test here expects, so a
// result nobody assigned can't pass for 0. Text for the two outputs is gathered apart, since some
// tests compare the error text alone.
struct Ran {
  int status = -1;
  std::string out, err;
};

// The command hands its text out through callbacks, perhaps in many pieces, so each piece is
// appended and none replaces the last. The fake host is passed twice because it fills two
// parameters at once. The plain Style{} lets the tests compare the text as it stands.
Ran status(FakeHost& h, const CellsView& cells) {
  Ran r;
  r.status = statusCommand(h, h, lookAt("LOG"), cells, Style{}, [&](std::string_view t) { r.out += t; },
                           [&](std::string_view t) { r.err += t; });
  return r;
}

// Judges from the log alone: the null pointer stands where the tables below pass a view of the
// cells. There is only one callback, so even "no event log" arrives in out, and err stays empty.
Ran check(FakeHost& h, int within = kDefaultWithinHours) {
  Ran r;
  LookOptions o = lookAt("LOG");
  o.withinHours = within;
  r.status = checkCommand(h, h, o, nullptr, [&](std::string_view t) { r.out += t; });
  return r;
}

// The options are taken by value because their log is overwritten here; whatever log a caller set
// is ignored. The caller's other choices (json, svgFile, nights, utcOffset) pass through
// unchanged.
Ran report(FakeHost& h, ReportOptions options) {
  Ran r;
  options.log = LogChoice("LOG");
  r.status = reportCommand(h, h, options, Style{}, [&](std::string_view t) { r.out += t; },
                           [&](std::string_view t) { r.err += t; });
  return r;
}

// Dates as the log writes them, month first. D23 is the day the fake clock is set to, so D22 is
// last night and D23 tonight.
const std::string D22 = "12-22-2026", D23 = "12-23-2026";

// A whole night with Node 1 as the main node, in the order of the log. The fixed times give the
// numbers that the tests expect: down at 22:00:00 and started at 22:00:05 is a wait of 5 s; ended
// at 22:14:05 is an event of 840 s, shown as 14 min. Changing a time here changes the expected
// texts in many tests.
std::string night(const std::string& date, std::initializer_list<const char*> secondaries, bool ended = true) {
  std::string s = entry(date, "22:00:00", "Node 1", logged::nodeDown);
  for (const char* n : secondaries) s += entry(date, "22:00:01", n, logged::nodeDown) + entry(date, "22:00:01", n, logged::waitingForStartUp);
  s += entry(date, "22:00:05", "Node 1", logged::eventStarted);
  for (const char* n : secondaries) s += entry(date, "22:00:06", n, logged::waitingForCompletion);
  // Stopping here leaves the event running: the last line is then a secondary's at 22:00:06, or
  // the main node's at 22:00:05 when there are no secondaries.
  if (!ended) return s;
  s += entry(date, "22:14:05", "Node 1", logged::eventEnded);
  for (const char* n : secondaries) s += entry(date, "22:14:06", n, logged::completionDetected);
  return s;
}

// The clock is set to 12-23 at the given hour and minute. A test that needs seconds or a later day
// moves the clock again after this returns.
FakeHost machine(const std::string& log, int hour, int minute) {
  FakeHost h;
  atDecember23(h, hour, minute);
  h.addDirectory("LOG");
  h.addFile("LOG/TAVRIKON.LOG", log);
  return h;
}

// Last night had Node 4 and tonight has not, and that alone makes the status 1: the flag 255 and
// the count 3 agree with an event running and three nodes down. Node 4's "last seen" is its
// completion line of last night, 22:14:06.
TEST(Status, TonightsNodesAndTheNodesItLacks) {
  FakeHost h = machine(night(D22, {"Node 2", "Node 3", "Node 4"}) + night(D23, {"Node 2", "Node 3"}, false), 22, 30);
  // Copied before the command runs and compared at the end, to prove that status changes no file.
  const auto files = h.files;
  const Ran r = status(h, cellsOf(255, 3));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Cells /dev/shm/veldra-cells: event flag 255 (event running), node count 3\n"
            "Night of 12-23-2026, first line 22:00:00, last line 22:00:06: event running\n"
            "  since 22:00:05\n"
            "  Node 1  main event running               since 22:00:05\n"
            "  Node 2       waiting for completion      since 22:00:06\n"
            "  Node 3       waiting for completion      since 22:00:06\n"
            "  Node 4       missing                     last seen 12-22-2026 22:14:06\n"
            "  ! Node 4 did not come down: the event started without it: its event batch did not run (machine off, "
            "batch changed, fewer nodes configured); look at Node 4; it is not held by the event\n"
            "WARNING: night of 12-23-2026: event running, 3 nodes, since 22:00:05; Node 4 did not come down: the event "
            "started without it\n");
  EXPECT_EQ(h.files, files);
}

// Two different absences. A log that is there but empty is "no night", status 2, with the cells'
// problem told in the first line. A log that is gone is status 3, and its message goes to err.
TEST(Status, AMissingStoreOrLogIsShownAsSuch) {
  FakeHost h = machine("", 22, 0);
  const CellsView missing{"/tmp/cells", Problem(ProblemKind::CellsMissing,
                                                 "missing (no node has used the cells since the machine started)")};
  Ran r = status(h, missing);
  EXPECT_EQ(r.status, 2);  // no night: check's CRITICAL
  EXPECT_TRUE(r.out.starts_with("Cells /tmp/cells: missing (no node has used the cells since the machine started)\n"
                                "No event night in LOG/TAVRIKON.LOG.\n"))
      << r.out;
  // Takes the log away while keeping the same host and clock, so the second call differs from the
  // first in the files and the cells only.
  h.files.clear();
  r = status(h, cellsOf(0, 0));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "veldractl: no event log LOG/TAVRIKON.LOG\n");
}

// Its cost does not grow with the log: the same reads for 300 KiB and 8 MiB.
TEST(Status, ReadsOnlyTheLogsTail) {
  // Puts the junk first and the night last, so that a reader of the tail finds the whole night
  // whatever the size before it. The night is looked for in the output as well, since a command
  // that read nothing useful could also give equal counts.
  auto readsFor = [](std::size_t junkBytes) {
    std::string junk;
    while (junk.size() < junkBytes) junk += "a line of some other program, long enough to count\r\n";
    FakeHost h = machine(junk + night(D23, {"Node 2"}), 23, 0);
    const Ran r = status(h, cellsOf(0, 0));
    EXPECT_NE(r.out.find("Night of 12-23-2026"), std::string::npos);
    return std::count(h.calls.begin(), h.calls.end(), Op::Read);
  };
  const auto small = readsFor(300 * 1024), large = readsFor(8 * 1024 * 1024);
  EXPECT_EQ(small, large);
  EXPECT_LE(large, 8);  // the tail, and the log's first bytes again by handle and by name
}

// A night on 12-23, its lines at these times and messages, Node 1 the main node.
std::string lines(std::initializer_list<std::tuple<const char*, const char*, std::string_view>> ls,
                  const std::string& date = D23) {
  // Lines are joined in the order given and never sorted by time. The daylight saving case depends
  // on this: its 01:10:00 has to stand after its 01:40:00.
  std::string s;
  for (const auto& [time, label, message] : ls) s += entry(date, time, label, message);
  return s;
}

// What check says at a moment, with the cells as they are then: each stuck
// case within one poll (2 s) of its bound, the grace after END, the
// interference, the missing node, the rotated and the fall-back night.
TEST(Check, TheJudgementOfTheNightAtEveryMoment) {
  // One moment of one night: the log, the clock and the two cells go in, the status and a part of
  // the line come out. The cells are given per row because the same log is judged differently with
  // other cells: the running event is OK with flag 255 and interfered with flag 0.
  struct Case {
    const char* name;
    std::string log;
    std::string at;  // hh:mm:ss on 12-23, "+hh:mm:ss" on 12-24
    int flag, count;
    int status;
    std::string says;  // in the line, before its performance data
  };
  using namespace logged;
  // Node 1 waits from 22:00:00. The line promises "at most until 23:00:00", yet 23:01:00 is still
  // OK and 23:01:02 is stuck: the hour is allowed one more minute, 61 min in all. The count that
  // fits this log is 2, so 1 and 5 serve as the wrong ones.
  const std::string waiting = lines({{"22:00:00", "Node 1", nodeDown}, {"22:00:00", "Node 1", waitingForSecondaryNodes},
                                     {"22:00:02", "Node 2", nodeDown}, {"22:00:02", "Node 2", waitingForStartUp}});
  // The event starts at 22:00:05, so 02:00:05 the next day is exactly 4 h and still OK, and
  // 02:00:07 is past the bound.
  const std::string running = waiting + lines({{"22:00:05", "Node 1", eventStarted},
                                               {"22:00:06", "Node 2", waitingForCompletion}});
  // The question to the operator is logged in the same second as the start, 22:00:05. Its wait
  // also has 61 min: OK at 23:01:05, stuck at 23:01:07.
  const std::string sysop = waiting + lines({{"22:00:05", "Node 1", eventStarted}, {"22:00:05", "Node 1", waitingForSysop},
                                             {"22:00:06", "Node 2", waitingForCompletion}});
  // Node 2 has no completion line here. At 22:14:10, 5 s after the end, that is still OK; at
  // 22:14:11 it becomes a warning.
  const std::string ended = running + lines({{"22:14:05", "Node 1", eventEnded}});
  // Node 3 comes down at 22:20:00, after the end, and waits for a main node that never comes. Its
  // 61 min are over at 23:21:00, the last moment that is OK.
  const std::string late = ended + lines({{"22:14:06", "Node 2", completionDetected}, {"22:20:00", "Node 3", nodeDown},
                                          {"22:20:00", "Node 3", waitingForStartUp}});
  // Three recent nights with Node 3, then tonight without it.
  const std::string recent = night("12-20-2026", {"Node 2", "Node 3"}) + night("12-21-2026", {"Node 2", "Node 3"}) +
                             night(D22, {"Node 2", "Node 3"});
  // An end without a start: the main node gave up on the missing nodes at 22:10:00, so this night
  // counts as failed and not as completed.
  const std::string aborted = waiting + lines({{"22:10:00", "Node 1", nodesNotDown}, {"22:10:00", "Node 1", eventEnded},
                                               {"22:10:02", "Node 2", startUpNotDetected}});
  // Lengths are shown cut down to the minute: from the 12-21 night's last lines at 22:14 to 12-23
  // 23:30:00 is 49 h 15 min and some seconds. In the daylight saving row the clock goes from 01:40
  // back to 01:10, and the hour gained makes that an event of 30 min. Node 7 was in one of six
  // earlier nights and is not missed, while Node 3, in all three recent ones, is.
  const Case cases[] = {
      {"completed", night(D23, {"Node 2", "Node 3"}), "23:00:00", 0, 0, 0,
       "VELDRA OK - night of 12-23-2026: completed, 3 nodes, event 14 min |"},
      {"completed with junk in it", night(D23, {"Node 2"}) + "garbage\r\n", "23:00:00", 0, 0, 1,
       "WARNING - night of 12-23-2026: completed, 2 nodes, event 14 min; 1 line not VELDRA's, skipped"},
      {"waiting for nodes at the bound", waiting, "23:01:00", 0, 2, 0,
       "OK - night of 12-23-2026: waiting for nodes, 2 nodes, Node 1 waits since 22:00:00, at most until 23:00:00"},
      {"waiting for nodes a poll past the bound", waiting, "23:01:02", 0, 2, 2,
       "CRITICAL - night of 12-23-2026: stuck, 2 nodes, Node 1 has waited for the other nodes 1 h 01 min, past the "
       "longest wait (1 h 00 min); to clear: its run is gone (killed?) and the count holds the nodes down: veldra RESET"},
      {"an event of 4 hours, begun yesterday: its date shown", running, "+02:00:05", 255, 2, 0,
       "OK - night of 12-23-2026: event running, 2 nodes, since 12-23-2026 22:00:05"},
      {"an event a poll past --max-event", running, "+02:00:07", 255, 2, 2,
       "CRITICAL - night of 12-23-2026: stuck, 2 nodes, the event has run 4 h 00 min, past the bound of 4 h 00 min "
       "(--max-event); to clear: see whether Node 1's event work is still running; veldra END"},
      {"the operator asked", sysop, "22:30:00", 255, 2, 0,
       "OK - night of 12-23-2026: waiting for the operator, 2 nodes, asked at 22:00:05, at most until 23:00:05"},
      {"the operator's wait at the bound", sysop, "23:01:05", 255, 2, 0, "waiting for the operator"},
      {"the operator's wait a poll past the bound", sysop, "23:01:07", 255, 2, 2,
       "CRITICAL - night of 12-23-2026: stuck, 2 nodes, Node 1 asked the operator at 22:00:05 and logged no answer"},
      {"END, the secondary not polled yet: the grace", ended, "22:14:10", 0, 0, 0,
       "OK - night of 12-23-2026: completed, 2 nodes, event 14 min |"},
      {"END, the grace over", ended, "22:14:11", 0, 0, 1, "WARNING - night of 12-23-2026: completed, 2 nodes, event 14 "
       "min; Node 2 never saw the completion"},
      // A node-down after "Event Ended" opens a night of its own, which has no main node.
      {"a node waiting for a start after the night ended", late, "23:21:00", 0, 1, 0,
       "OK - night of 12-23-2026: waiting for nodes, 1 node, the main node has not come down yet"},
      {"that node a poll past its longest wait", late, "23:21:02", 0, 1, 2,
       "CRITICAL - night of 12-23-2026: stuck, 1 node, no main node, and a node has waited for the start 1 h 01 min, "
       "past the longest wait (1 h 00 min); to clear: the waiting runs are gone (killed?): veldra RESET"},
      {"the flag cleared while the event runs", running, "22:30:00", 0, 0, 2,
       "CRITICAL - night of 12-23-2026: interfered, 2 nodes, the event flag is 0 while Node 1's event runs: a RESET, "
       "SET or END from elsewhere released the secondary nodes"},
      {"the count below the nodes down", waiting, "22:10:00", 0, 1, 2,
       "CRITICAL - night of 12-23-2026: interfered, 2 nodes, the node count 1 is below the 2 nodes down"},
      {"the count above the nodes down", waiting, "22:10:00", 0, 5, 2, "the node count 5 is above the 2 nodes down"},
      {"completion seen before \"Event Ended\"",
       running + lines({{"22:10:00", "Node 2", completionDetected}, {"22:10:14", "Node 1", eventEnded}}), "23:00:00", 0,
       0, 1, "WARNING - night of 12-23-2026: interfered, 2 nodes, Node 2 saw the completion 14 s before \"Event Ended\""},
      {"a missing node while the main node waits", recent + waiting, "22:10:00", 0, 2, 0,
       "OK - night of 12-23-2026: waiting for nodes, 2 nodes, Node 1 waits since 22:00:00, at most until 23:00:00; Node "
       "3 not down yet"},
      {"the event started without the missing node", recent + running, "22:10:00", 255, 2, 1,
       "WARNING - night of 12-23-2026: event running, 2 nodes, since 22:00:05; Node 3 did not come down: the event "
       "started without it"},
      {"the night failed for the missing node", recent + aborted, "23:00:00", 0, 0, 2,
       "CRITICAL - night of 12-23-2026: failed, 2 nodes, not all nodes came down in time (Node 3 never came down)"},
      {"a node seen once in a week is not expected", night("12-17-2026", {"Node 2", "Node 7"}) +
           night("12-18-2026", {"Node 2"}) + night("12-19-2026", {"Node 2"}) + night("12-20-2026", {"Node 2"}) + night("12-21-2026", {"Node 2"}) + night(D22, {"Node 2"}) + night(D23, {"Node 2"}),
       "23:00:00", 0, 0, 0, "OK - night of 12-23-2026: completed, 2 nodes, event 14 min |"},
      {"the night across daylight saving time's end: EVENT at 01:40 EDT, END at 01:10 EST",
       lines({{"01:39:58", "Node 1", nodeDown}, {"01:40:00", "Node 1", eventStarted}, {"01:10:00", "Node 1", eventEnded}}),
       "02:00:00", 0, 0, 0, "OK - night of 12-23-2026: completed, 1 node, event 30 min |"},
      {"a log that begins inside a night, nothing beside it",
       lines({{"22:00:06", "Node 2", waitingForCompletion}, {"22:00:06", "Node 3", waitingForCompletion}}), "22:30:00",
       255, 3, 0, "OK - night of 12-23-2026: event running, 0 nodes, the secondary nodes wait for its completion; begun "
       "in an earlier log: its start is not in LOG/TAVRIKON.LOG"},
      {"no night within 26 hours", night("12-21-2026", {"Node 2"}), "23:30:00", 0, 0, 2,
       "CRITICAL - no night within 26 h; last night of 12-21-2026: completed, 2 nodes, event 14 min, 49 h 15 min ago"},
      {"the flag up after the night ended", night(D23, {"Node 2"}), "23:00:00", 255, 0, 2,
       "CRITICAL - night of 12-23-2026: completed, 2 nodes, event 14 min; the event flag is 255 after the night ended"},
      {"a count left after the night", night(D23, {"Node 2"}), "23:00:00", 0, 1, 1,
       "WARNING - night of 12-23-2026: completed, 2 nodes, event 14 min; the node count is 1 after the night ended"},
      {"a log without a night", "junk\r\n", "23:00:00", 0, 0, 2, "CRITICAL - no event night in LOG/TAVRIKON.LOG"},
  };
  for (const Case& c : cases) {
    // Midnight is only a placeholder: machine takes no seconds, so the row's own time is set a few
    // lines below.
    FakeHost h = machine(c.log, 0, 0);
    const bool next = c.at[0] == '+';
    const std::string at = next ? c.at.substr(1) : c.at;
    atDecember23(h, std::stoi(at.substr(0, 2)), std::stoi(at.substr(3, 2)), std::stoi(at.substr(6, 2)));
    // The day is added after the clock is set, because setting it puts it back on 12-23.
    // "+02:00:05" thus becomes 02:00:05 on 12-23 and then, 86400000 ms later, on 12-24.
    if (next) h.clockMs += 86400000;
    const CellsView cells = cellsOf(c.flag, c.count);
    Ran r;
    r.status = checkCommand(h, h, lookAt("LOG"), &cells, [&](std::string_view t) { r.out += t; });
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << ": " << r.out;
    // Exactly one line feed: whatever the night's state, check prints a single line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.name;
    // The condition can be true for one row only, the night begun in an earlier log: there the
    // line must not say that RESET clears anything. For the other rows it holds whatever the line
    // says.
    EXPECT_EQ(r.out.find("RESET clears") != std::string::npos && c.name == std::string("a log that begins inside a night, nothing beside it"), false);
    // status exits with check's status and shows the same line.
    const Ran st = status(h, cells);
    EXPECT_EQ(st.status, c.status) << c.name << ": " << st.out;
    // Cuts out what stands between the first " - " and " |", such as "night of 12-23-2026:
    // completed, 3 nodes, event 14 min". The word before it is left off because the two commands
    // join it differently: "WARNING - " in check, "WARNING: " in status.
    EXPECT_NE(st.out.find(r.out.substr(r.out.find(" - ") + 3, r.out.find(" |") - r.out.find(" - ") - 3)), std::string::npos)
        << c.name << ": " << st.out;
  }
  // A host with neither directory nor log. The answer is UNKNOWN with status 3, kept apart from
  // the CRITICAL of a log that is there but holds no night.
  FakeHost none;
  const Ran r = check(none);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "VELDRA UNKNOWN - no event log LOG\n");
}

// A night still open long past its wait, its event and --within is never
// OK: the board's nights have stopped (here a night begun in an earlier
// log, whose start is not known).
TEST(Check, AnOpenNightPastItsBoundsAndWithinIsNeverOk) {
  // The hours count from 22:00 on 12-23, six seconds before the log's only line.
  struct Case {
    const char* name;
    int hoursLater;
    int status;
    std::string says;
  };
  // The wait's 61 min, the event's 4 h and the 26 h of --within add up to 31 h 1 min, which lies
  // between the second row and the third. After 31 h the line of 22:00:06 is 30 h 59 min 54 s old
  // and the night still OK; after 32 h it is 31 h 59 min 54 s old and the night is no longer
  // accepted.
  const Case cases[] = {
      {"within them", 2, 0, "OK - night of 12-23-2026: event running, 0 nodes"},
      {"past 61 min, 4 h and 26 h, but not its last line", 31, 0, "OK - night of 12-23-2026: event running"},
      {"past them", 32, 2, "CRITICAL - no night within 26 h; last night of 12-23-2026: event running"},
      {"200 h later", 200, 2, "CRITICAL - no night within 26 h; last night of 12-23-2026: event running"},
  };
  for (const Case& c : cases) {
    FakeHost h = machine(lines({{"22:00:06", "Node 2", logged::waitingForCompletion}}), 22, 0);
    // The LL keeps the product in 64 bits: as a 32-bit int, the milliseconds would overflow from
    // 597 hours on.
    h.clockMs += c.hoursLater * 3600000LL;
    // The flag is 255, as it is while an event runs, so that the age of the night decides the
    // status and not a flag that contradicts the log.
    const CellsView cells = cellsOf(255, 1);
    Ran r;
    r.status = checkCommand(h, h, lookAt("LOG"), &cells, [&](std::string_view t) { r.out += t; });
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << ": " << r.out;
  }
}

// The performance data: nodes, the wait, the event and the night's age;
// the wait's and the event's thresholds only while the main node waits or
// the event runs, where they also decide the status; the age's --within.
TEST(Check, ThresholdsOnlyWhileTheirPartRuns) {
  using namespace logged;
  // The main node's wait begins at 22:00:00, so at 22:10 it is 600 s long. That is past a warning
  // of 5m (300 s) and well below the critical 3660 s, the 61 min of the longest wait.
  const std::string waiting = lines({{"22:00:00", "Node 1", nodeDown}, {"22:00:00", "Node 1", waitingForSecondaryNodes},
                                     {"22:00:02", "Node 2", nodeDown}, {"22:00:02", "Node 2", waitingForStartUp}});
  // The start at 22:00:05 ends the wait at 5 s and begins the event's length. At 22:30:00 the
  // event is 1795 s long, while the night's age, counted from its first line, is 1800 s.
  const std::string running = waiting + lines({{"22:00:05", "Node 1", eventStarted},
                                               {"22:00:06", "Node 2", waitingForCompletion}});
  struct Case {
    const char* name;
    std::string log;
    int hour, minute;  // on 12-23, or the next day before 12
    // The option's text as a user would type it. Empty means the option was not given and the
    // defaults of lookAt stay.
    std::string warning, critical;
    int status;
    std::string says;  // in the line before the bar
    std::string perf;  // after the bar
  };
  // Each value is followed by its warning, critical and lowest value, and a threshold not in force
  // is left empty. At 23:30 the event is 5395 s long, over 3600 but not over 7200, so it warns; an
  // hour later, with 8995 s, it is critical. "@0:10m" alerts inside its range, so 295 s is
  // critical, and it is shown as @600 because a start of 0 is left out.
  const Case cases[] = {
      {"a completed night: no thresholds on what is over", night(D23, {"Node 2", "Node 3"}), 23, 0, "1m", "", 0,
       "OK - night of 12-23-2026: completed, 3 nodes, event 14 min",
       "nodes=3;;;0; wait=5s;;;0; event=840s;;;0; age=3600s;;93600;0;"},
      {"an event running, the default critical", running, 22, 30, "", "", 0, "OK - night of 12-23-2026: event running",
       "nodes=2;;;0; wait=5s;;;0; event=1795s;;14400;0; age=1800s;;93600;0;"},
      {"-w 1h -c 2h: an event of half an hour", running, 22, 30, "1h", "2h", 0, "event running, 2 nodes, since 22:00:05 |",
       "event=1795s;3600;7200;0;"},
      {"-w 1h -c 2h: an event of an hour and a half", running, 23, 30, "1h", "2h", 1,
       "WARNING - night of 12-23-2026: event running, 2 nodes, since 22:00:05; the event's length 1 h 29 min is outside "
       "-w 3600 |",
       "event=5395s;3600;7200;0;"},
      {"-w 1h -c 2h: an event of two hours and a half", running, 24, 30, "1h", "2h", 2,
       "CRITICAL - night of 12-23-2026: event running, 2 nodes, since 12-23-2026 22:00:05; the event's length 2 h 29 min "
       "is outside -c 7200 |",
       "event=8995s;3600;7200;0;"},
      {"-c @0:10m: a short event alerts", running, 22, 5, "", "@0:10m", 2, "; the event's length 4 min is inside -c @600",
       "event=295s;;@600;0;"},
      {"the main node's wait past -w ,5m", waiting, 22, 10, ",5m", "", 1,
       "WARNING - night of 12-23-2026: waiting for nodes, 2 nodes, Node 1 waits since 22:00:00, at most until 23:00:00; "
       "the main node's wait 10 min is outside -w 300 |",
       "wait=600s;300;3660;0;"},
  };
  for (const Case& c : cases) {
    FakeHost h = machine(c.log, 0, 0);
    atDecember23(h, c.hour % 24, c.minute);
    // Hour 24 stands for the hour after midnight: 24:30 is set as 00:30 on 12-23 and then moved on
    // by a day.
    if (c.hour >= 24) h.clockMs += 86400000;
    LookOptions o = lookAt("LOG");
    // The result is taken without a test, so a row may hold only texts that thresholdsOf accepts.
    // ",5m" is one of them: with nothing before the comma, only the wait gets a range.
    if (!c.warning.empty()) o.warning = *thresholdsOf("-w", c.warning);
    if (!c.critical.empty()) o.critical = *thresholdsOf("-c", c.critical);
    // The cells follow from which log the row uses, so that no row is judged interfered. The
    // running rows pass a count of 0 and still expect no complaint about it; for the waiting row
    // the count has to match the two nodes down.
    const CellsView cells = cellsOf(c.log == running ? 255 : 0, c.log == waiting ? 2 : 0);
    Ran r;
    r.status = checkCommand(h, h, o, &cells, [&](std::string_view t) { r.out += t; });
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(" | "), std::string::npos) << c.name << ": " << r.out;
    // Only the part from the bar on is searched, so a number in the sentence before it can't
    // satisfy the check.
    EXPECT_NE(r.out.substr(r.out.find(" | ")).find(c.perf), std::string::npos) << c.name << ": " << r.out;
  }
  // The bar divides the sentence from the performance data, so a label that holds one must not
  // bring a second bar into the line.
  FakeHost bar = machine(night(D23, {"Node |2"}), 23, 0);
  const std::string out = check(bar).out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '|'), 1) << out;
}

// The ranges of the monitoring plugins, of lengths of time.
TEST(Check, RangesAsTheMonitoringPluginsReadThem) {
  struct Case {
    const char* text;
    std::string shown;                  // as performance data gives it
    std::vector<std::int64_t> alerting, quiet;
  };
  // A lone number means from 0 up to it, so "10" alerts at -1 and at 11 but not at its ends. "10:"
  // has no upper end, "~:10" no lower one, and "@" turns the range round: "@10:20" alerts at 10,
  // at 20 and between. Minutes and hours are shown as seconds, 10m:1h as 600:3600.
  const Case cases[] = {
      {"10", "10", {-1, 11}, {0, 10}},
      {"1h", "3600", {3601}, {0, 3600}},
      {"10:", "10:", {9}, {10, 1000000}},
      {"~:10", "~:10", {11}, {-5, 10}},
      {"10m:1h", "600:3600", {599, 3601}, {600, 3600}},
      {"@10:20", "@10:20", {10, 20}, {9, 21}},
  };
  for (const Case& c : cases) {
    const ErrorOr<Range, Problem> r = rangeOf(c.text);
    // ASSERT and not EXPECT: the lines below use the range, which is there only if the text was
    // read.
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->text(), c.shown) << c.text;
    for (std::int64_t v : c.alerting) EXPECT_TRUE(r->alerts(v)) << c.text << " at " << v;
    for (std::int64_t v : c.quiet) EXPECT_FALSE(r->alerts(v)) << c.text << " at " << v;
  }
  // Among the refused are a start above its end (10:5), a start left empty (:10), the unit d, and
  // a comma with no range on either side, though a range on one side is enough.
  for (const char* bad : {"", "x", "10:5", ":10", "1d", "-1", "1h,2h,3h", ","})
    EXPECT_FALSE(thresholdsOf("-w", bad)) << bad;
  // Two ranges go by position, the event's first and the wait's second: 2h is 7200 s for the
  // event, 50m is 3000 s for the wait.
  const ErrorOr<Thresholds, Problem> both = thresholdsOf("-c", "2h,50m");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->event->text(), "7200");
  EXPECT_EQ(both->wait->text(), "3000");
  EXPECT_EQ(thresholdsOf("-w", "1h,2h,3h").error().text(),
            "-w 1h,2h,3h: more than two ranges (RANGE[,RANGE], the event's length, then the wait's: 1h, 30m:2h, @0:10m)");
}

// Every byte a label or a junk line can hold: the JSON parses (the parser
// refuses invalid UTF-8), the SVG holds no control character, the text no
// escape byte.
TEST(Report, AnyBytesGiveValidOutput) {
  // Line ends are left out because they would split the log line, and the comma is left out too.
  // The counter is an int, since an unsigned char could never reach 256 and the loop would not
  // end.
  std::string label = "Node ";
  for (int b = 1; b < 256; ++b)
    if (b != '\r' && b != '\n' && b != ',') label += static_cast<char>(b);
  // Bytes that are not valid UTF-8, a colour sequence for a terminal and a control character. A
  // hex escape takes every hex digit that follows it, so the bracket and the space also serve to
  // end the escapes before them.
  std::string junk = "\x80\xff\xfe\x1b[31m\x01 junk";
  // The junk stands between two lines of the first night, so it counts for that night as well as
  // for the whole log. That night waits 1 s and its event lasts 300 s. The second night has the
  // same date and starts at an earlier time; it is a night of its own because a node-down follows
  // "Event Ended".
  const std::string log = entry(D23, "22:00:00", label, logged::nodeDown) + junk + "\r\n" +
                          entry(D23, "22:00:01", label, logged::eventStarted) +
                          entry(D23, "22:05:01", label, logged::eventEnded) + night(D23, {"Node 2"});
  FakeHost h = machine(log, 23, 0);
  const auto files = h.files;
  ReportOptions json;
  json.json = true;
  const Ran j = report(h, json);
  ASSERT_EQ(j.status, 0) << j.err;
  nlohmann::json doc;
  ASSERT_NO_THROW(doc = nlohmann::json::parse(j.out)) << j.out;
  EXPECT_EQ(doc["schema"], "veldractl-report/3");
  EXPECT_EQ(doc["junk_lines"], 1);
  ASSERT_EQ(doc["nights"].size(), 2u);
  const auto& older = doc["nights"][1];  // newest first
  EXPECT_EQ(older["nodes"][0]["label"], toUtf8(label));
  EXPECT_EQ(older["state"], "completed");
  EXPECT_EQ(older["event_seconds"], 300);
  EXPECT_EQ(older["wait_seconds"], 1);
  EXPECT_EQ(older["junk_lines"], 1);
  EXPECT_EQ(doc["nights"][0]["nodes"].size(), 2u);
  EXPECT_EQ(doc["nights"][0]["main"], "Node 1");

  // The label holds the byte 0x1b itself, so this output proves that the text shows the byte as a
  // character and doesn't pass it on to the terminal.
  const Ran t = report(h, {});
  EXPECT_EQ(t.out.find('\x1b'), std::string::npos);
  EXPECT_NE(t.out.find(toUtf8(label)), std::string::npos);

  ReportOptions picture;
  // With "-" the picture goes to out and not to a file, which the comparison of the files at the
  // end confirms.
  picture.svgFile = "-";
  const std::string svg = report(h, picture).out;
  // The cast matters where char is signed: a byte of a UTF-8 sequence, 0x80 or above, would be
  // negative there and count as a control character.
  for (char c : svg) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
  EXPECT_NE(svg.find(xmlText(label)), std::string::npos);
  EXPECT_EQ(h.files, files);
}

// The JSON's times in RFC 3339, each with the offset the local zone had
// then: "-00:00" where the zone had no such time.
TEST(Report, TimesInRfc3339WithTheOffsetOfTheirZone) {
  // The zone gives the offset from UTC, in seconds, of a local clock reading. No function at all
  // and a function that returns nothing are two cases: the first gives +00:00, the second -00:00.
  struct Case {
    const char* name;
    std::function<std::optional<std::int64_t>(const ClockReading&)> zone;
    std::string first;
  };
  const Case cases[] = {
      {"no zone told: UTC's", nullptr, "2026-12-23T22:00:00+00:00"},
      {"an hour east", [](const ClockReading&) { return std::optional<std::int64_t>(3600); }, "2026-12-23T22:00:00+01:00"},
      {"five hours west", [](const ClockReading&) { return std::optional<std::int64_t>(-5 * 3600); },
       "2026-12-23T22:00:00-05:00"},
      {"five and a half hours east", [](const ClockReading&) { return std::optional<std::int64_t>(5 * 3600 + 1800); },
       "2026-12-23T22:00:00+05:30"},
      {"a time the zone has not", [](const ClockReading&) { return std::optional<std::int64_t>(); },
       "2026-12-23T22:00:00-00:00"},
  };
  // One machine serves every row, because only the zone handed to the report changes.
  FakeHost h = machine(night(D23, {"Node 2"}), 23, 0);
  for (const Case& c : cases) {
    ReportOptions o;
    o.json = true;
    o.utcOffset = c.zone;
    const nlohmann::json doc = nlohmann::json::parse(report(h, o).out);
    const nlohmann::json& n = doc["nights"][0];
    EXPECT_EQ(n["first"], c.first) << c.name;
    // Builds the expected time from the row's first one: characters 0 to 10 are the date and its
    // T, the eight after them the time, and from 19 on comes the offset. So a row needs only one
    // time written out.
    EXPECT_EQ(n["ended"], c.first.substr(0, 11) + "22:14:05" + c.first.substr(19)) << c.name;
    EXPECT_EQ(n["nodes"][1]["down"], c.first.substr(0, 11) + "22:00:01" + c.first.substr(19)) << c.name;
  }
}

TEST(Report, NewestFirstAndAsManyAsAsked) {
  std::string log;
  // Starting at 18 keeps every day at two digits without padding. The six nights are written
  // oldest first, as a log grows, so the order in the report has to come from the command.
  for (int d = 18; d <= 23; ++d) log += night("12-" + std::to_string(d) + "-2026", {"Node 2"});
  FakeHost h = machine(log, 23, 0);
  ReportOptions two;
  two.nights = 2;
  const Ran r = report(h, two);
  const std::size_t a = r.out.find("Night of 12-23-2026"), b = r.out.find("Night of 12-22-2026");
  EXPECT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_EQ(r.out.find("Night of 12-21-2026"), std::string::npos);
  ReportOptions all;
  // 0 means no limit: the oldest of the six nights has to be there.
  all.nights = 0;
  EXPECT_NE(report(h, all).out.find("Night of 12-18-2026"), std::string::npos);
}

// Every night, newest first, read a window at a time from the end: the
// same as the nights held whole, across many windows and with nights that
// carry waiting nodes, junk and midnight over a window's edge.
TEST(Report, EveryNightTheSameAsWhenHeldWhole) {
  std::string log = "junk before the first night\r\n";
  // 3172 nights, with the odd kinds spread by steps of 7, 11 and 13. These have no common factor,
  // so the kinds also meet each other and fall at ever different places in a window.
  for (int k = 0; k < 3 * 1024 + 100; ++k) {
    char date[16];
    // Months of 28 days keep every date valid, and 336 nights make a year, so no date comes twice
    // and they only rise: the last, k = 3171, is 06-08-2009, long before the fake clock's day.
    std::snprintf(date, sizeof date, "%02d-%02d-%04d", 1 + k / 28 % 12, 1 + k % 28, 2000 + k / 336);
    const std::string d = date;
    // Leaves a run without start or end in front of the night proper, both beginning at 22:00:00
    // on the same date. The report remarks on such a run with "killed?", which is counted further
    // down.
    if (k % 7 == 3) {  // the main node killed, the night run again
      log += entry(d, "22:00:00", "Node 1", logged::nodeDown) + entry(d, "22:00:00", "Node 1", logged::waitingForSecondaryNodes) +
             entry(d, "22:00:02", "Node 2", logged::nodeDown) + entry(d, "22:00:02", "Node 2", logged::waitingForStartUp);
    }
    if (k % 11 == 5) log += "a line of another program\r\n";
    // All three lines carry the same date while the time passes from 23:59:58 to 00:00:01. This
    // night takes the place of the usual one, so Node 2 and Node 3 are absent from it.
    if (k % 13 == 0) {  // over midnight
      log += entry(d, "23:59:58", "Node 1", logged::nodeDown) + entry(d, "00:00:01", "Node 1", logged::eventStarted) +
             entry(d, "00:10:01", "Node 1", logged::eventEnded);
      continue;
    }
    log += night(d, {"Node 2", "Node 3"});
  }
  FakeHost h = machine(log, 23, 0);
  for (bool json : {true, false}) {
    ReportOptions all, held;
    all.json = held.json = json;
    all.nights = 0;
    // More nights than the log has, so both reports must give the same ones although one was asked
    // for all and the other for a number.
    held.nights = 1000000;
    const Ran a = report(h, all), b = report(h, held);
    EXPECT_EQ(a.status, 0) << a.err;
    // Compared whole, but shown where they part: a diff of megabytes is more than a test can hold.
    const auto parted = std::mismatch(a.out.begin(), a.out.end(), b.out.begin(), b.out.end());
    EXPECT_TRUE(a.out == b.out) << "json " << json << ", at byte " << parted.first - a.out.begin() << ": "
                                << std::string(parted.first, a.out.end()).substr(0, 300);
    // k % 7 == 3 holds for 3, 10 and so on up to 3167, which is 453 nights, and 3172 / 7 is 453 as
    // well. Without this count, two reports that both lost nights in the same way would still
    // compare equal.
    std::size_t killed = 0;
    for (std::size_t at = a.out.find("killed?"); at != std::string::npos; at = a.out.find("killed?", at + 1))
      ++killed;
    EXPECT_GE(killed, (3 * 1024 + 100) / 7u) << "json " << json;  // nights of every window
  }
  // The newest few of a log read in blocks, most of whose nights are passed
  // over: the same nights, told the same nodes they lack.
  ASSERT_GT(log.size(), 1024u * 1024) << "a log read in blocks";
  ReportOptions all, few;
  all.json = few.json = true;
  all.nights = 0;
  few.nights = 10;
  // Compared as parsed documents, night by night, since the two texts differ in length. A night
  // that lacks a node must say so even when the nights that had the node are not among the ten
  // asked for.
  nlohmann::json every = nlohmann::json::parse(report(h, all).out), newest = nlohmann::json::parse(report(h, few).out);
  ASSERT_EQ(newest["nights"].size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(newest["nights"][i], every["nights"][i]) << i;
  // With the nights taken out, what is left describes the log as a whole, its count of junk lines
  // among it, and must not depend on how many nights were asked for.
  every.erase("nights");
  newest.erase("nights");
  EXPECT_EQ(newest, every);
}

TEST(Cp437, EveryByteIsOneCharacter) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  // Control codes have visible characters too, 0x00 among them, and 0xff is the no-break space,
  // which keeps it distinct from the ordinary space at 0x20.
  const Case cases[] = {{0x00, "␀"}, {0x01, "☺"}, {0x1b, "←"}, {0x1f, "▼"}, {'A', "A"}, {0x7f, "⌂"},
                        {0x80, "Ç"}, {0x9f, "ƒ"}, {0xb0, "░"}, {0xdb, "█"}, {0xe1, "ß"}, {0xfe, "■"},
                        {0xff, "\u00a0"}};
  for (const Case& c : cases) EXPECT_EQ(cp437Char(c.byte), c.utf8) << int(c.byte);
  // Holds views and not copies, so the texts that cp437Char returns have to outlive the loop.
  std::vector<std::string_view> seen;
  for (int b = 0; b < 256; ++b) {
    const std::string_view c = cp437Char(static_cast<unsigned char>(b));
    ASSERT_FALSE(c.empty()) << b;
    EXPECT_FALSE(static_cast<unsigned char>(c[0]) < 0x20) << b;
    seen.push_back(c);
  }
  // Sorting puts equal texts side by side, where adjacent_find can see them. If two bytes shared a
  // character, two different labels could look the same in a report.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two bytes show alike";
}

}  // namespace
}  // namespace veldra::ctl
