// Which rotated logs a rotation renames and removes, and in which order.
#include "rotatelog/plan.h"

#include <gtest/gtest.h>

namespace veldra::rotatelog {

// Stands outside the unnamed namespace below, since the lookup by Step's own namespace would not
// find it in there. A failing plan then prints as "remove A" or "A -> B" for each step.
void PrintTo(const Step& s, std::ostream* os) {
  *os << (s.kind == Step::Kind::Remove ? "remove " + s.from : s.from + " -> " + s.to);
}

namespace {

Step removed(std::string from) { return {Step::Kind::Remove, std::move(from), {}}; }
Step renamed(std::string from, std::string to) { return {Step::Kind::Rename, std::move(from), std::move(to)}; }

// The names are a directory listing in whatever order it comes; the steps are the whole plan in
// the order it must be carried out.
struct PlanCase {
  const char* name;
  unsigned keep;
  std::vector<std::string> names;
  std::vector<Step> steps;
  friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, ShiftsTheNumberedLogs) {
  const PlanCase& c = GetParam();
  // Vectors compare element by element, so a right set of steps in a wrong order fails. The order
  // matters: 3 must become 4 before 2 becomes 3, or the rename would land on a log not yet moved.
  EXPECT_EQ(planShift("TAVRIKON.LOG", c.keep, c.names), c.steps);
}

// With a keep of 3, both forms of number 3 are removed before 2.gz takes the name 3.gz. Under one
// number the plain log goes before the .gz, whatever the listing's order. With a keep of 1, number
// 1 is removed and 2, already above the keep, is left alone. A number with a leading zero, a 0,
// another suffix or other letter case makes a name no rotated log.
INSTANTIATE_TEST_SUITE_P(
    Names, PlanTest,
    ::testing::Values(
        PlanCase{"FirstRotation", 14, {".", "..", "TAVRIKON.LOG"}, {}},
        PlanCase{"HighestFirst", 14, {"TAVRIKON.LOG.1", "TAVRIKON.LOG.3", "TAVRIKON.LOG.2"},
                 {renamed("TAVRIKON.LOG.3", "TAVRIKON.LOG.4"), renamed("TAVRIKON.LOG.2", "TAVRIKON.LOG.3"),
                  renamed("TAVRIKON.LOG.1", "TAVRIKON.LOG.2")}},
        // Numbers compare as numbers: 10 moves before 9.
        PlanCase{"TensAfterNines", 14, {"TAVRIKON.LOG.9", "TAVRIKON.LOG.10"},
                 {renamed("TAVRIKON.LOG.10", "TAVRIKON.LOG.11"), renamed("TAVRIKON.LOG.9", "TAVRIKON.LOG.10")}},
        PlanCase{"GapsStay", 14, {"TAVRIKON.LOG.1", "TAVRIKON.LOG.5"},
                 {renamed("TAVRIKON.LOG.5", "TAVRIKON.LOG.6"), renamed("TAVRIKON.LOG.1", "TAVRIKON.LOG.2")}},
        PlanCase{"CompressedMoveToo", 14, {"TAVRIKON.LOG.2.gz", "TAVRIKON.LOG.2", "TAVRIKON.LOG.1"},
                 {renamed("TAVRIKON.LOG.2", "TAVRIKON.LOG.3"), renamed("TAVRIKON.LOG.2.gz", "TAVRIKON.LOG.3.gz"),
                  renamed("TAVRIKON.LOG.1", "TAVRIKON.LOG.2")}},
        PlanCase{"TheLastKeptGoes", 3, {"TAVRIKON.LOG.3.gz", "TAVRIKON.LOG.2.gz", "TAVRIKON.LOG.3"},
                 {removed("TAVRIKON.LOG.3"), removed("TAVRIKON.LOG.3.gz"),
                  renamed("TAVRIKON.LOG.2.gz", "TAVRIKON.LOG.3.gz")}},
        PlanCase{"KeepOne", 1, {"TAVRIKON.LOG.1", "TAVRIKON.LOG.2"}, {removed("TAVRIKON.LOG.1")}},
        // Logs kept beyond a smaller KEEP than before are the sysop's.
        PlanCase{"AboveKeepStays", 2, {"TAVRIKON.LOG.1", "TAVRIKON.LOG.7"},
                 {renamed("TAVRIKON.LOG.1", "TAVRIKON.LOG.2")}},
        PlanCase{"NotNumbered", 14,
                 {"TAVRIKON.LOG.01", "TAVRIKON.LOG.", "TAVRIKON.LOG.1x", "TAVRIKON.LOG.gz", "TAVRIKON.LOG.1.bak",
                  ".TAVRIKON.LOG.new.aB3dE9", "TAVRIKON.LOGX.1", "tavrikon.log.1", "TAVRIKON.LOG.0"},
                 {}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace veldra::rotatelog
