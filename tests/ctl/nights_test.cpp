// The log's lines grouped into nights: the nights real runs leave, and the
// logs that damage, midnight and busy days make.
#include <gtest/gtest.h>

#include <vector>

#include "coordination/event_log.h"
#include "ctl/ctl_support.h"
#include "ctl/judgement/judgement.h"
#include "ctl/reading/night.h"

namespace veldra::ctl {
namespace {

using testing::entry;

// Groups hand-made log text into nights and compares each with one line of expected text. A helper
// splits the log and passes the lines to the NightBuilder, whose callback receives each night as
// it closes; the night is then judged and written out with its nodes, times and anomalies.
// Finishing the builder delivers the last night, so it has to come before the results are used. A
// separate test covers the conversion between seconds and calendar time.
const std::string D = "12-23-2026";

// There is no default label, so a compiler can warn when a new value is left out. The empty text
// after the switch serves a value outside the enumeration.
std::string_view endText(NightEnd e) {
  switch (e) {
    case NightEnd::Open: return "open";
    case NightEnd::Completed: return "completed";
    case NightEnd::Failed: return "failed";
    case NightEnd::NeverEnded: return "never ended";
  }
  return "";
}

// One night in a line: date, outcome, each node with its state (main
// marked *), wait and event seconds, junk lines, then its anomalies.
std::string described(const Night& n) {
  // The parts follow in a fixed order, and those that do not apply are left out. A short night
  // reads \"01-01-0000 22:00:00 completed: [Node 1* completed] wait=0 event=9\".
  std::string s = dateText(n.first) + " " + clockText(n.first) + " " + std::string(endText(n.end())) + ":";
  EXPECT_GE(n.last, n.first - 3600) << s;  // never a last line at 01-01-1970 (an hour back: DST's end)
  for (const NodeNight& node : n.nodes)
    s += " [" + node.label + (node.main ? "*" : "") + " " + std::string(stateText(node.state)) + "]";
  // This tests whether there is a wait, not how long it was: a start in the same second prints
  // wait=0, while a night whose main node was killed before the event prints nothing.
  if (auto w = n.waitSeconds()) s += " wait=" + std::to_string(*w);
  if (auto e = n.eventSeconds()) s += " event=" + std::to_string(*e);
  // Here zero does mean nothing to show, so clean nights carry no junk part.
  if (n.junk) s += " junk=" + std::to_string(n.junk);
  // Judged just after the grace that follows the end.
  JudgeContext c;
  // The time is taken from the night's own last line, so the verdict depends neither on the real
  // clock nor on the nights that follow.
  c.now = n.last + kEndGrace + 1;
  const Judgement j = judge(n, c);
  // The reason is added for failed nights only. Whatever else is odd about a night shows through
  // its anomalies.
  if (j.state == NightState::Failed) s += " | " + j.reason;
  for (const Anomaly& a : j.anomalies) s += " | " + a.what;
  return s;
}

// Text after the last LF is passed on as a line too, whereas the log reader leaves it pending.
// `strays` may be null when the count does not matter.
std::vector<std::string> nightsOf(const std::string& log, std::int64_t* strays = nullptr) {
  std::vector<std::string> nights;
  // The night is turned into text inside the callback, so nothing of it has to live on afterwards.
  NightBuilder builder([&](Night&& n) { nights.push_back(described(n)); });
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t lf = log.find('\n', at);
    // Without a further LF the line runs to the end of the text. The position then lands one past
    // the end, which stops the loop.
    if (lf == std::string::npos) lf = log.size();
    std::string_view line(log.data() + at, lf - at);
    // One CR at most is removed, the one that belongs to the line end.
    if (line.ends_with('\r')) line.remove_suffix(1);
    builder.take(line);
    at = lf + 1;
  }
  // No later line closes the last night; this call hands it over. The strays are read after it.
  builder.finish();
  if (strays) *strays = builder.strays();
  return nights;
}

// A night of three nodes as the nodes write it, starting at 22:00:00.
std::string threeNodeNight(const std::string& date = D, const std::string& h = "22") {
  // The hour is pasted into the time as text, so it needs two digits. Date and hour can be chosen
  // so that a case can place two nights on one day or on consecutive days.
  return entry(date, h + ":00:00", "Node 1", logged::nodeDown) +
         entry(date, h + ":00:00", "Node 1", logged::waitingForSecondaryNodes) +
         entry(date, h + ":00:03", "Node 2", logged::nodeDown) +
         entry(date, h + ":00:03", "Node 2", logged::waitingForStartUp) +
         entry(date, h + ":00:08", "Node 3", logged::nodeDown) +
         entry(date, h + ":00:08", "Node 3", logged::waitingForStartUp) +
         entry(date, h + ":00:10", "Node 1", logged::eventStarted) +
         entry(date, h + ":00:11", "Node 2", logged::waitingForCompletion) +
         entry(date, h + ":00:12", "Node 3", logged::waitingForCompletion) +
         entry(date, h + ":14:10", "Node 1", logged::eventEnded) +
         entry(date, h + ":14:11", "Node 2", logged::completionDetected) +
         entry(date, h + ":14:12", "Node 3", logged::completionDetected);
}

// The main node goes down at second 0 and starts the event at second 10, hence wait=10. From there
// to 14:10 past the hour is 840 s.
const std::string kAllCompleted =
    "[Node 1* completed] [Node 2 completed] [Node 3 completed] wait=10 event=840";

// The cases fix where one night stops and the next begins. A node that goes down a second time
// opens a new one, and so does a silence of more than 12 hours: after a line at 01:00:00, one at
// 13:00:00 still belongs to the night and one at 13:00:01 does not.
TEST(Nights, FromTheLinesTheNodesWrite) {
  // When the main node is run again, nodes still waiting for the start move to the new night with
  // their old times. Node 2, down at 22:00:01, thus sets that night's beginning, yet the wait is 0
  // because it counts from the main node's own line at 22:03:00. If Node 2 is run again as well,
  // its new line replaces the old one: the night begins at 22:03:00, and Node 2 is still listed
  // first.
  struct Case {
    const char* name;
    // Dates and clocks in a log may step back. A start dated 12-23 at 00:00:01 that follows a line
    // of 23:59:59 is taken as the next day, which gives wait=11 from 23:59:50. A start at 01:40:00
    // followed by an end at 01:10:00 is 30 minutes back; with the repeated hour added, the event
    // lasts 1800 s.
    std::string log;
    // The count of nights and their order matter as well as their text. A night given up by its
    // main node is failed although an end line follows in the same second; it shows wait=600 but
    // no event, since none started.
    std::vector<std::string> nights;
  };
  // A torn line has no line end, so it swallows the entry written after it and the two count as
  // one junk line. That is why the start appears twice in that case: the first copy is lost, and
  // junk=3 covers the foreign line, the torn one and the overlong one. Ctrl-Z bytes are dropped
  // without being counted. A label may contain \" - \" itself, so the line cannot simply be split
  // at the first one.
  const Case cases[] = {
      {"three nodes, completed", threeNodeNight(), {"12-23-2026 22:00:00 completed: " + kAllCompleted}},
      {"not all nodes down: the main node aborts, the secondary times out",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) +
           entry(D, "22:00:00", "Node 1", logged::waitingForSecondaryNodes) +
           entry(D, "22:00:05", "Node 2", logged::nodeDown) +
           entry(D, "22:00:05", "Node 2", logged::waitingForStartUp) +
           entry(D, "22:10:00", "Node 1", logged::nodesNotDown) + entry(D, "22:10:00", "Node 1", logged::eventEnded) +
           entry(D, "22:10:05", "Node 2", logged::startUpNotDetected),
       {"12-23-2026 22:00:00 failed: [Node 1* failed] [Node 2 timed out] wait=600 | not all nodes came down in time"}},
      {"the main node killed while it waited: the next night opens anew",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) +
           entry(D, "22:00:00", "Node 1", logged::waitingForSecondaryNodes) +
           entry(D, "22:00:04", "Node 2", logged::nodeDown) +
           entry(D, "22:00:04", "Node 2", logged::waitingForStartUp) + threeNodeNight("12-24-2026"),
       {"12-23-2026 22:00:00 never ended: [Node 1* waiting for secondary nodes] [Node 2 waiting for start] | the "
        "night stopped before the event started (the main node's run was killed?)",
        "12-24-2026 22:00:00 completed: " + kAllCompleted}},
      {"the main node killed and the night run again at once: a node down twice begins a night",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) +
           entry(D, "22:00:00", "Node 1", logged::waitingForSecondaryNodes) + threeNodeNight(D, "22"),
       {"12-23-2026 22:00:00 never ended: [Node 1* waiting for secondary nodes] | the night stopped before the "
        "event started (the main node's run was killed?)",
        "12-23-2026 22:00:00 completed: " + kAllCompleted}},
      {"the main node run again: the nodes still waiting for the start wait for the new night",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) +
           entry(D, "22:00:00", "Node 1", logged::waitingForSecondaryNodes) +
           entry(D, "22:00:01", "Node 2", logged::nodeDown) +
           entry(D, "22:00:01", "Node 2", logged::waitingForStartUp) +
           entry(D, "22:03:00", "Node 1", logged::nodeDown) + entry(D, "22:03:00", "Node 1", logged::eventStarted) +
           entry(D, "22:03:01", "Node 2", logged::waitingForCompletion) +
           entry(D, "22:04:00", "Node 1", logged::eventEnded) +
           entry(D, "22:04:01", "Node 2", logged::completionDetected),
       {"12-23-2026 22:00:00 never ended: [Node 1* waiting for secondary nodes] | the night stopped before the "
        "event started (the main node's run was killed?)",
        "12-23-2026 22:00:01 completed: [Node 2 completed] [Node 1* completed] wait=0 event=60"}},
      {"an event left running when the next night begins",
       entry(D, "01:00:00", "Node 1", logged::nodeDown) + entry(D, "01:00:00", "Node 1", logged::eventStarted) +
           threeNodeNight(),
       {"12-23-2026 01:00:00 never ended: [Node 1* event running] wait=0 | the event started and never ended (the main node's run was killed?)",
        "12-23-2026 22:00:00 completed: " + kAllCompleted}},
      {"several nights on one day", threeNodeNight(D, "01") + threeNodeNight(D, "13"),
       {"12-23-2026 01:00:00 completed: " + kAllCompleted, "12-23-2026 13:00:00 completed: " + kAllCompleted}},
      {"a night over midnight, one line dated just before it",
       entry(D, "23:59:50", "Node 1", logged::nodeDown) + entry(D, "23:59:55", "Node 2", logged::nodeDown) +
           entry(D, "23:59:59", "Node 2", logged::waitingForStartUp) +
           entry(D, "00:00:01", "Node 1", logged::eventStarted) +  // the date read before midnight
           entry("12-24-2026", "00:00:02", "Node 2", logged::waitingForCompletion) +
           entry("12-24-2026", "00:05:01", "Node 1", logged::eventEnded) +
           entry("12-24-2026", "00:05:02", "Node 2", logged::completionDetected),
       {"12-23-2026 23:59:50 completed: [Node 1* completed] [Node 2 completed] wait=11 event=300"}},
      {"junk, a torn line and an overlong one are counted in the night and skipped",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) + "some other program's line\r\n" +
           "12-23-2026 22:00:0" + entry(D, "22:00:02", "Node 1", logged::eventStarted) +
           std::string(5000, 'x') + "\r\n" + entry(D, "22:00:02", "Node 1", logged::eventStarted) +
           entry(D, "22:05:02", "Node 1", logged::eventEnded),
       {"12-23-2026 22:00:00 completed: [Node 1* completed] wait=2 event=300 junk=3 | 3 lines not VELDRA's, "
        "skipped"}},
      {"Ctrl-Z bytes: a line of its own is nothing, one before a line is no part of it",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) + "\x1a\r\n" + "\x1a\x1a" +
           entry(D, "22:00:01", "Node 1", logged::eventStarted) + "\x1a" +
           entry(D, "22:03:01", "Node 1", logged::eventEnded) + "\x1a",
       {"12-23-2026 22:00:00 completed: [Node 1* completed] wait=1 event=180"}},
      {"CP437 bytes and ' - ' in a label",
       entry(D, "22:00:00", "Node \x82t\xe9 - 1\x1b", logged::nodeDown) +
           entry(D, "22:00:00", "Node \x82t\xe9 - 1\x1b", logged::eventStarted) +
           entry(D, "22:01:00", "Node \x82t\xe9 - 1\x1b", logged::eventEnded),
       {"12-23-2026 22:00:00 completed: [Node \x82t\xe9 - 1\x1b* completed] wait=0 event=60"}},
      {"a quiet log of more than 12 hours opens a new night",
       entry(D, "01:00:00", "Node 1", logged::nodeDown) +
           entry(D, "01:00:00", "Node 1", logged::waitingForSecondaryNodes) +
           entry(D, "13:00:01", "Node 2", logged::nodeDown),
       {"12-23-2026 01:00:00 never ended: [Node 1* waiting for secondary nodes] | the night stopped before the "
        "event started (the main node's run was killed?)",
        "12-23-2026 13:00:01 open: [Node 2 down]"}},
      {"exactly 12 hours of quiet: still the same night",
       entry(D, "01:00:00", "Node 1", logged::nodeDown) +
           entry(D, "01:00:00", "Node 1", logged::waitingForSecondaryNodes) +
           entry(D, "13:00:00", "Node 2", logged::nodeDown),
       {"12-23-2026 01:00:00 open: [Node 1* waiting for secondary nodes] [Node 2 down]"}},
      {"the main node and a waiting node both killed and run again: the new night has both",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) +
           entry(D, "22:00:00", "Node 1", logged::waitingForSecondaryNodes) +
           entry(D, "22:00:01", "Node 2", logged::nodeDown) + entry(D, "22:00:01", "Node 2", logged::waitingForStartUp) +
           entry(D, "22:03:00", "Node 1", logged::nodeDown) +
           entry(D, "22:03:00", "Node 1", logged::waitingForSecondaryNodes) +
           entry(D, "22:03:01", "Node 2", logged::nodeDown) + entry(D, "22:03:01", "Node 2", logged::waitingForStartUp) +
           entry(D, "22:03:02", "Node 1", logged::eventStarted) +
           entry(D, "22:03:03", "Node 2", logged::waitingForCompletion) +
           entry(D, "22:04:02", "Node 1", logged::eventEnded) +
           entry(D, "22:04:03", "Node 2", logged::completionDetected),
       {"12-23-2026 22:00:00 never ended: [Node 1* waiting for secondary nodes] | the night stopped before the "
        "event started (the main node's run was killed?)",
        "12-23-2026 22:03:00 completed: [Node 2 completed] [Node 1* completed] wait=2 event=60"}},
      {"across daylight saving time's end: EVENT at 01:40 EDT, END at 01:10 EST; the lines' order decides",
       entry(D, "01:39:58", "Node 1", logged::nodeDown) + entry(D, "01:40:00", "Node 1", logged::eventStarted) +
           entry(D, "01:10:00", "Node 1", logged::eventEnded),
       {"12-23-2026 01:39:58 completed: [Node 1* completed] wait=2 event=1800"}},
      {"a date that is no date (February 30) is not a line of the nodes",
       entry("02-30-2026", "22:00:00", "Node 1", logged::nodeDown) + threeNodeNight(),
       {"12-23-2026 22:00:00 completed: " + kAllCompleted}},
      {"a night in the year 0000",
       entry("01-01-0000", "22:00:00", "Node 1", logged::nodeDown) +
           entry("01-01-0000", "22:00:00", "Node 1", logged::eventStarted) +
           entry("01-01-0000", "22:00:09", "Node 1", logged::eventEnded),
       {"01-01-0000 22:00:00 completed: [Node 1* completed] wait=0 event=9"}},
      {"a secondary node that never saw the completion, one that stopped after going down, one without its "
       "node-down line",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) + entry(D, "22:00:01", "Node 2", logged::nodeDown) +
           entry(D, "22:00:01", "Node 2", logged::waitingForStartUp) +
           entry(D, "22:00:02", "Node 3", logged::nodeDown) +
           entry(D, "22:00:03", "Node 4", logged::waitingForStartUp) +
           entry(D, "22:00:04", "Node 1", logged::eventStarted) +
           entry(D, "22:00:05", "Node 2", logged::waitingForCompletion) +
           entry(D, "22:00:05", "Node 4", logged::waitingForCompletion) +
           entry(D, "22:10:00", "Node 1", logged::eventEnded) +
           entry(D, "22:10:01", "Node 4", logged::completionDetected),
       {"12-23-2026 22:00:00 completed: [Node 1* completed] [Node 2 waiting for completion] [Node 3 down] [Node 4 "
        "completed] wait=4 event=596 | Node 2 never saw the completion | Node 3 stopped after its node-down "
        "line | Node 4 has no node-down line"}},
      {"SYSOP: maintenance chosen, then END",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) + entry(D, "22:00:00", "Node 1", logged::eventStarted) +
           entry(D, "22:00:00", "Node 1", logged::waitingForSysop) +
           entry(D, "22:00:06", "Node 1", logged::maintenanceSelected) +
           entry(D, "23:30:00", "Node 1", logged::eventEnded),
       {"12-23-2026 22:00:00 completed: [Node 1* completed] wait=0 event=5400"}},
      {"SYSOP without an answer",
       entry(D, "22:00:00", "Node 1", logged::nodeDown) + entry(D, "22:00:00", "Node 1", logged::eventStarted) +
           entry(D, "22:00:00", "Node 1", logged::waitingForSysop) +
           entry(D, "22:02:00", "Node 1", logged::noResponse) + entry(D, "22:02:00", "Node 1", logged::eventEnded),
       {"12-23-2026 22:00:00 failed: [Node 1* failed] wait=0 event=120 | no answer from the operator in time"}},
  };
  // The vectors are compared whole, so a night too many or too few fails the case just as a wrong
  // text does.
  for (const Case& c : cases) EXPECT_EQ(nightsOf(c.log), c.nights) << c.name;
}

