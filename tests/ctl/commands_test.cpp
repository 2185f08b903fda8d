// status, report and check on the fake machine, with hand-made logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "coordination/event_log.h"
#include "ctl/commands.h"
#include "ctl/cp437.h"
#include "ctl/ctl_support.h"
#include "ctl/svg.h"

namespace veldra::ctl {
namespace {

using testing::atDecember23;
using testing::entry;
using veldra::testing::FakeHost;
using veldra::testing::Op;

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran status(FakeHost& h, const CellsView& cells) {
  Ran r;
  r.status = statusCommand(h, "LOG", cells, Style{}, [&](std::string_view t) { r.out += t; },
                           [&](std::string_view t) { r.err += t; });
  return r;
}

Ran check(FakeHost& h, int within = kDefaultWithinHours) {
  Ran r;
  r.status = checkCommand(h, "LOG", within, [&](std::string_view t) { r.out += t; });
  return r;
}

Ran report(FakeHost& h, ReportOptions options) {
  Ran r;
  options.logDirectory = "LOG";
  r.status = reportCommand(h, options, Style{}, [&](std::string_view t) { r.out += t; },
                           [&](std::string_view t) { r.err += t; });
  return r;
}

CellsView cellsOf(int flag, int count) {
  CellsView c;
  c.store = "/dev/shm/veldra-cells";
  c.flag = static_cast<std::uint8_t>(flag);
  c.count = static_cast<std::uint8_t>(count);
  return c;
}

const std::string D22 = "12-22-2026", D23 = "12-23-2026";

std::string night(const std::string& date, std::initializer_list<const char*> secondaries, bool ended = true) {
  std::string s = entry(date, "22:00:00", "Node 1", logged::nodeDown);
  for (const char* n : secondaries) s += entry(date, "22:00:01", n, logged::nodeDown) + entry(date, "22:00:01", n, logged::waitingForStartUp);
  s += entry(date, "22:00:05", "Node 1", logged::eventStarted);
  for (const char* n : secondaries) s += entry(date, "22:00:06", n, logged::waitingForCompletion);
  if (!ended) return s;
  s += entry(date, "22:14:05", "Node 1", logged::eventEnded);
  for (const char* n : secondaries) s += entry(date, "22:14:06", n, logged::completionDetected);
  return s;
}

FakeHost machine(const std::string& log, int hour, int minute) {
  FakeHost h;
  atDecember23(h, hour, minute);
  h.addDirectory("LOG");
  h.addFile("LOG/TAVRIKON.LOG", log);
  return h;
}

TEST(Status, TonightsNodesAndTheNodesItLacks) {
  FakeHost h = machine(night(D22, {"Node 2", "Node 3", "Node 4"}) + night(D23, {"Node 2", "Node 3"}, false), 22, 30);
  const auto files = h.files;
  const Ran r = status(h, cellsOf(255, 3));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Cells /dev/shm/veldra-cells: event flag 255 (event running), node count 3\n"
            "Night of 12-23-2026, first line 22:00:00, last line 22:00:06: in progress\n"
            "  Node 1  main event running               since 22:00:05\n"
            "  Node 2       waiting for completion      since 22:00:06\n"
            "  Node 3       waiting for completion      since 22:00:06\n"
            "  missing: Node 4, last seen 12-22-2026\n");
  EXPECT_EQ(h.files, files);
}

TEST(Status, WhatHoldsANightUp) {
  struct Case {
    const char* name;
    std::string log;
    int hour, flag, count;
    std::string holdUp;  // empty: nothing holds the night up
  };
  const std::string open = night(D23, {"Node 2"}, false);
  const Case cases[] = {
      {"an event running for 30 minutes", open, 22, 255, 2, ""},
      {"the flag up, the main node silent for 3 hours", open, 1, 255, 2,
       "holding up: the event flag is up and Node 1's last line is 2 h 59 min old; veldra RESET clears it\n"},
      {"a count above the nodes down", open, 22, 255, 5,
       "holding up: the node count 5 is above the 2 nodes down tonight; veldra RESET clears it\n"},
      {"the flag up after the night ended", night(D23, {"Node 2"}), 23, 255, 0,
       "holding up: the event flag is up but the night of 12-23-2026 is over (completed); veldra RESET clears it\n"},
      {"a count left after the night", night(D23, {"Node 2"}), 23, 0, 1,
       "holding up: the node count is 1 after a night that is over: the next night's main node would start before "
       "every node is down; veldra RESET clears it\n"},
      {"cells at rest after the night", night(D23, {"Node 2"}), 23, 0, 0, ""},
  };
  for (const Case& c : cases) {
    FakeHost h = machine(c.log, c.hour, 0);
    if (c.hour < 12) h.clockMs += 86400000;  // the next morning
    const Ran r = status(h, cellsOf(c.flag, c.count));
    const std::size_t at = r.out.find("holding up");
    EXPECT_EQ(at == std::string::npos ? "" : r.out.substr(at), c.holdUp) << c.name;
  }
}

TEST(Status, AMissingStoreOrLogIsShownAsSuch) {
  FakeHost h = machine("", 22, 0);
  CellsView missing;
  missing.store = "/tmp/cells";
  missing.missing = true;
  missing.problem = "missing (no node has used the cells since the machine started)";
  Ran r = status(h, missing);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Cells /tmp/cells: missing (no node has used the cells since the machine started)\n"
                                "No event night in LOG/TAVRIKON.LOG.\n"))
      << r.out;
  h.files.clear();
  r = status(h, cellsOf(0, 0));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "veldractl: no event log LOG/TAVRIKON.LOG\n");
}

