// What a Linux user meets first: --help and --version as the one argument,
// answered before the run starts, and NO_COLOR on the console.
#include <signal.h>

#include <regex>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kClear = "\x1b[H\x1b[2J";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kVersion = "veldra (VELDRA) 1.0.0\n";

std::string withoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

bool hasAttributes(std::string_view drawn) { return withoutAttributes(drawn) != drawn; }

// --- The one argument ------------------------------------------------------

struct AnswerCase {
  const char* name;
  const char* argument;
  std::function<void(const std::string&)> expect;  // on standard output
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class AnswerTest : public ProcessTest, public ::testing::WithParamInterface<AnswerCase> {};

// Before start-up: nothing but the text, on a terminal as on a file, and the
// cells never opened (a run that started would have made the store).
TEST_P(AnswerTest, PlainTextAndExitZeroBeforeStartUp) {
  const AnswerCase& c = GetParam();
  Launch l = node("1", {});
  l.argv = {kVeldra, c.argument};

  l.stdoutFile = dir() / "out";
  const Finished toFile = runToEnd(l, 30s);
  EXPECT_TRUE(toFile.exited && toFile.status == 0) << toFile;
  const std::string text = readFile(dir() / "out");
  c.expect(text);

  l.stdoutFile.reset();
  PtyProcess terminal(l);
  const Finished onTerminal = terminal.wait(30s);
  EXPECT_TRUE(onTerminal.exited && onTerminal.status == 0) << onTerminal;
  EXPECT_EQ(terminal.drawn().find('\x1b'), std::string::npos) << "no reset, no screen clear: " << terminal.drawn();
  EXPECT_EQ(withoutCr(terminal.drawn()), text) << "the terminal got what the file got";
  EXPECT_FALSE(fs::exists(cells())) << "the cells were opened";
}

INSTANTIATE_TEST_SUITE_P(
    OneArgument, AnswerTest,
    ::testing::Values(
        AnswerCase{"Version", "--version", [](const std::string& out) { EXPECT_EQ(out, kVersion); }},
        AnswerCase{"Help", "--help",
                   [](const std::string& out) {
                     EXPECT_TRUE(out.starts_with("Usage: veldra [KEYWORD [PARAMETER]...]\n")) << out;
                     EXPECT_TRUE(out.ends_with("See veldra(1).\n")) << out;
                     for (const char* keyword : {"DISPLAY", "SET", "RESET", "EVENT", "SYSOP", "WAIT", "END", "LOG",
                                                 "PCBOARD", "CHANGE", "--version", "NO_COLOR"})
                       EXPECT_NE(out.find(keyword), std::string::npos) << "lacks " << keyword;
                     EXPECT_EQ(out.find('\r'), std::string::npos) << "Linux line ends";
                   }}),
    [](const auto& test) { return std::string(test.param.name); });

// Anything else is a word of the keyword loop, as it always was.
TEST_F(ProcessTest, EveryOtherCommandLineIsTheKeywordLoopsAsBefore) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"upper-cased", {"--HELP"}},
      {"mixed case", {"--Version"}},
      {"short form", {"-h"}},
      {"not alone", {"--help", "DISPLAY"}},
      {"after a keyword", {"DISPLAY", "--version"}},
      {"both", {"--version", "--help"}},
  };
  for (const Case& c : cases) {
    Launch l = node("1", {});
    l.argv = {kVeldra};
    l.argv.insert(l.argv.end(), c.args.begin(), c.args.end());
    l.stdoutFile = dir() / "out";
    const Finished f = runToEnd(l, 30s);
    EXPECT_TRUE(f.exited && f.status == 16) << c.name << ": " << f;
    const std::string out = withoutAttributes(readFile(dir() / "out"));
    EXPECT_NE(out.find("Invalid Parameter Specified\r\n"), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("VELDRA Event Manager Version 1.0 Started"), std::string::npos) << c.name << ": " << out;
  }
}

