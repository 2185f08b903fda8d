// The nights that need the sysop, as real veldra runs leave them, judged at
// the moments given by every tool alike: check, status, report's text, its
// JSON and its picture. A node that hangs is one whose clock crawls
// (libfaketime), and a minute's wait passes in a second on a clock that
// runs 60 times faster.
#include <nlohmann/json.hpp>

#include "process/ctl_runs.h"

namespace veldra::process {
namespace {

// What each tool says of the log's newest night at one moment.
struct Said {
  int check = -1;
  std::string checkLine;
  int status = -1;
  std::string statusOut;
  std::string reportNight;  // the newest night's block of the text
  nlohmann::json json;      // the newest night of the JSON
  std::string svgState;     // the picture's first panel's state
};

std::ostream& operator<<(std::ostream& os, const Said& s) {
  return os << "check " << s.check << ": " << s.checkLine << "status " << s.status << ":\n" << s.statusOut
            << "report:\n" << s.reportNight << "\njson: " << s.json.dump() << "\nsvg: " << s.svgState;
}

std::string firstBlock(const std::string& text) { return text.substr(0, text.find("\n\n")); }

std::string firstPanelState(const std::string& svg) {
  const std::size_t panel = svg.find("<g class=\"night\"");
  const std::size_t at = svg.find("data-state=\"", panel);
  if (panel == std::string::npos || at == std::string::npos) return "";
  return svg.substr(at + 12, svg.find('"', at + 12) - at - 12);
}

// The log's lines, each with its CR LF.
std::vector<std::string> linesOf(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at) + 1;
    lines.push_back(log.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += lines[i];
  return s;
}

class JudgedNightTest : public CtlTest {
 protected:
  // Every tool on `log` (a --log operand) at `moment`.
  Said saidAt(const std::string& moment, const std::string& log) {
    Said s;
    const Ran check = ctlAt(moment, {"check", "--log", log});
    s.check = check.status();
    s.checkLine = check.out;
    const Ran status = ctlAt(moment, {"status", "--log", log});
    s.status = status.status();
    s.statusOut = status.out;
    s.reportNight = firstBlock(ctlAt(moment, {"report", "--log", log}).out);
    const Ran json = ctlAt(moment, {"report", "--log", log, "--json"});
    const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    if (doc.is_object() && !doc["nights"].empty()) s.json = doc["nights"][0];
    s.svgState = firstPanelState(ctlAt(moment, {"report", "--log", log, "--svg", "-"}).out);
    return s;
  }
  Said saidAt(const std::string& moment) { return saidAt(moment, logDir().string()); }

  // The newest night shown as `state` with the status `status` by every tool.
  static void expectState(const Said& s, const std::string& state, int status) {
    static const char* kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    EXPECT_EQ(s.check, status) << s;
    EXPECT_TRUE(s.checkLine.starts_with("VELDRA " + std::string(kWords[status]) + " - ")) << s;
    EXPECT_EQ(s.status, status) << s;
    EXPECT_NE(s.statusOut.find(": " + state + "\n"), std::string::npos) << s;
    EXPECT_NE(s.reportNight.find(": " + state), std::string::npos) << s;
    EXPECT_EQ(s.json["state"], state) << s;
    EXPECT_EQ(s.svgState, state) << s;
  }

  // veldra with its clock running `rate` times as fast as the machine's.
  Launch onClock(Launch l, const std::string& rate) {
    l.env["FAKETIME"] = "+0 x" + rate;
    preload(l, kFaketime);
    return l;
  }

  // A night of the main node and `secondaries` (2, 3, ...), ended by END.
  void night(std::size_t secondaries) {
    const std::size_t waits = occurrences(log(), "Waiting for Event Completion");
    Process main(node("1", {"EVENT", "1", std::to_string(secondaries + 1)}));
    std::vector<std::unique_ptr<Process>> others;
    for (std::size_t n = 2; n < secondaries + 2; ++n)
      others.push_back(std::make_unique<Process>(node(std::to_string(n), {"WAIT", "1"})));
    expectExit(main.wait(90s), 0, "EVENT");
    ASSERT_TRUE(eventually([&] { return logHolds("Waiting for Event Completion", waits + secondaries); }, 60s))
        << log();
    expectExit(runToEnd(node("1", {"END"}), 60s), 0, "END");
    for (auto& p : others) expectExit(p->wait(60s), 0, "WAIT");
  }

