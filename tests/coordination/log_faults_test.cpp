// Every call the log operation makes, failed in turn: the run stops with
// STOP, and the log and the node count agree, whatever failed.
#include <gtest/gtest.h>

#include "run/run.h"
#include "common/board_file.h"
#include "host/fake_host.h"

namespace veldra {
namespace {

using testing::FakeHost;
using testing::Op;

// These words appear only in the failure messages of the first test. With no default case a
// compiler can warn when an Op is left out of the switch; a value outside the enumeration ends at
// "?".
const char* opName(Op op) {
  switch (op) {
    case Op::OpenInput: return "open input";
    case Op::OpenExclusive: return "exclusive open";
    case Op::Read: return "read";
    case Op::Write: return "write";
    case Op::Seek: return "seek";
    case Op::Size: return "size";
    case Op::Truncate: return "truncate";
    case Op::Sync: return "sync";
    case Op::Publish: return "publish";
    case Op::Close: return "close";
    case Op::OpenReplacement: return "open replacement";
    case Op::CommitReplacement: return "rename";
  }
  return "?";
}

const std::string kOldLog = "03-14-1991 23:00:00 Node 2 - Event Ended\r\n";
// What a LOG run must append after prepare(): the time 23:10:05 comes from the clock set there and
// Node 3 from the board file, so the two have to be changed together.
const std::string kLine = "03-15-1991 23:10:05 Node 3 - Node Down Counter Updated\r\n";

// cells[1] is the node count. It starts at 4, so a run that logs its line must leave it at 5.
void prepare(FakeHost& h) {
  h.setTime(5, 23, 10, 5);
  h.addFile("PCBOARD.DAT", testing::boardOfNode("3"));
  h.addFile("TAVRIKON.LOG", kOldLog);
  h.cells[1] = 4;
}

TEST(LogFaults, EachCallOfTheLogOperationFailingInTurn) {
  // A clean run names the calls; those from the exclusive open on are the
  // log operation's.
  FakeHost clean;
  prepare(clean);
  ASSERT_EQ(runVeldra(clean, "LOG ."), 0);
  ASSERT_EQ(clean.file("TAVRIKON.LOG"), kOldLog + kLine);
  const auto first = std::find(clean.calls.begin(), clean.calls.end(), Op::OpenExclusive);
  ASSERT_NE(first, clean.calls.end());

  int injected = 0;
  for (auto at = first; at != clean.calls.end(); ++at) {
    // failOn() is given the number of the call within the whole run, so the count starts at the
    // first call, not at the exclusive open. If one Read came before that open, the first Read
    // after it is number 2.
    const int nth = static_cast<int>(std::count(clean.calls.begin(), at + 1, *at));
    for (FileError error : {FileError::PathFileAccess, FileError::DiskFull}) {
      // A new host for each fault, so that neither the fault nor a half-done run carries over into
      // the next.
      FakeHost h;
      prepare(h);
      h.failOn(*at, error, nth);
      const std::string what = std::string(opName(*at)) + " #" + std::to_string(nth) + " failing with " +
                               std::to_string(static_cast<int>(error));
      EXPECT_EQ(runVeldra(h, "LOG ."), 255) << what;
      EXPECT_NE(h.out.find("\r\nSTOP -- event log ./TAVRIKON.LOG\r\n"), std::string::npos) << what;
      EXPECT_EQ(h.out.find("Ended"), std::string::npos) << what << ": the fatal stop writes no end line";
      const std::string log = h.file("TAVRIKON.LOG");
      // Either outcome is allowed, as a call may fail before or after the line is in place. A part
      // of the line, or a damaged old line, is not.
      EXPECT_TRUE(log == kOldLog || log == kOldLog + kLine) << what << ": the log holds " << log;
      EXPECT_EQ(h.cells[1], log == kOldLog ? 4 : 5) << what << ": the count goes with the line";
      ++injected;
    }
  }
  // Keeps the loop from passing without testing anything: with two errors for each call, 10 means
  // that at least five calls were failed.
  EXPECT_GE(injected, 10) << "exclusive open, size, seek, read, write and close";
}

// The fault lies in the cells, not in the log: the count stays 4, so the log must be back to the
// old line alone.
TEST(LogFaults, ACountThatCannotBeRaisedTakesItsLineBack) {
  FakeHost h;
  prepare(h);
  h.cellsFailure = "Input/output error";
  EXPECT_EQ(runVeldra(h, "LOG ."), 255);
  EXPECT_NE(h.out.find("\r\nCoordination cells /dev/shm/veldra-cells: Input/output error\r\n"), std::string::npos)
      << h.out;
  EXPECT_EQ(h.file("TAVRIKON.LOG"), kOldLog);
  EXPECT_EQ(h.cells[1], 4);
}

TEST(LogFaults, ALineWrittenOverACtrlZIsTakenBackToTheCtrlZsPlace) {
  FakeHost h;
  prepare(h);
  h.addFile("TAVRIKON.LOG", kOldLog + "\x1a");
  h.failOn(Op::Publish, FileError::PathFileAccess);
  EXPECT_EQ(runVeldra(h, "LOG ."), 255);
  // The expected log ends without the Ctrl-Z: taking the line back cuts the file at the place
  // where the Ctrl-Z stood and does not restore it.
  EXPECT_EQ(h.file("TAVRIKON.LOG"), kOldLog);
  EXPECT_EQ(h.cells[1], 4);
}

TEST(LogFaults, ARefusedLockIsRetriedNotFatal) {
  FakeHost h;
  prepare(h);
  for (int i = 1; i <= 3; ++i) h.failOn(Op::OpenExclusive, FileError::PermissionDenied, 1);
  EXPECT_EQ(runVeldra(h, "LOG ."), 0);
  // Permission denied on the exclusive open means another try, where the first test's errors on
  // the same call are fatal. Three refusals cost three sleeps, 3 ms in all, and the next open
  // succeeds.
  EXPECT_EQ(h.sleeps, 3);
  EXPECT_EQ(h.sleptMs, 3);
  EXPECT_EQ(h.file("TAVRIKON.LOG"), kOldLog + kLine);
  EXPECT_EQ(h.cells[1], 5);
}

}  // namespace
}  // namespace veldra
