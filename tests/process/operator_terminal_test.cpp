// The main node's operator at a real terminal (a pseudo-terminal): keys
// typed during the sysop wait, the terminal's mode on every way out, and
// what goes to the terminal and what to a redirected standard output.
#include <signal.h>

#include <memory>

#include "common/status_line.h"
#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPrompt = "Waiting for SYSOP: ";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kResetText = "\x1b[0m \r\n";

std::function<bool(const std::string&)> prompts(std::size_t n) {
  return [n](const std::string& drawn) { return occurrences(drawn, kPrompt) >= n; };
}

// The cursor is left shown: the last cursor switch drawn turns it on.
void expectCursorShown(const std::string& drawn) {
  const std::size_t shown = drawn.rfind(kShowCursor);
  ASSERT_NE(shown, std::string::npos) << "the cursor was never shown";
  const std::size_t hidden = drawn.rfind(kHideCursor);
  EXPECT_TRUE(hidden == std::string::npos || hidden < shown) << "the cursor was left hidden";
}

struct OperatorCase {
  const char* name;
  std::string keys;
  int status;
  Cells cells;
  std::vector<std::string> choice;  // log lines after "Waiting for Sysop"
  std::size_t prompts;              // polls made, one prompt each
  friend void PrintTo(const OperatorCase& c, std::ostream* os) { *os << c.name; }
};

class OperatorTest : public ProcessTest, public ::testing::WithParamInterface<OperatorCase> {};

TEST_P(OperatorTest, ChoiceTypedDuringTheSysopWait) {
  const OperatorCase& c = GetParam();
  PtyProcess sysop(node("1", {"SYSOP", "1", "1", "1"}));
  // The second prompt comes after the first key read, which put the
  // terminal into key mode: what is typed now is read as keys.
  ASSERT_TRUE(sysop.drawUntil(prompts(2), 60s)) << sysop.drawn();
  sysop.type(c.keys);

  const Finished f = sysop.wait(60s);
  EXPECT_TRUE(f.exited && f.status == c.status) << f << ", expected exit status " << c.status;
  EXPECT_EQ(occurrences(sysop.drawn(), kPrompt), c.prompts);
  EXPECT_EQ(readCells(cells()), c.cells);
  std::vector<std::string> expected = {"Node Down Counter Updated", "Event Started", "Waiting for Sysop"};
  expected.insert(expected.end(), c.choice.begin(), c.choice.end());
  EXPECT_EQ(messagesOf(logLines(log()), "Node 1"), expected);
  EXPECT_TRUE(sameMode(sysop.mode(), sysop.modeBefore())) << "the terminal was left in key mode";
  expectCursorShown(sysop.drawn());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OperatorTest,
    ::testing::Values(
        OperatorCase{"CtrlEndLeavesTheEventRunning", "\x1b[1;5F", 4, {255, 1}, {"Sysop Maintenance Selected"}, 2},
        OperatorCase{"CtrlHomeEndsTheEvent", "\x1b[1;5H", 0, {0, 0}, {"Activate PCBoard Selected", "Event Ended"}, 2},
        // One read brings both; the ordinary key takes this poll, Ctrl+End the next.
        OperatorCase{"OrdinaryKeyThenCtrlEnd", "a\x1b[1;5F", 4, {255, 1}, {"Sysop Maintenance Selected"}, 3}),
    [](const auto& test) { return std::string(test.param.name); });

struct SignalCase {
  const char* name;
  int signo;
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class OperatorSignalTest : public ProcessTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(OperatorSignalTest, EndsBySignalWithTheTerminalAsItWas) {
  const SignalCase& c = GetParam();
  PtyProcess sysop(node("1", {"SYSOP", "1", "1", "1"}));
  ASSERT_TRUE(sysop.drawUntil(prompts(2), 60s)) << sysop.drawn();
  ASSERT_EQ(sysop.mode().c_lflag & (ICANON | ECHO), 0u) << "the terminal is not in key mode";

  sysop.signal(c.signo);
  const Finished f = sysop.wait(30s);
  EXPECT_TRUE(!f.exited && f.signal == c.signo) << f;
  EXPECT_TRUE(sameMode(sysop.mode(), sysop.modeBefore())) << "the terminal was left in key mode";
  expectCursorShown(sysop.drawn());
}

INSTANTIATE_TEST_SUITE_P(Signals, OperatorSignalTest,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM}, SignalCase{"Sigint", SIGINT},
                                           SignalCase{"Sighup", SIGHUP}, SignalCase{"Sigquit", SIGQUIT}),
                         [](const auto& test) { return std::string(test.param.name); });

// A signal the node was started with ignored (nohup, a script's
// background job) stays ignored: the sysop wait goes on through it and
// ends by its key, with the terminal as it was.
class IgnoredSignalTest : public ProcessTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(IgnoredSignalTest, StaysIgnored) {
  const SignalCase& c = GetParam();
  Launch launch = node("1", {"SYSOP", "1", "1", "1"});
  launch.ignoredSignals = {c.signo};
  PtyProcess sysop(launch);
  ASSERT_TRUE(sysop.drawUntil(prompts(2), 60s)) << sysop.drawn();
  sysop.signal(c.signo);
  ASSERT_TRUE(sysop.drawUntil(prompts(3), 60s)) << "the signal ended the wait:\n" << sysop.drawn();
  sysop.type("\x1b[1;5F");
  const Finished f = sysop.wait(60s);
  EXPECT_TRUE(f.exited && f.status == 4) << f;
  EXPECT_TRUE(sameMode(sysop.mode(), sysop.modeBefore())) << "the terminal was left in key mode";
  expectCursorShown(sysop.drawn());
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest,
                         ::testing::Values(SignalCase{"Sighup", SIGHUP}, SignalCase{"Sigint", SIGINT}),
                         [](const auto& test) { return std::string(test.param.name); });

