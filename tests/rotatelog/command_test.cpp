// veldra-rotate-log's command line, as getopts would read it.
#include "rotatelog/command.h"

#include <gtest/gtest.h>

namespace veldra::rotatelog {
namespace {

// One command line and what parseCommand must make of it. The rotation and the fault are compared
// only for their own kinds, so a row of another kind leaves them as {} and "".
struct CommandCase {
  const char* name;
  std::vector<std::string_view> args;
  Command::Kind kind;
  Rotation rotation;  // for Rotate
  const char* fault;  // for Usage
  // GoogleTest finds this through the argument's type; without it a failing row would be shown as
  // raw bytes.
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class CommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, ReadsTheLine) {
  const CommandCase& c = GetParam();
  const Command got = parseCommand(c.args);
  // An ASSERT, because the fields compared below have a meaning only when the kind is right. The
  // fault is printed to tell why a line was refused.
  ASSERT_EQ(got.kind, c.kind) << got.fault;
  if (c.kind == Command::Kind::Rotate) {
    EXPECT_EQ(got.rotation.log, c.rotation.log);
    EXPECT_EQ(got.rotation.keep, c.rotation.keep);
    EXPECT_EQ(got.rotation.compress, c.rotation.compress);
    EXPECT_EQ(got.rotation.waitSeconds, c.rotation.waitSeconds);
  }
  if (c.kind == Command::Kind::Usage) {
    EXPECT_EQ(got.fault, c.fault);
  }
}

using K = Command::Kind;
// In the order log, keep, compress, waitSeconds: what a LOG without options gets.
const Rotation kDefaults{"/srv/bbs/TAVRIKON.LOG", 14, false, 30};

// In -zk3 the z takes no value and k takes the rest, 3. Options end at the first LOG, so the -z of
// "L -z" counts as a second one, while "--" lets "-log" be a LOG. --help is known only when it
// stands alone; beside a LOG it is read as the option letter "-". A wait of 0 is accepted, a keep
// of 0 is not. The lambda turns each row's name into a test name, so names must be unique and hold
// no blanks.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandTest,
    ::testing::Values(
        CommandCase{"LogAlone", {"/srv/bbs/TAVRIKON.LOG"}, K::Rotate, kDefaults, ""},
        CommandCase{"EveryOption", {"-k", "26", "-z", "-w", "5", "L"}, K::Rotate, {"L", 26, true, 5}, ""},
        CommandCase{"ValuesJoined", {"-k26", "-w0", "L"}, K::Rotate, {"L", 26, false, 0}, ""},
        CommandCase{"Clustered", {"-zk", "3", "L"}, K::Rotate, {"L", 3, true, 30}, ""},
        CommandCase{"ClusteredJoined", {"-zk3", "L"}, K::Rotate, {"L", 3, true, 30}, ""},
        CommandCase{"LeadingZeros", {"-k", "007", "L"}, K::Rotate, {"L", 7, false, 30}, ""},
        CommandCase{"EndOfOptions", {"-z", "--", "-log"}, K::Rotate, {"-log", 14, true, 30}, ""},
        CommandCase{"DashIsALog", {"-"}, K::Rotate, {"-", 14, false, 30}, ""},
        CommandCase{"LastValueCounts", {"-k", "2", "-k", "5", "L"}, K::Rotate, {"L", 5, false, 30}, ""},
        CommandCase{"Help", {"--help"}, K::Help, {}, ""},
        CommandCase{"Version", {"--version"}, K::Version, {}, ""},
        CommandCase{"Nothing", {}, K::Usage, {}, ""},
        CommandCase{"NoLog", {"-z"}, K::Usage, {}, "no LOG"},
        CommandCase{"TwoLogs", {"A", "B"}, K::Usage, {}, "one LOG only: B"},
        CommandCase{"OptionAfterLog", {"L", "-z"}, K::Usage, {}, "one LOG only: -z"},
        CommandCase{"EmptyLog", {""}, K::Usage, {}, "LOG is empty"},
        CommandCase{"UnknownOption", {"-x", "L"}, K::Usage, {}, "no option -x"},
        CommandCase{"HelpBesideALog", {"--help", "L"}, K::Usage, {}, "no option --"},
        CommandCase{"KeepMissing", {"-k"}, K::Usage, {}, "-k needs a value"},
        CommandCase{"KeepZero", {"-k", "0", "L"}, K::Usage, {}, "-k takes a count of logs from 1: 0"},
        CommandCase{"KeepZeros", {"-k", "00", "L"}, K::Usage, {}, "-k takes a count of logs from 1: 00"},
        CommandCase{"KeepNotANumber", {"-k", "2x", "L"}, K::Usage, {}, "-k takes a count of logs from 1: 2x"},
        CommandCase{"KeepNegative", {"-k", "-1", "L"}, K::Usage, {}, "-k takes a count of logs from 1: -1"},
        CommandCase{"KeepTooLong", {"-k", "1234567890", "L"}, K::Usage, {}, "-k takes a count of logs from 1: 1234567890"},
        CommandCase{"WaitNotANumber", {"-w", "1.5", "L"}, K::Usage, {}, "-w takes a number of seconds: 1.5"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace veldra::rotatelog