// Its cost does not grow with the log: the same reads for 300 KiB and 8 MiB.
TEST(Status, ReadsOnlyTheLogsTail) {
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
  EXPECT_LE(large, 6);
}

TEST(Check, OneLineAndTheStatusOfTheLastNight) {
  struct Case {
    const char* name;
    std::string log;
    int hour;  // on 12-23, or the next day when below 12
    int status;
    std::string line;
  };
  const std::string killedMain =
      entry(D23, "22:00:00", "Node 1", logged::nodeDown) + entry(D23, "22:00:00", "Node 1", logged::eventStarted);
  const Case cases[] = {
      {"completed", night(D23, {"Node 2", "Node 3"}), 23, 0,
       "VELDRA OK - night of 12-23-2026: 3 nodes, event 14 min, all completed\n"},
      {"completed with junk in it", night(D23, {"Node 2"}) + "garbage\r\n", 23, 1,
       "VELDRA WARNING - night of 12-23-2026: 2 nodes, event 14 min, 1 line not VELDRA's, skipped\n"},
      {"aborted", entry(D23, "22:00:00", "Node 1", logged::nodeDown) +
                      entry(D23, "22:10:00", "Node 1", logged::nodesNotDown) +
                      entry(D23, "22:10:00", "Node 1", logged::eventEnded), 23, 2,
       "VELDRA CRITICAL - night of 12-23-2026: 1 node, failed\n"},
      {"started, silent for 13 hours", killedMain, 11, 2,
       "VELDRA CRITICAL - night of 12-23-2026: 1 node, the event never ended\n"},
      {"started half an hour ago", killedMain, 22, 0, "VELDRA OK - night of 12-23-2026: 1 node, in progress\n"},
      {"no night within 26 hours", night("12-21-2026", {"Node 2"}), 23, 2,
       "VELDRA CRITICAL - no night within 26 h; last night of 12-21-2026: 2 nodes, event 14 min, 49 h 15 min ago\n"},
      {"a log without a night", "junk\r\n", 23, 2, "VELDRA CRITICAL - no event night in LOG/TAVRIKON.LOG\n"},
  };
  for (const Case& c : cases) {
    FakeHost h = machine(c.log, c.hour, 30);
    if (c.hour < 12) h.clockMs += 86400000;
    const Ran r = check(h);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
    EXPECT_EQ(r.out.substr(0, c.line.size()), c.line) << c.name;
  }
  FakeHost none;
  const Ran r = check(none);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "VELDRA UNKNOWN - no event log LOG/TAVRIKON.LOG\n");
}