// A secondary node whose standard output is a file, with and without a
// terminal: the file holds the status lines and nothing else; the screen
// operations go to the terminal when there is one.
class RedirectedOutputTest : public ProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RedirectedOutputTest, StandardOutputHoldsExactlyTheStatusLines) {
  const bool onTerminal = GetParam();
  writeCells(cells(), {255, 1});
  Launch waiting = node("2", {"WAIT", "1"});
  waiting.stdoutFile = dir() / "wait.out";
  std::unique_ptr<Process> wait;
  PtyProcess* terminal = nullptr;
  if (onTerminal) {
    auto p = std::make_unique<PtyProcess>(waiting);
    terminal = p.get();
    wait = std::move(p);
  } else {
    wait = std::make_unique<Process>(waiting);
  }
  // Once it is in its completion wait, the event ends: one poll, or more
  // when the clearing comes late.
  ASSERT_TRUE(eventually([&] { return log().find("Waiting for Event Completion") != std::string::npos; }, 60s));
  writeCells(cells(), {0, 0});
  const Finished f = wait->wait(60s);
  EXPECT_TRUE(f.exited && f.status == 0) << f;

  const std::string out = readFile(dir() / "wait.out");
  EXPECT_EQ(withoutAttributes(out).find('\x1b'), std::string::npos) << "screen operations on standard output";
  ASSERT_TRUE(out.starts_with(kResetText) && out.ends_with(kResetText)) << out;

  // Between the two reset texts: whole time-stamped lines only.
  const std::string body = out.substr(kResetText.size(), out.size() - 2 * kResetText.size());
  std::vector<std::string> nodeLines;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < body.size(); ++lines) {
    const std::size_t end = body.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "unfinished line: " << body.substr(at);
    const std::string line = body.substr(at, end - at);
    const std::optional<veldra::testing::StatusLine> status = veldra::testing::readStatusLine(line);
    ASSERT_TRUE(status) << "not a status line: " << line;
    const std::string text = status->text();
    if (text.starts_with("Node 2")) nodeLines.push_back(text);
    at = end + 2;
  }
  ASSERT_GE(nodeLines.size(), 2u) << out;
  const std::size_t polls = nodeLines.size() - 1;
  std::vector<std::string> expected(polls, "Node 2 - Waiting for Event Completion");
  expected.push_back("Node 2 - Event Completion Detected");
  EXPECT_EQ(nodeLines, expected);
  EXPECT_EQ(lines, 3 + polls + 1);  // title, start line, the node's lines, end line

  if (terminal != nullptr) {
    const std::string& drawn = terminal->drawn();
    EXPECT_NE(drawn.find("\x1b[H\x1b[2J"), std::string::npos) << "the screen was not cleared";
    EXPECT_NE(drawn.find("\x1b[2;1H"), std::string::npos) << "the waiting line was not placed at row 2";
    EXPECT_EQ(drawn.find("Event Completion"), std::string::npos) << "status lines on the terminal";
    expectCursorShown(drawn);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminal, RedirectedOutputTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "OnATerminal" : "WithoutATerminal"; });

// A terminal that takes nothing: the operator pressed Ctrl-S, or no one
// reads it and it is full. Each write to it is given up within the bound,
// and the night goes on.
enum class Stall { CtrlS, Full };

struct StalledTerminalCase {
  const char* name;
  Stall stall;
  bool stdoutOnTerminal;
  friend void PrintTo(const StalledTerminalCase& c, std::ostream* os) { *os << c.name; }
};

class StalledTerminalTest : public ProcessTest, public ::testing::WithParamInterface<StalledTerminalCase> {
 protected:
  std::unique_ptr<PtyProcess> start(Launch l) {
    const StalledTerminalCase& c = GetParam();
    if (!c.stdoutOnTerminal) l.stdoutFile = "/dev/null";
    auto p = std::make_unique<PtyProcess>(l, c.stall == Stall::Full ? PtyProcess::Reader::NoOne
                                                                  : PtyProcess::Reader::ThisProcess);
    if (c.stall == Stall::CtrlS) p->type("\x13");
    return p;
  }
};

TEST_P(StalledTerminalTest, AWaitingNodeStillSeesTheEventEnd) {
  writeCells(cells(), {255, 1});
  std::unique_ptr<PtyProcess> wait = start(node("2", {"WAIT", "1"}));
  ASSERT_TRUE(eventually([&] { return log().find("Waiting for Event Completion") != std::string::npos; }, 60s))
      << "the node never came to its wait:\n" << log();
  const Finished end = runToEnd(node("1", {"END"}), 60s);
  EXPECT_TRUE(end.exited && end.status == 0) << "END: " << end;
  const Finished f = wait->wait(60s);
  EXPECT_TRUE(f.exited && f.status == 0) << f;
  const std::vector<std::string> messages = messagesOf(logLines(log()), "Node 2");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Event Completion Detected");
}

TEST_P(StalledTerminalTest, DisplayEnds) {
  writeCells(cells(), {255, 3});
  const Finished f = start(veldra({"DISPLAY"}))->wait(60s);
  EXPECT_TRUE(f.exited && f.status == 0) << f;
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, StalledTerminalTest,
    ::testing::Values(StalledTerminalCase{"CtrlSWithOutputInAFile", Stall::CtrlS, false},
                      StalledTerminalCase{"CtrlSWithOutputOnTheTerminal", Stall::CtrlS, true},
                      StalledTerminalCase{"FullWithOutputInAFile", Stall::Full, false},
                      StalledTerminalCase{"FullWithOutputOnTheTerminal", Stall::Full, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace veldra::process