  // The event started with node 2 down before it, whose run then hangs:
  // its clock crawls, and its next poll is half an hour away.
  std::unique_ptr<Process> eventWithAHungSecondary() {
    Process main(node("1", {"EVENT", "1", "2"}));
    EXPECT_TRUE(eventually([&] { return logHolds("Waiting for Secondary Nodes"); }, 60s)) << log();
    auto second = std::make_unique<Process>(onClock(node("2", {"WAIT", "60"}), "0.001"));
    expectExit(main.wait(90s), 0, "EVENT");
    EXPECT_TRUE(logHolds("Waiting for Event StartUp")) << log();
    return second;
  }

  bool logHolds(std::string_view text, std::size_t times = 1) { return occurrences(log(), text) >= times; }
};

TEST_F(JudgedNightTest, TheMainNodeNeverCameDownAndTheSecondariesGaveUp) {
  {
    Process second(onClock(node("2", {"WAIT", "1"}), "60"));
    Process third(onClock(node("3", {"WAIT", "1"}), "60"));
    expectExit(second.wait(60s), 16, "WAIT 2");
    expectExit(third.wait(60s), 16, "WAIT 3");
  }
  ASSERT_EQ(readCells(cells()), (Cells{0, 2})) << "the counts the secondary nodes left";
  for (long hours : {3, 30, 200}) {
    SCOPED_TRACE(std::to_string(hours) + " h later");
    const Said s = saidAt(momentAfter(log(), "Event StartUp Not Detected", hours * 3600));
    expectState(s, "failed", 2);
    EXPECT_NE(s.checkLine.find("no main node came down; Node 2 and Node 3 gave up waiting for the start"),
              std::string::npos) << s;
    EXPECT_NE(s.checkLine.find("the node count 2 they left would start the next night's event before every node "
                               "is down: veldra RESET clears it"), std::string::npos) << s;
  }
}

TEST_F(JudgedNightTest, TheEventRunsWhileASecondaryDownBeforeItIsSilent) {
  const std::unique_ptr<Process> hung = eventWithAHungSecondary();
  Said s = saidAt(momentAfter(log(), "Event Started", 1));
  expectState(s, "event running", 0);
  s = saidAt(momentAfter(log(), "Event Started", 10));
  expectState(s, "event running", 1);
  EXPECT_NE(s.checkLine.find("; Node 2 has not logged the start at "), std::string::npos) << s;
  s = saidAt(momentAfter(log(), "Waiting for Event StartUp", 3600 + 60 + 2));
  expectState(s, "stuck", 2);
  EXPECT_NE(s.checkLine.find(": stuck, 2 nodes, Node 2 came down at "), std::string::npos) << s;
  EXPECT_NE(s.checkLine.find("it neither saw the event start at "), std::string::npos) << s;
}

TEST_F(JudgedNightTest, TheNightEndedWhileANodeWaitsForTheStartPastItsBound) {
  const std::unique_ptr<Process> hung = eventWithAHungSecondary();
  expectExit(runToEnd(node("1", {"END"}), 60s), 0, "END");
  Said s = saidAt(momentAfter(log(), "Event Ended", 10));
  expectState(s, "completed", 1);
  EXPECT_NE(s.checkLine.find("; Node 2 waits for a start after the event ended"), std::string::npos) << s;
  s = saidAt(momentAfter(log(), "Waiting for Event StartUp", 3600 + 60 + 2));
  expectState(s, "stuck", 2);
  EXPECT_NE(s.checkLine.find(": stuck, 2 nodes, Node 2 has waited for the start 1 h 01 min after the night ended"),
            std::string::npos) << s;
}

// Node 3 came down on both nights before: tonight it is missing.
TEST_F(JudgedNightTest, ACompletedNightWithExactlyOneNodeMissing) {
  night(2);
  night(2);
  night(1);
  const Said s = saidAt(momentAfter(log(), "", 60));
  expectState(s, "completed", 1);
  EXPECT_NE(s.checkLine.find(": completed, 2 nodes, event "), std::string::npos) << s;
  EXPECT_NE(s.checkLine.find("; Node 3 did not come down: the event ran without it"), std::string::npos) << s;
  ASSERT_EQ(s.json["missing"].size(), 1u) << s;
  EXPECT_EQ(s.json["missing"][0]["label"], "Node 3");
}

// The rotation cuts the log at any line: with the rotated log beside the
// log, every tool says of the newest night what it says of it uncut.
TEST_F(JudgedNightTest, ANightCutByARotationWithTheRotatedLogBesideIsJudgedAsUncut) {
  night(2);
  night(2);
  night(1);
  const std::string whole = log();
  const std::vector<std::string> lines = linesOf(whole);
  const std::string moment = momentAfter(whole, "", 60);
  const Said uncut = saidAt(moment);
  expectState(uncut, "completed", 1);
  const Ran everyUncut = ctlAt(moment, {"report", "--log", logDir().string(), "--json", "--nights", "0"});
  for (std::size_t cut = 1; cut < lines.size(); ++cut) {
    SCOPED_TRACE("the first " + std::to_string(cut) + " lines in TAVRIKON.LOG.1");
    writeFile(logDir() / "TAVRIKON.LOG.1", joined(lines, 0, cut));
    writeFile(logFile(), joined(lines, cut, lines.size()));
    const Said s = saidAt(moment);
    EXPECT_EQ(s.checkLine, uncut.checkLine);
    EXPECT_EQ(s.statusOut, uncut.statusOut);
    EXPECT_EQ(s.reportNight, uncut.reportNight);
    EXPECT_EQ(s.json, uncut.json);
    EXPECT_EQ(s.svgState, uncut.svgState);
    const Ran every = ctlAt(moment, {"report", "--log", logDir().string(), "--json", "--nights", "0"});
    EXPECT_EQ(nlohmann::json::parse(every.out)["nights"][0], nlohmann::json::parse(everyUncut.out)["nights"][0]);
  }
}

// Without the rotated log, the night is begun in an earlier log and judged
// by what this log holds of it: never a failed write of the log.
TEST_F(JudgedNightTest, ANightCutWithoutTheRotatedLogBesideIsBegunInAnEarlierLog) {
  night(2);
  const std::string whole = log();
  const std::vector<std::string> lines = linesOf(whole);
  const std::string moment = momentAfter(whole, "", 60);
  for (std::size_t cut = 1; cut < lines.size(); ++cut) {
    SCOPED_TRACE("the log without its first " + std::to_string(cut) + " lines");
    writeFile(logFile(), joined(lines, cut, lines.size()));
    const Said s = saidAt(moment);
    expectState(s, "completed", 0);
    EXPECT_NE(s.checkLine.find("; begun in an earlier log: its start is not in "), std::string::npos) << s;
    EXPECT_EQ(s.json["begun_earlier"], true) << s;
    for (const std::string& said : {s.checkLine, s.statusOut, s.reportNight, s.json.dump()})
      EXPECT_EQ(said.find("node-down line"), std::string::npos) << s;
  }
}

// A rotated log named by --log ends where the rotation cut it: its newest
// night is judged as far as that log goes, alone, never against the cells
// of today's log.
TEST_F(JudgedNightTest, ARotatedLogNamedIsJudgedAloneNeverAgainstTheLiveCells) {
  night(2);
  const std::string whole = log();
  const std::vector<std::string> lines = linesOf(whole);
  std::size_t cut = 0;  // after the secondary nodes' waits for the completion
  while (cut < lines.size() && occurrences(joined(lines, 0, cut), "Waiting for Event Completion") < 2) ++cut;
  writeFile(logDir() / "TAVRIKON.LOG.1", joined(lines, 0, cut));
  writeFile(logFile(), joined(lines, cut, lines.size()));
  ASSERT_EQ(readCells(cells()), (Cells{0, 0}));
  const std::string rotated = (logDir() / "TAVRIKON.LOG.1").string();
  for (long hours : {1, 5}) {
    SCOPED_TRACE(std::to_string(hours) + " h later");
    const Said s = saidAt(momentAfter(whole, "", hours * 3600), rotated);
    EXPECT_EQ(s.json["state"], "event running") << s;
    EXPECT_EQ(s.svgState, "event running") << s;
    EXPECT_NE(s.checkLine.find(": event running, 3 nodes, since "), std::string::npos) << s;
    EXPECT_NE(s.checkLine.find("; the log was rotated inside it: its end is in a newer log than " + rotated),
              std::string::npos) << s;
    EXPECT_EQ(s.checkLine.find("interfered"), std::string::npos) << s;
  }
  // The same lines as today's log are judged against today's cells.
  fs::rename(logDir() / "TAVRIKON.LOG.1", logFile());
  const Said live = saidAt(momentAfter(whole, "", 3600));
  expectState(live, "interfered", 2);
}

}  // namespace
}  // namespace veldra::process