// Every byte a label or a junk line can hold: the JSON parses (the parser
// refuses invalid UTF-8), the SVG holds no control character, the text no
// escape byte.
TEST(Report, AnyBytesGiveValidOutput) {
  std::string label = "Node ";
  for (int b = 1; b < 256; ++b)
    if (b != '\r' && b != '\n' && b != ',') label += static_cast<char>(b);
  std::string junk = "\x80\xff\xfe\x1b[31m\x01 junk";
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
  EXPECT_EQ(doc["schema"], "veldractl-report/1");
  EXPECT_EQ(doc["junk_lines"], 1);
  ASSERT_EQ(doc["nights"].size(), 2u);
  const auto& older = doc["nights"][1];  // newest first
  EXPECT_EQ(older["nodes"][0]["label"], toUtf8(label));
  EXPECT_EQ(older["outcome"], "completed");
  EXPECT_EQ(older["event_seconds"], 300);
  EXPECT_EQ(older["wait_seconds"], 1);
  EXPECT_EQ(older["junk_lines"], 1);
  EXPECT_EQ(doc["nights"][0]["nodes"].size(), 2u);
  EXPECT_EQ(doc["nights"][0]["main"], "Node 1");

  const Ran t = report(h, {});
  EXPECT_EQ(t.out.find('\x1b'), std::string::npos);
  EXPECT_NE(t.out.find(toUtf8(label)), std::string::npos);

  std::vector<Night> nights;
  NightBuilder b([&](Night&& n) { nights.push_back(std::move(n)); });
  b.take(log.substr(0, log.find("\r\n")));
  b.finish();
  const std::string svg = svgDocument({&nights[0]}, "LOG/TAVRIKON.LOG");
  for (char c : svg) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
  EXPECT_NE(svg.find(xmlText(label)), std::string::npos);
  EXPECT_EQ(h.files, files);
}

TEST(Report, NewestFirstAndAsManyAsAsked) {
  std::string log;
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
  all.nights = 0;
  EXPECT_NE(report(h, all).out.find("Night of 12-18-2026"), std::string::npos);
}

// Every night, newest first, read a window at a time from the end: the
// same as the nights held whole, across many windows and with nights that
// carry waiting nodes, junk and midnight over a window's edge.
TEST(Report, EveryNightTheSameAsWhenHeldWhole) {
  std::string log = "junk before the first night\r\n";
  for (int k = 0; k < 3 * 1024 + 100; ++k) {
    char date[16];
    std::snprintf(date, sizeof date, "%02d-%02d-%04d", 1 + k / 28 % 12, 1 + k % 28, 2000 + k / 336);
    const std::string d = date;
    if (k % 7 == 3) {  // the main node killed, the night run again
      log += entry(d, "22:00:00", "Node 1", logged::nodeDown) + entry(d, "22:00:00", "Node 1", logged::waitingForSecondaryNodes) +
             entry(d, "22:00:02", "Node 2", logged::nodeDown) + entry(d, "22:00:02", "Node 2", logged::waitingForStartUp);
    }
    if (k % 11 == 5) log += "a line of another program\r\n";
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
    held.nights = 1000000;
    const Ran a = report(h, all), b = report(h, held);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out) << "json " << json;
    std::size_t killed = 0;
    for (std::size_t at = a.out.find("never ended"); at != std::string::npos; at = a.out.find("never ended", at + 1))
      ++killed;
    EXPECT_GE(killed, (3 * 1024 + 100) / 7u) << "json " << json;  // nights of every window
  }
}

TEST(Cp437, EveryByteIsOneCharacter) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {{0x00, "␀"}, {0x01, "☺"}, {0x1b, "←"}, {0x1f, "▼"}, {'A', "A"}, {0x7f, "⌂"},
                        {0x80, "Ç"}, {0x9f, "ƒ"}, {0xb0, "░"}, {0xdb, "█"}, {0xe1, "ß"}, {0xfe, "■"},
                        {0xff, "\u00a0"}};
  for (const Case& c : cases) EXPECT_EQ(cp437Char(c.byte), c.utf8) << int(c.byte);
  std::vector<std::string_view> seen;
  for (int b = 0; b < 256; ++b) {
    const std::string_view c = cp437Char(static_cast<unsigned char>(b));
    ASSERT_FALSE(c.empty()) << b;
    EXPECT_FALSE(static_cast<unsigned char>(c[0]) < 0x20) << b;
    seen.push_back(c);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two bytes show alike";
}

}  // namespace
}  // namespace veldra::ctl