// Lines that come before any night have no night to be counted in.
TEST(Nights, LinesBeforeTheFirstNightAreStrays) {
  std::int64_t strays = 0;
  const std::string log = entry(D, "09:00:00", "Node 1", logged::eventEnded) + "junk\r\n" + threeNodeNight();
  EXPECT_EQ(nightsOf(log, &strays), std::vector<std::string>{"12-23-2026 22:00:00 completed: " + kAllCompleted});
  // Two lines precede the night, but the count is 1. Neither of them leaves a junk part in the
  // night's text.
  EXPECT_EQ(strays, 1);
}

TEST(Nights, CivilTimeRoundTrips) {
  // The values are the epoch itself, a leap day in a year divisible by 400, and 23:59:59 on
  // 12-23-2026, the last second of a day.
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{951782400} /* 2000-02-29 */, std::int64_t{1798070399}}) {
    const ClockReading c = civilTime(t);
    EXPECT_EQ(civilSeconds(c), t);
  }
  // One second carries through minute, hour, day, month and year. The weekday is given as 0,
  // although that day is a Thursday, so the seconds must not depend on it.
  EXPECT_EQ(dateText(civilSeconds({2026, 12, 31, 0, 23, 59, 59, 0}) + 1), "01-01-2027");
  // 2028 is a leap year, so a day after February 28 is still February.
  EXPECT_EQ(dateText(civilSeconds({2028, 2, 28, 0, 12, 0, 0, 0}) + 86400), "02-29-2028");
  EXPECT_EQ(durationText(59), "59 s");
  // The seconds are dropped, not rounded: 899 s are one short of 15 minutes and still print as 14.
  EXPECT_EQ(durationText(14 * 60 + 59), "14 min");
  // From an hour on, the minutes take two digits, so 3900 s give \"05\".
  EXPECT_EQ(durationText(3600 + 5 * 60), "1 h 05 min");
}

}  // namespace
}  // namespace veldra::ctl
