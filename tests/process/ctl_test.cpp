// veldractl on logs written by real veldra runs: a night of three nodes,
// a night whose main node was killed, a night that timed out, all in one
// log; and on every run, not a byte of any file or cell changed.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <atomic>
#include <memory>
#include <thread>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "process/ctl_runs.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

// Three nights in one log, each as the nodes' batch files run them.
TEST_F(CtlTest, NightsOfRealRuns) {
  // 1: three nodes, the event ended by END.
  {
    Process main(node("1", {"EVENT", "1", "3"}));
    Process second(node("2", {"WAIT", "1"}));
    Process third(node("3", {"WAIT", "1"}));
    expectExit(main.wait(90s), 0, "EVENT");
    ASSERT_TRUE(eventually([&] { return logHolds("Waiting for Event Completion", 2); }, 60s)) << log();
    expectExit(runToEnd(node("1", {"END"}), 60s), 0, "END");
    expectExit(second.wait(60s), 0, "WAIT 2");
    expectExit(third.wait(60s), 0, "WAIT 3");
  }
  {
    const Ran check = ctl({"check", "--log", logDir().string()});
    EXPECT_EQ(check.status(), 0) << check.out;
    EXPECT_TRUE(check.out.starts_with("VELDRA OK - night of ")) << check.out;
    EXPECT_NE(check.out.find(": completed, 3 nodes, event "), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(" | nodes=3;;;0; wait="), std::string::npos) << check.out;
  }
  // 2: the main node killed while it waits for the others.
  {
    const std::size_t waits = occurrences(log(), "Waiting for Secondary Nodes");
    Process main(node("1", {"EVENT", "1", "3"}));
    ASSERT_TRUE(eventually([&] { return logHolds("Waiting for Secondary Nodes", waits + 1); }, 60s)) << log();
    main.signal(SIGKILL);
    main.wait(60s);
  }
  {
    const Ran status = ctl({"status", "--log", logDir().string()});
    EXPECT_EQ(status.status(), 0) << status.err;
    EXPECT_NE(status.out.find("event flag 0 (no event), node count 1\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("  Node 1  main waiting for secondary nodes"), std::string::npos) << status.out;
    // Within the longest wait: waiting, the others not down yet.
    EXPECT_NE(status.out.find(": waiting for nodes\n"), std::string::npos) << status.out;
    EXPECT_EQ(occurrences(status.out, "not down yet"), 4u) << status.out;  // a row each, and the last line
  }
  // 3: after a RESET, not all nodes come down: the night times out.
  expectExit(runToEnd(veldra({"RESET"}), 60s), 0, "RESET");
  {
    Process main(node("1", {"EVENT", "1", "3"}));
    Process second(node("2", {"WAIT", "1"}));
    expectExit(main.wait(120s), 16, "EVENT");
    expectExit(second.wait(120s), 16, "WAIT");
  }

  const Ran report = ctl({"report", "--log", logDir().string(), "--json"});
  ASSERT_EQ(report.status(), 0) << report.err;
  const nlohmann::json doc = nlohmann::json::parse(report.out);
  ASSERT_EQ(doc["nights"].size(), 3u) << report.out;
  EXPECT_EQ(doc["lines"], logLines(log()).size());
  EXPECT_EQ(doc["junk_lines"], 0);
  struct Expected {
    const char* outcome;
    std::vector<std::pair<std::string, std::string>> nodes;  // label, outcome
  };
  const Expected expected[] = {
      {"failed", {{"Node 1", "failed"}, {"Node 2", "timed out"}}},
      {"failed", {{"Node 1", "waiting for secondary nodes"}}},
      {"completed", {{"Node 1", "completed"}, {"Node 2", "completed"}, {"Node 3", "completed"}}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& night = doc["nights"][i];
    EXPECT_EQ(night["state"], expected[i].outcome) << i;
    EXPECT_EQ(night["main"], "Node 1") << i;
    std::vector<std::pair<std::string, std::string>> nodes;
    for (const auto& n : night["nodes"]) nodes.emplace_back(n["label"], n["outcome"]);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, expected[i].nodes) << i;
  }
  EXPECT_TRUE(doc["nights"][2]["event_seconds"].is_number());
  EXPECT_GE(doc["nights"][0]["wait_seconds"].get<int>(), 59);
  // Node 3 came down on one of the two nights before: expected, and missing.
  ASSERT_EQ(doc["nights"][0]["missing"].size(), 1u) << report.out;
  EXPECT_EQ(doc["nights"][0]["missing"][0]["label"], "Node 3");
  EXPECT_EQ(doc["nights"][0]["reason"], "not all nodes came down in time (Node 3 never came down)");

  const Ran check = ctl({"check", "--log", logDir().string()});
  EXPECT_EQ(check.status(), 2) << check.out;
  EXPECT_TRUE(check.out.starts_with("VELDRA CRITICAL - night of ")) << check.out;
  EXPECT_NE(check.out.find(": failed, 2 nodes, not all nodes came down in time (Node 3 never came down)"),
            std::string::npos) << check.out;

  const Ran text = ctl({"report", "--log", logDir().string(), "--nights", "2"});
  EXPECT_EQ(text.status(), 0) << text.err;
  EXPECT_EQ(occurrences(text.out, "Night of "), 2u) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << "colours on a file";

  // The picture: valid XML, a group per night, a row per node, outcomes marked.
  const fs::path svgDir = fs::temp_directory_path() / ("veldractl-svg-" + std::to_string(::getpid()));
  fs::create_directories(svgDir);
  const fs::path svg = svgDir / "nights.svg";
  EXPECT_EQ(ctl({"report", "--log", logDir().string(), "--svg", svg.string()}).status(), 0);
  auto xpath = [&](const std::string& query) {
    const fs::path out = svgDir / "xpath";
    Launch l;
    l.argv = {"/usr/bin/xmllint", "--xpath", query, svg.string()};
    l.stdoutFile = out;
    const Finished f = runToEnd(l, 30s);
    EXPECT_TRUE(f.exited && f.status == 0) << query << ": " << f;
    std::string result = readFile(out);
    if (result.ends_with('\n')) result.pop_back();
    return result;
  };
  EXPECT_EQ(xpath("count(//*[local-name()='g'][@class='night'])"), "3");
  EXPECT_EQ(xpath("count(//*[local-name()='g'][@class='node'])"), "6");
  EXPECT_EQ(xpath("string(//*[local-name()='g'][@class='night'][1]/@data-state)"), "failed");
  EXPECT_EQ(xpath("count(//*[local-name()='g'][@class='node missing'])"), "3");  // Node 2 and 3 on the killed night, Node 3 on the last
  EXPECT_EQ(xpath("count(//*[local-name()='circle'][contains(@class,'completed')])"), "3");
  EXPECT_EQ(xpath("count(//*[local-name()='circle'][contains(@class,'timed-out')])"), "1");
  EXPECT_EQ(xpath("count(//*[local-name()='rect'][@class='event'])"), "1");
  EXPECT_EQ(xpath("count(//*[local-name()='rect'][@class='wait'])"), "3");  // the killed night's as far as it got
  fs::remove_all(svgDir);
}

// --- Where the picture goes ----------------------------------------------------

constexpr std::string_view kOneNight =
    "12-24-2026 02:40:50 Node 1 - Node Down Counter Updated\r\n"
    "12-24-2026 02:40:57 Node 1 - Event Started\r\n";

// The files of a test's installation.
struct Installation {
  fs::path dir, log, store, board;
};

struct RefusedOutputCase {
  const char* name;
  // Makes the file the picture is told to go to (inside the installation's
  // directory, whose every regular file the run must leave as it was).
  std::function<fs::path(const Installation&)> make;
  friend void PrintTo(const RefusedOutputCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedOutputTest : public CtlTest, public ::testing::WithParamInterface<RefusedOutputCase> {};

// Refused at once, in one line, and nothing written: a file of the
// installation under another name, or no regular file at all.
TEST_P(RefusedOutputTest, IsRefusedAndLeftAsItWas) {
  writeFile(logFile(), std::string(kOneNight));
  writeCells(cells(), {0, 1});
  const fs::path target = GetParam().make({dir(), logFile(), cells(), board("1") / "PCBOARD.DAT"});
  const Ran r = ctl({"report", "--log", logDir().string(), "--svg", target.string()});
  EXPECT_EQ(r.status(), 1) << r.finished;
  EXPECT_EQ(r.err, "veldractl: " + target.string() + ": not written, " + r.err.substr(r.err.find(", ") + 2)) << r.err;
  EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
  EXPECT_EQ(r.out, "") << "the text goes out only with the picture";
  EXPECT_EQ(log(), kOneNight);
}

fs::path linkedAs(const fs::path& file, const fs::path& name) {
  fs::create_hard_link(file, name);
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Svg, RefusedOutputTest,
    ::testing::Values(
        RefusedOutputCase{"AHardLinkToTheLog", [](const Installation& i) { return linkedAs(i.log, i.dir / "night.svg"); }},
        RefusedOutputCase{"AHardLinkToTheStore", [](const Installation& i) { return linkedAs(i.store, i.dir / "night.svg"); }},
        RefusedOutputCase{"AHardLinkToABoardFile", [](const Installation& i) { return linkedAs(i.board, i.dir / "night.svg"); }},
        RefusedOutputCase{"AFifo",
                          [](const Installation& i) {
                            const fs::path fifo = i.dir / "x.svg";
                            EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                            return fifo;
                          }},
        RefusedOutputCase{"ADevice", [](const Installation&) { return fs::path("/dev/null"); }}),
    [](const auto& test) { return std::string(test.param.name); });

// The log mounted over another name (one link, another name): only its
// device and inode tell it.
TEST_F(CtlTest, TheLogBoundOverAnotherNameIsRefused) {
  writeFile(logFile(), std::string(kOneNight));
  const fs::path target = dir() / "night.svg";
  writeFile(target, "");
  const fs::path err = dir() / "err";
  Launch l;
  l.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
            "mount --bind \"$0\" \"$1\" || exit 99; exec \"$2\" report --log \"$3\" --svg \"$1\" 2>\"$4\"",
            logFile().string(), target.string(), kVeldractl, logDir().string(), err.string()};
  l.env["VELDRA_CELLS"] = cells().string();
  const Finished f = runToEnd(l, 60s);
  if (f.exited && f.status == 99) GTEST_SKIP() << "SKIPPED: no mount namespace may bind a file here";
  EXPECT_TRUE(f.exited && f.status == 1) << f;
  EXPECT_EQ(readFile(err), "veldractl: " + target.string() + ": not written, it is " + logFile().string() +
                               " under another name\n");
  EXPECT_EQ(log(), kOneNight);
}

// "-" is standard output: the picture in place of the text. A file that
// is there is written over whole.
TEST_F(CtlTest, ThePictureGoesToStandardOutputOrOverAWholeFile) {
  writeFile(logFile(), std::string(kOneNight));
  const Ran out = ctl({"report", "--log", logDir().string(), "--svg", "-"});
  EXPECT_EQ(out.status(), 0) << out.err;
  EXPECT_TRUE(out.out.starts_with("<?xml") && out.out.ends_with("</svg>\n")) << out.out;
  EXPECT_EQ(out.out.find(" lines of the nodes"), std::string::npos) << "the text as well as the picture";

  const fs::path outputs = fs::temp_directory_path() / ("veldractl-svg-over-" + std::to_string(::getpid()));
  fs::create_directories(outputs);
  const fs::path svg = outputs / "night.svg";
  writeFile(svg, std::string(100000, 'x'));
  const Ran file = ctl({"report", "--log", logDir().string(), "--svg", svg.string()});
  EXPECT_EQ(file.status(), 0) << file.err;
  EXPECT_NE(file.out.find(" lines of the nodes"), std::string::npos) << file.out;
  EXPECT_EQ(readFile(svg), out.out);
  fs::remove_all(outputs);

  const Ran both = ctl({"report", "--log", logDir().string(), "--svg", "-", "--json"});
  EXPECT_EQ(both.status(), 2);
  EXPECT_EQ(both.err, "veldractl: --svg - and --json both write to standard output\nTry 'veldractl --help'.\n");
}

// The log and a FIFO swapped again and again under veldractl's reads (its
// look at the name, its open, its second look after the read): no run
// waits on the FIFO. Today's binary hung in its open in about 1 run of 4.
TEST_F(CtlTest, ALogSwappedForAFifoNeverHoldsARead) {
  constexpr int kRuns = 40;
  writeFile(logFile(), std::string(kOneNight));
  const fs::path fifo = logDir() / "swap";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, logFile().c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int hung = 0;
  for (int run = 0; run < kRuns; ++run) {
    Launch l;
    l.argv = {kVeldractl, "check", "--log", logDir().string()};
    l.env["VELDRA_CELLS"] = cells().string();
    const Finished f = runToEnd(l, 5s);
    hung += f.timedOut;
    EXPECT_TRUE(f.exited && f.status >= 0 && f.status <= 3) << "run " << run + 1 << ": " << f;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(hung, 0) << "of " << kRuns << " runs";
}

TEST_F(CtlTest, StatusShowsTheStoreAsItIsAndNeverMakesOne) {
  writeFile(logDir() / "TAVRIKON.LOG", "");
  Ran r = ctl({"status", "--log", logDir().string()});
  EXPECT_EQ(r.status(), 2) << r.err;  // no night: check's CRITICAL
  EXPECT_NE(r.out.find(cells().string() + ": missing"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(cells()));
  writeFile(cells(), std::string(1, '\xff'));
  r = ctl({"status", "--log", logDir().string()});
  EXPECT_NE(r.out.find(": short: 1 of its 2 bytes"), std::string::npos) << r.out;
  writeCells(cells(), {255, 4});
  r = ctl({"status", "--log", logDir().string()});
  EXPECT_NE(r.out.find(": event flag 255 (event running), node count 4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No event night in " + (logDir() / "TAVRIKON.LOG").string() + ".\nCRITICAL: no event night"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("RESET"), std::string::npos) << r.out;
}

// veldractl judges the store as veldra does: through the user's own link
// it reads the bytes veldra DISPLAYs, and a store veldra refuses (another
// user's in a sticky directory) it shows as refused, with veldra's reason,
// and advises nothing.
TEST_F(CtlTest, StatusJudgesTheStoreAsVeldraDoes) {
  writeFile(logDir() / "TAVRIKON.LOG", "");
  auto display = [&](const fs::path& store) {
    Launch l = veldra({"DISPLAY"});
    l.env["VELDRA_CELLS"] = store.string();
    l.stdoutFile = dir() / "display.out";
    const Finished f = runToEnd(l, 60s);
    return std::pair{f, withoutAttributes(readFile(dir() / "display.out"))};
  };

  const fs::path store = dir() / "store";
  writeCells(store, {255, 3});
  const fs::path link = dir() / "link";
  fs::create_symlink(store, link);
  const auto [shown, text] = display(link);
  expectExit(shown, 0, "veldra DISPLAY");
  EXPECT_NE(text.find("  Main Event is: Active\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Node Count is: 3\r\n"), std::string::npos) << text;
  Ran r = ctl({"status", "--log", logDir().string()}, {{"VELDRA_CELLS", link.string()}});
  EXPECT_NE(r.out.find("Cells " + link.string() + ": event flag 255 (event running), node count 3\n"),
            std::string::npos)
      << r.out;

  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: another user's store needs root to make";
  const fs::path sticky = dir() / "shm";
  fs::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const fs::path theirs = sticky / "cells";
  writeCells(theirs, {255, 3});
  ASSERT_EQ(::chown(theirs.c_str(), 54321, 54321), 0);
  const auto [refused, stop] = display(theirs);
  expectExit(refused, 255, "veldra DISPLAY");
  const std::string head = "\r\nCoordination cells " + theirs.string() + ": ";
  const std::size_t at = stop.find(head);
  ASSERT_NE(at, std::string::npos) << stop;
  const std::string reason = stop.substr(at + head.size(), stop.find("\r\n", at + head.size()) - at - head.size());
  EXPECT_NE(reason.find("owned by uid 54321"), std::string::npos) << reason;
  r = ctl({"status", "--log", logDir().string()}, {{"VELDRA_CELLS", theirs.string()}});
  EXPECT_NE(r.out.find("Cells " + theirs.string() + ": refused, as veldra refuses it: " + reason + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("RESET"), std::string::npos) << r.out;
  EXPECT_EQ(readCells(theirs), (Cells{255, 3}));
}

// --log - reads the log from standard input; a file is shown as typed.
TEST_F(CtlTest, TheLogFromStandardInputOrAsAFile) {
  const std::string night = "12-23-2026 22:00:00 Node 1 - Node Down Counter Updated\r\n"
                            "12-23-2026 22:00:01 Node 1 - Event Started\r\n"
                            "12-23-2026 22:05:01 Node 1 - Event Ended\r\n";
  writeFile(logDir() / "TAVRIKON.LOG.1", night);
  const fs::path out = dir() / "stdin-out";
  Launch l;
  l.argv = {"/bin/sh", "-c", std::string("exec \"$0\" report --log - --json < \"$1\" > \"$2\""), kVeldractl,
            (logDir() / "TAVRIKON.LOG.1").string(), out.string()};
  l.env.emplace("VELDRA_CELLS", cells().string());
  expectExit(runToEnd(l, 60s), 0, "report --log -");
  const nlohmann::json doc = nlohmann::json::parse(readFile(out));
  EXPECT_EQ(doc["log"], "-");
  ASSERT_EQ(doc["nights"].size(), 1u);
  EXPECT_EQ(doc["nights"][0]["event_seconds"], 300);
  const Ran typed = ctl({"report", "--log", (logDir() / "TAVRIKON.LOG.1").string(), "--json"});
  EXPECT_EQ(nlohmann::json::parse(typed.out)["log"], (logDir() / "TAVRIKON.LOG.1").string());
  const Ran watch = ctl({"status", "--log", "-", "--watch"});
  EXPECT_EQ(watch.status(), 2) << watch.err;
  const Ran none = ctl({"check", "--log", (dir() / "Nope").string()});
  EXPECT_EQ(none.out, "VELDRA UNKNOWN - no event log " + (dir() / "Nope").string() + "\n");
  EXPECT_EQ(none.status(), 3);
}

TEST_F(CtlTest, ScheduleTellsWhatChangeWouldDoAndWritesNothing) {
  const fs::path pcb = dir() / "pcb";
  fs::create_directory(pcb);
  writeFile(pcb / "tavrikon.dat", "01:00,1234567\r\n04:30,246\r\n04:30,35\r\n");
  std::string dat;
  for (int k = 1; k <= 150; ++k) dat += (k == 113 ? "04:30" : "L" + std::to_string(k)) + "\r\n";
  writeFile(pcb / "pcboard.dat", dat);
  // The directory as given, in lower case: it is upper-cased and mapped as veldra maps it.
  Ran r = ctl({"schedule", pcb.string(), "--day", "monday"});
  EXPECT_EQ(r.status(), 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Current Event is: Monday    at 04:30  (event 2)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Next Event is: Tuesday   at 01:00  (event 1)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CHANGE would write 01:00 into item 113"), std::string::npos) << r.out;
  r = ctl({"schedule", pcb.string(), "--day", "sat"});
  EXPECT_EQ(r.status(), 1) << r.out;
  EXPECT_NE(r.out.find("CHANGE would refuse: Unable to Locate Current Event in Event Table\n"), std::string::npos)
      << r.out;
  r = ctl({"schedule", pcb.string(), "--day", "someday"});
  EXPECT_EQ(r.status(), 2);
  EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
  r = ctl({"schedule", (dir() / "nowhere").string()});
  EXPECT_EQ(r.status(), 1) << r.out;
  EXPECT_NE(r.out.find("CHANGE would refuse: Invalid File Path Specified"), std::string::npos) << r.out;
}

TEST_F(CtlTest, UsageErrorsAreOneLineAndAStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool onStdout;  // check reports on standard output
    std::string starts;
  };
  const Case cases[] = {
      {{}, 2, false, "veldractl: a command is needed"},
      {{"frobnicate"}, 2, false, "veldractl: unknown command 'frobnicate'"},
      {{"status", "--nights", "3"}, 2, false, "veldractl: option '--nights' is not one of status's"},
      {{"report", "--nights", "x"}, 2, false, "veldractl: --nights x: not a count"},
      {{"report", "--log", logDir().string()}, 1, false, "veldractl: no event log "},
      {{"check", "--within", "0"}, 3, true, "VELDRA UNKNOWN - --within 0: not a number of hours"},
      {{"check", "--log", logDir().string()}, 3, true, "VELDRA UNKNOWN - no event log "},
      {{"check", "--bogus"}, 3, true, "VELDRA UNKNOWN - unknown option '--bogus'"},
      {{"check", "-w", "soon"}, 3, true, "VELDRA UNKNOWN - -w soon: not a length of time (RANGE[,RANGE]"},
      {{"check", "-t", "0"}, 3, true, "VELDRA UNKNOWN - -t 0: not a number of seconds (1 to 3600)"},
      {{"status", "-c", "1h"}, 2, false, "veldractl: option '-c' is not one of status's"},
      {{"schedule", "--cells", "x"}, 2, false, "veldractl: option '--cells' is not one of schedule's"},
  };
  for (const Case& c : cases) {
    const Ran r = ctl(c.args);
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status(), c.status) << name;
    const std::string& line = c.onStdout ? r.out : r.err;
    EXPECT_TRUE(line.starts_with(c.starts)) << name << ": " << line;
    EXPECT_EQ((c.onStdout ? r.err : r.out), "") << name;
  }
  const Ran help = ctl({"--help"});
  EXPECT_EQ(help.status(), 0);
  EXPECT_TRUE(help.out.starts_with("Usage: veldractl COMMAND")) << help.out;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"check", "-V"}, {"status", "--version"}}) {
    const Ran version = ctl(args);
    EXPECT_EQ(version.status(), 0) << ::testing::PrintToString(args);
    EXPECT_EQ(version.out, "veldractl (VELDRA) 1.0.0\n") << ::testing::PrintToString(args);
  }
}

// --cells names the store in place of VELDRA_CELLS; a store that is not
// there leaves the night judged by the log alone, and says so.
TEST_F(CtlTest, CellsNamedOnTheCommandLine) {
  writeFile(logFile(), "12-23-2026 22:00:00 Node 1 - Node Down Counter Updated\r\n"
                       "12-23-2026 22:00:01 Node 1 - Event Started\r\n"
                       "12-23-2026 22:05:01 Node 1 - Event Ended\r\n");
  const fs::path store = dir() / "store";
  writeCells(store, {255, 0});
  const std::string moment = "@2026-12-23 23:00:00";
  Ran r = ctlAt(moment, {"check", "--log", logDir().string(), "--cells", store.string()});
  EXPECT_EQ(r.status(), 2) << r.out;
  EXPECT_NE(r.out.find("; the event flag is 255 after the night ended"), std::string::npos) << r.out;
  r = ctlAt(moment, {"status", "--log", logDir().string(), "--cells", store.string()});
  EXPECT_NE(r.out.find("Cells " + store.string() + ": event flag 255"), std::string::npos) << r.out;
  const fs::path none = dir() / "none";
  r = ctlAt(moment, {"check", "--log", logDir().string(), "--cells", none.string()});
  EXPECT_EQ(r.status(), 1) << r.out;
  EXPECT_NE(r.out.find("; the cells' store " + none.string() + ": missing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", so the log alone is judged |"), std::string::npos) << r.out;
}

// --- Logs as they are kept ------------------------------------------------------

// A night of three nodes on `day` as the nodes write it: its first
// `split` lines, or the rest.
std::string keptNight(std::chrono::sys_days day, std::size_t from = 0, std::size_t to = 12) {
  const std::chrono::year_month_day d{day};
  char date[16];
  std::snprintf(date, sizeof date, "%02u-%02u-%04d", static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                static_cast<int>(d.year()));
  const std::pair<const char*, const char*> steps[] = {
      {"22:00:00 Node 1", "Node Down Counter Updated"},    {"22:00:00 Node 1", "Waiting for Secondary Nodes"},
      {"22:00:03 Node 2", "Node Down Counter Updated"},    {"22:00:03 Node 2", "Waiting for Event StartUp"},
      {"22:00:08 Node 3", "Node Down Counter Updated"},    {"22:00:08 Node 3", "Waiting for Event StartUp"},
      {"22:00:10 Node 1", "Event Started"},                {"22:00:11 Node 2", "Waiting for Event Completion"},
      {"22:00:12 Node 3", "Waiting for Event Completion"}, {"22:14:10 Node 1", "Event Ended"},
      {"22:14:11 Node 2", "Event Completion Detected"},    {"22:14:12 Node 3", "Event Completion Detected"}};
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += std::string(date) + " " + steps[i].first + " - " + steps[i].second + "\r\n";
  return s;
}

// 27 weeks of nights, the log rotated weekly as veldra-rotate-log does it
// (-k 26 -z: TAVRIKON.LOG.1, then .2.gz to .26.gz), once in the middle of a
// night: read in order across them all, and each on its own.
TEST_F(CtlTest, TwentySixWeeksOfRotatedLogsReadInOrder) {
  using namespace std::chrono;
  const sys_days first = sys_days{year{2026} / June / 1};
  writeFile(logFile(), "");
  auto append = [&](const std::string& lines) {
    std::ofstream(logFile(), std::ios::binary | std::ios::app) << lines;
  };
  auto rotate = [&] {
    Launch l;
    l.argv = {VELDRA_ROTATE_LOG, "-k", "26", "-z", logFile().string()};
    expectExit(runToEnd(l, 60s), 0, "veldra-rotate-log");
  };
  const sys_days cut = first + days{7 * 13 + 6};  // its night is cut by the rotation after week 13
  for (int week = 0; week < 27; ++week) {
    for (int d = 0; d < 7; ++d) {
      const sys_days day = first + days{7 * week + d};
      if (day == cut + days{1}) append(keptNight(cut, 7));
      append(keptNight(day, 0, day == cut ? 7 : 12));
    }
    if (week < 26) rotate();
  }
  ASSERT_TRUE(fs::exists(logDir() / "TAVRIKON.LOG.1"));
  ASSERT_TRUE(fs::exists(logDir() / "TAVRIKON.LOG.26.gz"));
  ASSERT_FALSE(fs::exists(logDir() / "TAVRIKON.LOG.27.gz"));

  const Ran all = ctlAt("@2026-12-07 12:00:00", {"report", "--log", logDir().string(), "--rotated", "--nights", "0", "--json"});
  ASSERT_EQ(all.status(), 0) << all.err;
  const nlohmann::json doc = nlohmann::json::parse(all.out);
  ASSERT_EQ(doc["nights"].size(), 27u * 7);
  for (std::size_t i = 0; i < doc["nights"].size(); ++i) {
    const nlohmann::json& n = doc["nights"][i];
    EXPECT_EQ(n["date"], keptNight(first + days{27 * 7 - 1 - static_cast<int>(i)}).substr(0, 10)) << i;
    EXPECT_EQ(n["state"], "completed") << i << ": " << n.dump();
    EXPECT_EQ(n["event_seconds"], 840) << i;
    EXPECT_EQ(n["begun_earlier"], false) << i;
  }
  EXPECT_EQ(doc["lines"], 27 * 7 * 12);
  // The newest ten of the same, read in blocks.
  const Ran ten = ctlAt("@2026-12-07 12:00:00", {"report", "--log", logDir().string(), "--rotated", "--json"});
  const nlohmann::json newest = nlohmann::json::parse(ten.out);
  ASSERT_EQ(newest["nights"].size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(newest["nights"][i], doc["nights"][i]) << i;

  // Each rotated log on its own: the week of the cut night ends inside it,
  // the week after reads its start from the log beside.
  const fs::path cutWeek = logDir() / "TAVRIKON.LOG.13.gz", weekAfter = logDir() / "TAVRIKON.LOG.12.gz";
  Ran r = ctlAt("@2026-12-07 12:00:00", {"report", "--log", cutWeek.string(), "--json"});
  nlohmann::json week = nlohmann::json::parse(r.out);
  ASSERT_EQ(week["nights"].size(), 7u) << r.out;
  EXPECT_EQ(week["nights"][0]["state"], "event running");
  EXPECT_EQ(week["nights"][0]["notes"][0],
            "the log was rotated inside it: its end is in a newer log than " + cutWeek.string());
  r = ctlAt("@2026-12-07 12:00:00", {"report", "--log", weekAfter.string(), "--json"});
  week = nlohmann::json::parse(r.out);
  ASSERT_EQ(week["nights"].size(), 8u) << r.out;
  EXPECT_EQ(week["nights"][7], doc["nights"][27 * 7 - 1 - (7 * 13 + 6)]);

  // A compressed log cut short is refused, named.
  const fs::path damaged = logDir() / "TAVRIKON.LOG.20.gz";
  fs::resize_file(damaged, fs::file_size(damaged) / 2);
  r = ctl({"report", "--log", logDir().string(), "--rotated"});
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.err, "veldractl: " + damaged.string() + ": it ends inside its compressed data (cut short?)\n");
  EXPECT_EQ(r.out, "");
}

// The JSON's times carry the offset of the local zone (TZ) at each: an
// hour in winter, two in summer, for a zone of central Europe.
TEST_F(CtlTest, JsonTimesCarryTheirZonesOffset) {
  writeFile(logFile(), "01-15-2027 22:00:00 Node 1 - Node Down Counter Updated\r\n"
                       "01-15-2027 22:00:01 Node 1 - Event Started\r\n"
                       "01-15-2027 22:05:01 Node 1 - Event Ended\r\n"
                       "07-15-2027 22:00:00 Node 1 - Node Down Counter Updated\r\n"
                       "07-15-2027 22:00:01 Node 1 - Event Started\r\n"
                       "07-15-2027 22:05:01 Node 1 - Event Ended\r\n");
  const Ran r = ctl({"report", "--log", logDir().string(), "--json"}, {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});
  ASSERT_EQ(r.status(), 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["schema"], "veldractl-report/3");
  EXPECT_EQ(doc["nights"][0]["first"], "2027-07-15T22:00:00+02:00");
  EXPECT_EQ(doc["nights"][1]["first"], "2027-01-15T22:00:00+01:00");
  EXPECT_EQ(doc["nights"][1]["nodes"][0]["last"], "2027-01-15T22:05:01+01:00");
}

// A log this user may not read is named with the system's words for it,
// not DOS's.
TEST_F(CtlTest, ALogThisUserMayNotReadIsNamedWithTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: a log another user may not read needs root to make";
  writeFile(logFile(), std::string(kOneNight));
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(logDir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(logFile().c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string denied = logFile().string() + ": Permission denied\n";
  const Case cases[] = {
      {{"check", "--log", logDir().string()}, 3, "VELDRA UNKNOWN - " + denied, ""},
      {{"report", "--log", logFile().string()}, 1, "", "veldractl: " + denied},
  };
  for (const Case& c : cases) {
    Launch l;
    l.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kVeldractl};
    l.argv.insert(l.argv.end(), c.args.begin(), c.args.end());
    l.stdoutFile = dir() / "out";
    l.stderrFile = dir() / "err";
    const Finished f = runToEnd(l, 60s);
    EXPECT_TRUE(f.exited && f.status == c.status) << f;
    EXPECT_EQ(readFile(dir() / "out"), c.out);
    EXPECT_EQ(readFile(dir() / "err"), c.err);
  }
}

// -t: a check whose reading does not end is UNKNOWN after that many seconds.
TEST_F(CtlTest, ACheckThatHangsIsUnknownAfterItsTimeout) {
  const fs::path out = dir() / "out", fifo = dir() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Standard input a FIFO that veldractl itself holds open for writing: its
  // read never ends.
  Launch l;
  l.argv = {"/bin/sh", "-c", "exec 9<>\"$2\"; exec \"$0\" check --log - -t 1 < \"$2\" > \"$1\"", kVeldractl,
            out.string(), fifo.string()};
  const Finished f = runToEnd(l, 20s);
  expectExit(f, 3, "check -t 1");
  EXPECT_LT(f.seconds, 10) << f;
  EXPECT_EQ(readFile(out), "VELDRA UNKNOWN - no answer within 1 s (-t): the log or the cells' store does not answer\n");
}

TEST_F(CtlTest, ColoursOnlyOnATerminalAndNeverWithNoColor) {
  writeFile(logDir() / "TAVRIKON.LOG", "12-23-2026 22:00:00 Node 1 - Node Down Counter Updated\r\n");
  writeCells(cells(), {0, 0});
  for (const char* noColor : {"", "1"}) {
    Launch l;
    l.argv = {kVeldractl, "status", "--log", logDir().string()};
    l.env["VELDRA_CELLS"] = cells().string();
    if (*noColor) l.env["NO_COLOR"] = noColor;
    PtyProcess p(l);
    expectExit(p.wait(30s), 2, "status");  // the main node waits long past the bound: stuck
    p.drawUntil([](const std::string&) { return false; }, 200ms);
    EXPECT_EQ(p.drawn().find('\x1b') != std::string::npos, !*noColor) << "NO_COLOR=" << noColor << ": " << p.drawn();
  }
}

TEST_F(CtlTest, WatchRedrawsUntilInterruptedAndRestoresTheTerminal) {
  writeFile(logDir() / "TAVRIKON.LOG", "");
  writeCells(cells(), {0, 0});
  Launch l;
  l.argv = {kVeldractl, "status", "--log", logDir().string(), "--watch"};
  l.env["VELDRA_CELLS"] = cells().string();
  PtyProcess p(l);
  ASSERT_TRUE(p.drawUntil([](const std::string& d) { return occurrences(d, "Cells ") >= 2; }, 30s)) << p.drawn();
  EXPECT_NE(p.drawn().find(", every 2 s (Ctrl+C ends)\r\n"), std::string::npos) << p.drawn();
  p.signal(SIGINT);
  expectExit(p.wait(30s), 2, "status --watch");  // an empty log: no night
  p.drawUntil([](const std::string& d) { return d.ends_with("\x1b[?25h\x1b[?1049l"); }, 5s);
  EXPECT_TRUE(p.drawn().ends_with("\x1b[?25h\x1b[?1049l")) << p.drawn();
  EXPECT_TRUE(sameMode(p.mode(), p.modeBefore()));
}

// The bounds of check on nights that real runs wrote, veldractl's clock
// moved by libfaketime: each stuck case OK two seconds before its bound and
// CRITICAL two seconds after; never WARNING in the grace after END; the
// interference of a RESET named.
TEST_F(CtlTest, StuckAndInterferedNightsOfRealRuns) {
  if (!fs::exists(kFaketime)) GTEST_SKIP() << "libfaketime is not installed (tools/packages tests)";
  const std::vector<std::string> check = {"check", "--log", logDir().string()};
  auto checkAt = [&](std::string_view message, long seconds) {
    const std::string moment = momentAfter(log(), message, seconds);
    EXPECT_FALSE(moment.empty()) << message << "\n" << log();
    return ctlAt(moment, check);
  };
  // 1: the main node killed while it waits for the others: the count holds them down.
  {
    Process main(node("1", {"EVENT", "60", "3"}));
    Process second(node("2", {"WAIT", "60"}));
    ASSERT_TRUE(eventually([&] { return logHolds("Waiting for Event StartUp", 1); }, 60s)) << log();
    ASSERT_TRUE(eventually([&] { return logHolds("Waiting for Secondary Nodes", 1); }, 60s)) << log();
    main.signal(SIGKILL);
    main.wait(60s);
    second.signal(SIGKILL);
    second.wait(60s);
  }
  Ran r = checkAt("Waiting for Secondary Nodes", 3600 + 60 - 2);
  EXPECT_EQ(r.status(), 0) << r.out << log();
  EXPECT_NE(r.out.find(": waiting for nodes, 2 nodes, Node 1 waits since "), std::string::npos) << r.out << log();
  r = checkAt("Waiting for Secondary Nodes", 3600 + 60 + 2);
  EXPECT_EQ(r.status(), 2) << r.out << log();
  EXPECT_NE(r.out.find(": stuck, 2 nodes, Node 1 has waited for the other nodes 1 h 01 min"), std::string::npos) << r.out << log();
  EXPECT_NE(r.out.find("veldra RESET"), std::string::npos) << r.out << log();
  // status exits with the same status.
  EXPECT_EQ(ctlAt(momentAfter(log(), "Waiting for Secondary Nodes", 3662), {"status", "--log", logDir().string()}).status(), 2);
  expectExit(runToEnd(veldra({"RESET"}), 60s), 0, "RESET");

  // 2: an event that runs on: stuck past --max-event's default, 4 hours.
  {
    Process main(node("1", {"EVENT", "1", "2"}));
    Process second(node("2", {"WAIT", "1"}));
    expectExit(main.wait(90s), 0, "EVENT");
    ASSERT_TRUE(eventually([&] { return logHolds("Waiting for Event Completion", 1); }, 60s)) << log();
    r = checkAt("Event Started", 4 * 3600 - 2);
    EXPECT_EQ(r.status(), 0) << r.out << log();
    EXPECT_NE(r.out.find(": event running, 2 nodes, since "), std::string::npos) << r.out << log();
    r = checkAt("Event Started", 4 * 3600 + 2);
    EXPECT_EQ(r.status(), 2) << r.out << log();
    EXPECT_NE(r.out.find(": stuck, 2 nodes, the event has run 4 h 00 min, past the bound of 4 h 00 min (--max-event)"),
              std::string::npos) << r.out << log();
    r = ctlAt(momentAfter(log(), "Event Started", 62), {"check", "--log", logDir().string(), "--max-event", "1m"});
    EXPECT_EQ(r.status(), 2) << r.out << log();
    // -w 1h -c 2h: WARNING past the hour, CRITICAL past two.
    for (const auto& [seconds, status] : {std::pair{3600 - 2, 0}, {3600 + 2, 1}, {7200 - 2, 1}, {7200 + 2, 2}}) {
      r = ctlAt(momentAfter(log(), "Event Started", seconds), {"check", "--log", logDir().string(), "-w", "1h", "-c", "2h"});
      EXPECT_EQ(r.status(), status) << seconds << " s: " << r.out << log();
    }

    // A RESET from elsewhere during the event: the secondary node comes up.
    expectExit(runToEnd(veldra({"RESET"}), 60s), 0, "RESET");
    expectExit(second.wait(60s), 0, "WAIT");
    r = checkAt("", 6);
    EXPECT_EQ(r.status(), 2) << r.out << log();
    EXPECT_NE(r.out.find(": interfered, 2 nodes, the event flag is 0 while Node 1's event runs: a RESET, SET or END "
                         "from elsewhere"), std::string::npos) << r.out << log();
    expectExit(runToEnd(node("1", {"END"}), 60s), 0, "END");
    r = ctl(check);
    EXPECT_EQ(r.status(), 1) << r.out << log();
    EXPECT_NE(r.out.find(": interfered, 2 nodes, Node 2 saw the completion "), std::string::npos) << r.out << log();
    EXPECT_NE(r.out.find(" before \"Event Ended\""), std::string::npos) << r.out << log();
  }

  // 3: END while the secondary node's run is gone: no WARNING within the grace.
  {
    Process main(node("1", {"EVENT", "1", "2"}));
    Process second(node("2", {"WAIT", "1"}));
    expectExit(main.wait(90s), 0, "EVENT");
    ASSERT_TRUE(eventually([&] { return logHolds("Waiting for Event Completion", 2); }, 60s)) << log();
    second.signal(SIGKILL);
    second.wait(60s);
    expectExit(runToEnd(node("1", {"END"}), 60s), 0, "END");
    for (long s : {0, 2, 4}) {
      r = checkAt("Event Ended", s);
      EXPECT_EQ(r.status(), 0) << s << ": " << r.out << log();
      EXPECT_NE(r.out.find(": completed, 2 nodes, event "), std::string::npos) << r.out << log();
    }
    r = checkAt("Event Ended", 2 + 3 + 2);
    EXPECT_EQ(r.status(), 1) << r.out << log();
    EXPECT_NE(r.out.find("; Node 2 never saw the completion"), std::string::npos) << r.out << log();
  }

  // 4: a RESET while the main node waits: the count below the nodes down.
  {
    const std::size_t starts = occurrences(log(), "Waiting for Event StartUp");
    const std::size_t waits = occurrences(log(), "Waiting for Secondary Nodes");
    Process main(node("1", {"EVENT", "1", "3"}));
    Process second(node("2", {"WAIT", "1"}));
    ASSERT_TRUE(eventually([&] { return occurrences(log(), "Waiting for Event StartUp") > starts; }, 60s)) << log();
    ASSERT_TRUE(eventually([&] { return occurrences(log(), "Waiting for Secondary Nodes") > waits; }, 60s)) << log();
    expectExit(runToEnd(veldra({"RESET"}), 60s), 0, "RESET");
    r = checkAt("", 6);
    EXPECT_EQ(r.status(), 2) << r.out << log();
    EXPECT_NE(r.out.find(": interfered, 2 nodes, the node count 0 is below the 2 nodes down: a RESET or SET from "
                         "elsewhere"), std::string::npos) << r.out << log();
    expectExit(main.wait(120s), 16, "EVENT");
    expectExit(second.wait(120s), 16, "WAIT");
  }
}

}  // namespace
}  // namespace veldra::process
