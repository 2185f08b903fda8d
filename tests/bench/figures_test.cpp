// The benchmarks' figure lines, the baseline made of them, and the
// comparison of a later run with it, against exact text.
#include "bench/figures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace veldra::bench {
namespace {

// A run line as the bench scripts write it; `figures` is the inside of its
// figures array.
std::string line(const std::string& figures, const std::string& cpu = "AMD EPYC", int processors = 15,
                 const std::string& commit = "5e8abb377a81f05986f6d29617799659c13fc094") {
  // The figures, cpu and commit go in unescaped, so a quote or backslash in them would break the
  // JSON. The suite, rounds and date are fixed because the expected headings below repeat them.
  return R"({"suite":"run","params":{"rounds":1},"machine":{"processors":)" + std::to_string(processors) +
         R"(,"cpu":")" + cpu + R"(","kernel":"Linux 6","host":"vm","load":0.5},"commit":")" + commit +
         R"(","dirty":false,"date":"2027-01-01 10:00 UTC","figures":[)" + figures + "]}";
}

// The value goes in without quotes, so a caller can pass a number, null for a figure not taken, or
// text that brings its own quotes to provoke a refusal.
std::string figure(const std::string& name, const std::string& value, const std::string& unit,
                   const std::string& yardstick = "") {
  return R"({"name":")" + name + R"(","value":)" + value + R"(,"unit":")" + unit + R"(","yardstick":")" + yardstick +
         R"("})";
}

// A line that does not parse fails the test but is left out, so the rest still run. EXPECT is
// needed here: gtest's ASSERT macros return without a value and compile only in void functions.
std::vector<Run> runsOf(const std::vector<std::string>& lines) {
  std::vector<Run> runs;
  for (const std::string& l : lines) {
    auto r = parseRun(l);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (r) runs.push_back(*r);
  }
  return runs;
}

TEST(FigureLines, ReadAsTheScriptsWriteThem) {
  auto run = parseRun(line(figure("start-up", "1.371", "x", "/bin/true") + "," + figure("drift", "null", "s")));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->suite, "run");
  // The key joins the suite's name with its parameters. The machine's key below takes processors
  // and cpu only; kernel, host and load are in the line but not in the key.
  EXPECT_EQ(suiteKey(*run), "run (rounds 1)");
  EXPECT_EQ(machineKey(run->machine), "15 processors, AMD EPYC");
  ASSERT_EQ(run->figures.size(), 2u);
  EXPECT_EQ(run->figures[0].name, "start-up");
  EXPECT_EQ(run->figures[0].value, 1.371);
  EXPECT_EQ(run->figures[0].unit, "x");
  EXPECT_EQ(run->figures[0].yardstick, "/bin/true");
  // A null value keeps its figure in the list, hence the size of 2 above, with the value empty
  // rather than 0.
  EXPECT_FALSE(run->figures[1].value) << "a figure the run could not take";
}

TEST(FigureLines, RefusedWithWhatIsWrong) {
  struct Case {
    const char* name;
    std::string line;
    std::string error;
  };
  // Most of these lines are written out because line() always supplies a suite and figures. The
  // expected texts quote the whole line when the run is at fault, but only the figure's own object
  // when a name is missing.
  const Case cases[] = {
      {"not JSON", "{\"suite\":", "not a JSON object: {\"suite\":"},
      {"no suite", R"({"figures":[]})", R"(a run without its suite: {"figures":[]})"},
      {"no figures", R"({"suite":"run"})", "run of run without figures"},
      {"a figure without a name", R"({"suite":"run","figures":[{"value":1}]})",
       R"(a figure without a name: {"value":1})"},
      {"a value that is text", line(figure("drift", "\"60 s\"", "s")), "figure \"drift\": a value that is no number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = parseRun(c.line);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(), c.error);
  }
}

TEST(FigureSpread, IsTheSpreadAboutTheMedianThatOneWildRunDoesNotMove) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double median, noise, lowest, highest;
  };
  // The noise is 1.4826 times the median distance from the median. For 10, 11, 30, 11, 12 the
  // distances from 11 are 1, 0, 19, 0, 1, whose median is 1, so the 30 widens highest but not
  // noise. An even count averages the middle two: 1, 2, 3, 10 gives 2.5, with distances 0.5, 0.5,
  // 1.5, 7.5 and again 1.
  const Case cases[] = {
      {"odd count", {12, 10, 11}, 11, 1.4826, 10, 12},
      {"even count", {1, 10, 2, 3}, 2.5, 1.4826, 1, 10},
      {"one wild run", {10, 11, 30, 11, 12}, 11, 1.4826, 10, 30},
      {"far below the median", {20, 2, 10}, 10, 8 * 1.4826, 2, 20},
      {"one run", {4}, 4, 0, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Spread s = spreadOf(c.values);
    // Median and noise are calculated, so they may differ in the last bits; lowest and highest are
    // input values and must match exactly.
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.noise, c.noise);
    EXPECT_EQ(s.lowest, c.lowest);
    EXPECT_EQ(s.highest, c.highest);
  }
}

// Three baseline runs: "steady" 10, 12, 11 (median 11, noise 1.4826: a
// move lies outside 10 to 12 and beyond 4.4478 of 11); "fixed" 100 each
// time (noise 0: the floor, 1 %); "wild" 11, 30, 11 (noise 0, but a run
// within 11 to 30 has not moved).
std::vector<std::string> baselineLines() {
  std::vector<std::string> lines;
  // The numbers stay text because figure() pastes them into the JSON as they are.
  for (const auto& [steady, wild] : {std::pair{"10", "11"}, std::pair{"12", "30"}, std::pair{"11", "11"}})
    lines.push_back(
        line(figure("steady", steady, "ms") + "," + figure("fixed", "100", "KiB") + "," + figure("wild", wild, "x", "flock")));
  return lines;
}