// --- NO_COLOR ----------------------------------------------------------------

struct ColourCase {
  const char* name;
  std::optional<std::string> noColor;  // none: unset
  bool coloured;
  friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }
};

class NoColorTest : public ProcessTest, public ::testing::WithParamInterface<ColourCase> {
 protected:
  Launch withSetting(Launch l) const {
    if (GetParam().noColor) l.env["NO_COLOR"] = *GetParam().noColor;
    return l;
  }
};

// The attribute sequences go; the screen clear, the cursor and CR LF stay.
TEST_P(NoColorTest, DisplayOnATerminal) {
  const ColourCase& c = GetParam();
  PtyProcess terminal(withSetting(node("1", {"DISPLAY"})));
  const Finished f = terminal.wait(30s);
  EXPECT_TRUE(f.exited && f.status == 0) << f;
  const std::string& drawn = terminal.drawn();
  EXPECT_EQ(hasAttributes(drawn), c.coloured) << drawn;
  for (std::string_view kept : {kClear, kHideCursor, kShowCursor})
    EXPECT_NE(drawn.find(kept), std::string::npos) << "lacks " << kept.substr(1) << ": " << drawn;
  // (The terminal's own output processing makes each LF a CR LF: the
  // program's CR LF is held by the file case below.)
  const std::string text = withoutCr(withoutAttributes(drawn));
  const std::regex line(R"(\d\d:\d\d:\d\d  Main Event is: Not Active\n)");
  EXPECT_TRUE(std::regex_search(text, line)) << drawn;
  const std::string start = " \n" + std::string(kClear) + std::string(kHideCursor);
  EXPECT_TRUE(text.starts_with(start)) << "the reset text's line end, the clear and the hidden cursor: " << drawn;
}

// A redirected standard output: with NO_COLOR, the status lines alone.
TEST_P(NoColorTest, DisplayToAFile) {
  const ColourCase& c = GetParam();
  Launch l = withSetting(node("1", {"DISPLAY"}));
  l.stdoutFile = dir() / "out";
  const Finished f = runToEnd(l, 30s);
  EXPECT_TRUE(f.exited && f.status == 0) << f;
  const std::string out = readFile(dir() / "out");
  EXPECT_EQ(out.find('\x1b') == std::string::npos, !c.coloured) << out;
  const std::regex plain(R"( \r\n(\d\d:\d\d:\d\d  [^\x1b\r\n]*\r\n){5} \r\n)");
  if (!c.coloured) {
    EXPECT_TRUE(std::regex_match(out, plain)) << out;
  }
}

// An end signal gives the cursor back, and the attribute reset only where
// attributes are drawn.
TEST_P(NoColorTest, AnEndSignalGivesTheCursorBack) {
  const ColourCase& c = GetParam();
  PtyProcess terminal(withSetting(node("2", {"WAIT", "1"})));
  ASSERT_TRUE(terminal.drawUntil([](const std::string& d) { return d.find("Waiting for Event StartUp") != std::string::npos; },
                                 60s))
      << terminal.drawn();
  const std::size_t before = terminal.drawn().size();
  terminal.signal(SIGTERM);
  const Finished f = terminal.wait(30s);
  EXPECT_TRUE(!f.exited && f.signal == SIGTERM) << f;
  const std::string after = terminal.drawn().substr(before);
  EXPECT_NE(after.find(kShowCursor), std::string::npos) << after;
  EXPECT_EQ(after.find("\x1b[0m") != std::string::npos, c.coloured) << after;
  EXPECT_EQ(hasAttributes(terminal.drawn()), c.coloured) << terminal.drawn();
}

INSTANTIATE_TEST_SUITE_P(Settings, NoColorTest,
                         ::testing::Values(ColourCase{"Unset", std::nullopt, true}, ColourCase{"Empty", "", true},
                                           ColourCase{"Set", "1", false}, ColourCase{"SetToAWord", "no", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace veldra::process
