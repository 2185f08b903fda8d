// A whole run from an arbitrary command tail on the in-memory host. Every
// run ends, and through one of its three ways out: the end sequence (the
// end line, then the reset text, status 0, 4, 1 to 15 or 16) or the fatal
// stop (a line end and the report, status 255, no end line). The event log
// only ever gains whole, stamped lines, and only the rotation rewrites
// PCBOARD.DAT.
//
// Input: five bytes of world, then the command tail up to the first NUL,
// then the bytes typed at the terminal.
//   [0] event flag cell       [1] node count cell
//   [2] weekday (low 3 bits, mod 7) and hour (high 5 bits, mod 24)
//   [3] world: 1 no PCBOARD.DAT in the current directory, 2 an event log
//       already there, 4 the log held by another program, 8 ... released
//       after a few retries, 16 no terminal, 32/64 Ctrl state
//   [4] the other nodes: low 4 bits the sleep at which they act (0 never),
//       16 they raise the flag, 32 they count eight nodes down, 64 they
//       clear the flag again twice as late
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "console/console.h"
#include "run/run.h"
#include "common/board_file.h"
#include "host/fake_host.h"
#include "fuzz_support.h"
#include "host/file_error.h"
#include "console/routines.h"

namespace {

using namespace veldra;
using testing::FakeHost;
using fuzz::endsWith;
using fuzz::startsWith;

// After this many sleeps the other nodes give up and clear both cells, so
// that a wait for the event's completion ends too.
constexpr int kGiveUpAfterSleeps = 300;
// More sleeps than any run can take: five thousand log retries, a full
// wait of sixty minutes for the nodes, and one for the operator with its
// key watch of twenty sleeps a poll.
constexpr int kMostSleeps = 5000 + 1800 + 1800 * 20 + 1000;

std::string boardFile() { return testing::boardFile(198, {{91, "3"}, {113, "01:00"}}); }

constexpr std::string_view kSchedule = "\"01:00\",\"1234567\"\r\n\"04:30\",\"246\"\r\n\"04:30\",\"35\"\r\n";
constexpr std::string_view kOldLog = "03-14-1991 23:59:58 Node 3 - Event Ended\r\n";

// What the fatal stop's report may begin with.
bool knownReport(std::string_view report) {
  for (FileError e : {FileError::FileNotFound, FileError::DiskFull, FileError::InputPastEnd, FileError::TooManyFiles,
                      FileError::PermissionDenied, FileError::AdvancedFeatureUnavailable, FileError::PathFileAccess,
                      FileError::PathNotFound})
    if (startsWith(report, std::string(fileErrorText(e)) + " -- ")) return true;
  return report == "Overflow" || report == "Type mismatch" || startsWith(report, "STOP -- event log ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t world = data[3], others = data[4];
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::size_t nul = rest.find('\0');
  const std::string tail = rest.substr(0, nul);
  const std::string keys = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

  FakeHost host;
  host.cells[0] = data[0];
  host.cells[1] = data[1];
  host.setTime(data[2] % 8 % 7, data[2] / 8 % 24, 59, 58);
  const std::string board = boardFile();
  if (!(world & 1)) host.addFile("PCBOARD.DAT", board);
  host.addDirectory("PCB");
  host.addDirectory("LOGS");
  host.addFile("PCB/PCBOARD.DAT", board);
  host.addFile("PCB/TAVRIKON.DAT", std::string(kSchedule));
  if (world & 2) {
    host.addFile("TAVRIKON.LOG", std::string(kOldLog));
    host.addFile("LOGS/TAVRIKON.LOG", std::string(kOldLog));
  }
  if (world & 4) {
    host.locked.insert("TAVRIKON.LOG");
    host.locked.insert("LOGS/TAVRIKON.LOG");
  }
  host.hasTerminal = !(world & 16);
  host.ctrlState = (world >> 5) % 3 - 1;
  host.type(keys);
  const std::map<std::string, std::string> before = host.files;

  const int actAt = others & 15;
  host.onSleep = [&](FakeHost& h) {
    FUZZ_REQUIRE(h.sleeps < kMostSleeps);  // a run that never ends
    if ((world & 8) && h.sleeps == 3) h.locked.clear();
    if (actAt != 0 && h.sleeps == actAt) {
      if (others & 16) h.cells[0] = 255;
      if (others & 32) h.cells[1] = static_cast<std::uint8_t>(h.cells[1] + 8);
    }
    if (actAt != 0 && (others & 64) && h.sleeps == 2 * actAt) h.cells[0] = 0;
    if (h.sleeps >= kGiveUpAfterSleeps) h.cells[0] = h.cells[1] = 0;
  };

  const int rc = runVeldra(host, tail);

  FUZZ_REQUIRE((rc >= 0 && rc <= 16) || rc == 255);
  FUZZ_REQUIRE(!host.writes.empty() && host.writes.front() == kResetText);

  const std::string endLine = std::string(colour::brightYellow) + std::string(kEndText) + "\r\n";
  if (rc == 255) {
    FUZZ_REQUIRE(host.out.find(endLine) == std::string::npos);
    const std::string& last = host.writes.back();
    FUZZ_REQUIRE(startsWith(last, "\r\n") && endsWith(last, "\r\n") && last.size() > 4);
    FUZZ_REQUIRE(knownReport(std::string_view(last).substr(2, last.size() - 4)));
  } else {
    FUZZ_REQUIRE(host.writes.size() >= 2);
    FUZZ_REQUIRE(endsWith(host.writes[host.writes.size() - 2], endLine));
    FUZZ_REQUIRE(host.writes.back() == kResetText);
    FUZZ_REQUIRE(endsWith(host.out, std::string(kResetText)));
    if (host.hasTerminal) FUZZ_REQUIRE(host.transcript.back() == "T:" + std::string(kShowCursor));
  }

  // The event logs, wherever LOG put them: what was there stays, and every
  // line added is whole and stamped.
  for (const auto& [name, now] : host.files) {
    if (!endsWith(name, "TAVRIKON.LOG")) continue;
    const std::string old = before.count(name) ? before.at(name) : std::string();
    FUZZ_REQUIRE(startsWith(now, old));
    for (const fuzz::Line& line : fuzz::textLines(now)) {
      FUZZ_REQUIRE(line.ending == "\r\n");
      FUZZ_REQUIRE(fuzz::hasLogStamp(line.text));
    }
  }

  // Status 1 to 15 is the current event of a rotation that rewrote
  // PCBOARD.DAT, or 4 the maintenance that the operator chose.
  const bool rotated = host.out.find("PCBOARD.DAT Updated for Next Event") != std::string::npos;
  const bool maintenance = host.out.find("Sysop Maintenance Selected") != std::string::npos;
  if (rotated) FUZZ_REQUIRE(rc >= 1 && rc <= 15);
  if (rc >= 1 && rc <= 15) FUZZ_REQUIRE(rotated || (rc == 4 && maintenance));

  // Only the rotation rewrites PCBOARD.DAT; nothing leaves a temporary
  // file behind; nothing but the event logs is made.
  for (const auto& [name, bytes] : host.files) {
    const bool isLog = endsWith(name, "TAVRIKON.LOG");
    FUZZ_REQUIRE(before.count(name) || isLog);
    if (isLog) continue;
    if (rotated && endsWith(name, "PCBOARD.DAT")) continue;
    FUZZ_REQUIRE(bytes == before.at(name));
  }
  for (const auto& [name, bytes] : before) FUZZ_REQUIRE(host.files.count(name));
  return 0;
}
