/*
 * Runs scheduleCommand on a copy of the machine before a CHANGE run and holds its words against
 * what that run left behind. taken sorts the run's writes by colour and picks out its stop report,
 * and line113 cuts the new item from the board file. The exit status then picks the checks: 1 to
 * 15 is a run that wrote item 113, 16 a refusal, 255 a stop.
 */
#include "ctl/schedule_agreement.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/status_line.h"
#include "ctl/outputs/commands.h"
#include "ctl/outputs/cp437.h"

namespace veldra::testing {

namespace {

// CHANGE's status lines without colours or time stamps, and its stop report.
struct ChangeRun {
  std::vector<std::string> green, blue;
  std::string report;
};

ChangeRun taken(const FakeHost& h) {
  ChangeRun run;
  for (const std::string& w : h.writes) {
    // A write that begins with CR LF is the stop report; the line ends around it are cut off, four
    // bytes in all. The last such write wins.
    if (w.rfind("\r\n", 0) == 0) {
      run.report = w.substr(2, w.size() - 4);
      continue;
    }
    const std::optional<StatusLine> line = readStatusLine(w);
    if (!line || line->parts.size() != 1) continue;
    const auto& [colour, text] = line->parts[0];
    if (colour == "green") run.green.push_back(text);
    if (colour == "blue") run.blue.push_back(text);
  }
  return run;
}

std::string line113(const std::string& board) {
  std::size_t at = 0;
  for (int k = 1; k < 113; ++k) at = board.find("\r\n", at) + 2;
  return board.substr(at, board.find("\r\n", at) - at);
}

}  // namespace

void expectScheduleAgrees(const FakeHost& before, const FakeHost& after, int exit, const std::string& directory,
                          const std::string& name) {
  // The run gets a copy, so before stays as it was for the comparisons below.
  FakeHost h = before;
  std::string out, err;
  const int status = ctl::scheduleCommand(
      h, directory, std::nullopt, ctl::Style{}, [&](std::string_view t) { out += t; },
      [&](std::string_view t) { err += t; });
  const ChangeRun change = taken(after);
  SCOPED_TRACE(name + "\nschedule said:\n" + out + err);
  EXPECT_EQ(h.files, before.files) << "schedule wrote a file";
  EXPECT_EQ(h.cells[0], before.cells[0]);
  EXPECT_EQ(h.cells[1], before.cells[1]);
  // schedule shows DOS text as CP437 characters, control bytes too.
  for (const std::string& g : change.green)
    EXPECT_NE(out.find(ctl::toUtf8(g) + "  (event "), std::string::npos) << g;
  if (exit >= 1 && exit <= 15) {
    EXPECT_EQ(change.green.size(), 2u) << "CHANGE showed no current and next event";
    EXPECT_EQ(status, 0);
    const std::string board = after.file(directory + "/PCBOARD.DAT");
    EXPECT_NE(out.find("CHANGE would write " + ctl::toUtf8(line113(board)) + " into item 113"), std::string::npos);
    EXPECT_TRUE(out.ends_with("end with status " + std::to_string(exit) + ".\n"));
  } else if (exit == 16) {
    EXPECT_EQ(status, 1);
    // back() needs an entry, and the last blue line is the refusal that schedule must repeat.
    ASSERT_FALSE(change.blue.empty());
    EXPECT_NE(out.find("CHANGE would refuse: " + change.blue.back() + "\n"), std::string::npos);
    EXPECT_EQ(out.find("CHANGE would write"), std::string::npos);
  } else {
    EXPECT_EQ(exit, 255);
    // A file CHANGE cannot take in is its refusal; a file it cannot read, a read error.
    if (change.report.starts_with("Input past end of file")) {
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find("CHANGE would stop: " + change.report + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err, "veldractl: " + change.report + "\n");
    }
  }
}

}  // namespace veldra::testing