// Each call builds its own baseline, so cases share no state. When compare fails, the empty string
// returned makes the caller's text comparison fail as well, without reading a missing result.
std::string compared(const std::vector<std::string>& runLines) {
  const nlohmann::json baseline = makeBaseline(runsOf(baselineLines()), "three runs");
  auto text = compare(baseline, runsOf(runLines));
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

TEST(FigureComparison, SaysWhichFigureMovedBeyondItsNoise) {
  struct Case {
    const char* name;
    std::string steady, fixed, wild;
    std::string rows;  // the rows of the three, and the closing line
  };
  // A figure has moved only when it is outside both the band and the baseline's own range. Steady
  // at 15.4 is above 12 but only 4.4 from the median, within 4.4478; 15.5 is 4.5 away and counts.
  // Wild at 20 is far beyond its 0.11 band yet inside 11 to 30, so it has not moved; 10.8 is
  // outside both. A figure not taken counts among the moved ones in the closing line.
  const Case cases[] = {
      {"within the noise", "15.4", "100.9", "20",
       "| steady | 11 ms (10 to 12) | ±4.4478 | 15.4 ms | +40.0 % | no |\n"
       "| fixed | 100 KiB (100 to 100) | ±1 | 100.9 KiB | +0.9 % | no |\n"
       "| wild | 11 x (11 to 30) | ±0.11 | 20 x | +81.8 % | no |\n"
       "beyond their noise: 0 of 3\n"},
      {"beyond it, both ways", "15.5", "98.5", "10.8",
       "| steady | 11 ms (10 to 12) | ±4.4478 | 15.5 ms | +40.9 % | higher |\n"
       "| fixed | 100 KiB (100 to 100) | ±1 | 98.5 KiB | -1.5 % | lower |\n"
       "| wild | 11 x (11 to 30) | ±0.11 | 10.8 x | -1.8 % | lower |\n"
       "beyond their noise: 3 of 3: steady (higher); fixed (lower); wild (lower)\n"},
      {"not taken", "null", "100", "31",
       "| steady | 11 ms (10 to 12) | ±4.4478 | none | - | not taken |\n"
       "| fixed | 100 KiB (100 to 100) | ±1 | 100 KiB | +0.0 % | no |\n"
       "| wild | 11 x (11 to 30) | ±0.11 | 31 x | +181.8 % | higher |\n"
       "beyond their noise: 2 of 3: steady (not taken); wild (higher)\n"},
  };
  // One heading serves all cases since only the figures differ. Commits are cut to 12 characters,
  // and both sides use line()'s default machine, which makes it the same machine.
  const std::string head =
      "run (rounds 1): commit 5e8abb377a81, 2027-01-01 10:00 UTC, against 3 runs of commit 5e8abb377a81, the same "
      "machine\n"
      "| figure | baseline (its runs) | band | this run | change | moved? |\n|---|---|---|---|---|---|\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compared({line(figure("steady", c.steady, "ms") + "," + figure("fixed", c.fixed, "KiB") + "," +
                             figure("wild", c.wild, "x", "flock"))}),
              head + c.rows);
  }
}

TEST(FigureComparison, TakesEachSuitesLastRunAndSaysWhatItCannotCompare) {
  // The two runs of this suite carry the same date, so their place in the list decides which is
  // last: steady is reported as 11, not 50.
  const std::string earlier = line(figure("steady", "50", "ms"));
  const std::string later = line(figure("steady", "11", "ms") + "," + figure("new one", "3", "s"), "Intel Xeon", 2,
                                 "0123456789abcdef0123");
  // Written by hand because line() always names the suite "run". It also leaves out the machine,
  // which must not stop it from being read.
  const std::string otherSuite = R"({"suite":"share_run","params":{"rounds":1},"commit":"0123456789abcdef","date":"d",)"
                                 R"("figures":[]})";
  // A figure without a baseline counts in the total but not as moved, hence 0 of 2. Fixed and
  // wild, absent from this run, get no row. On another machine the ms row is still compared; the
  // heading carries the warning.
  EXPECT_EQ(compared({earlier, otherSuite, later}),
            "run (rounds 1): commit 0123456789ab, 2027-01-01 10:00 UTC, against 3 runs of commit 5e8abb377a81 on "
            "another machine (15 processors, AMD EPYC; this one 2 processors, Intel Xeon): only the ratios (x) "
            "travel\n"
            "| figure | baseline (its runs) | band | this run | change | moved? |\n|---|---|---|---|---|---|\n"
            "| steady | 11 ms (10 to 12) | ±4.4478 | 11 ms | +0.0 % | no |\n"
            "| new one | - | - | 3 s | - | new |\n"
            "beyond their noise: 0 of 2\n"
            "\n"
            "share_run (rounds 1): commit 0123456789ab, d; no baseline for this suite\n");
}

TEST(FigureComparison, RefusesABaselineWithoutSuites) {
  // Called directly because compared() always builds a full baseline and expects success. An
  // object without suites is an error, unlike a baseline that merely lacks the run's suite, which
  // is reported in the text.
  auto text = compare(nlohmann::json::object(), runsOf({line(figure("steady", "1", "ms"))}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "the baseline holds no suites");
}

}  // namespace
}  // namespace veldra::bench
