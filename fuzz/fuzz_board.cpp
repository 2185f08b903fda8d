// The node label and the rotation over arbitrary PCBOARD.DAT and
// TAVRIKON.DAT. `PCBOARD PCB END` reads the label (item 91) and logs the end
// of the event, or stops on a short file with the cells untouched.
// `CHANGE PCB` either leaves PCBOARD.DAT as it was, or writes it back with
// at least 198 lines, every old line but line 113 kept as it was, and
// PCBoard reading the same items from it but item 113, which is now the
// next event's time.
//
// Input: one byte, then PCBOARD.DAT up to the first 1Dh byte, then
// TAVRIKON.DAT. The first byte: low 3 bits the weekday (mod 7), 8 no
// TAVRIKON.DAT at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "run/run.h"
#include "host/fake_host.h"
#include "fuzz_support.h"
#include "text/date_format.h"
#include "files/text_file.h"

namespace {

using namespace veldra;
using testing::FakeHost;
using fuzz::endsWith;
using fuzz::startsWith;

constexpr std::string_view kBoard = "PCB/PCBOARD.DAT";
constexpr std::string_view kSchedule = "PCB/TAVRIKON.DAT";

struct World {
  std::string board;
  std::string schedule;
  bool hasSchedule = true;
  int weekday = 0;
};

FakeHost hostFor(const World& w) {
  FakeHost host;
  host.setTime(w.weekday, 23, 15, 0);
  host.cells[0] = 255;
  host.cells[1] = 4;
  host.addDirectory("PCB");
  host.addFile(std::string(kBoard), w.board);
  if (w.hasSchedule) host.addFile(std::string(kSchedule), w.schedule);
  return host;
}

std::string fatalReport(const FakeHost& host) {
  const std::string& last = host.writes.back();
  FUZZ_REQUIRE(startsWith(last, "\r\n") && endsWith(last, "\r\n") && last.size() >= 4);
  return last.substr(2, last.size() - 4);
}

// The items PCBoard reads from a file: every field by the text rules.
std::vector<std::string> itemsOf(const std::string& bytes) {
  FakeHost reader;
  reader.addFile("ITEMS.DAT", bytes);
  TextFile file;
  FUZZ_REQUIRE(file.open(reader, "ITEMS.DAT", "I"));
  std::vector<std::string> items;
  while (!file.atEnd()) {
    ErrorOr<std::string> f = file.readField();
    if (!f) break;
    items.push_back(std::move(*f));
  }
  (void)file.close();
  return items;
}

// The new event time as the green line showed it.
std::string shownNextTime(const FakeHost& host) {
  const std::string marker = std::string(colour::green) + "Next Event is: ";
  for (const std::string& w : host.writes) {
    const std::size_t at = w.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t time = at + marker.size() + 9 + 4;  // weekday name and " at "
    FUZZ_REQUIRE(endsWith(w, "\r\n") && w.size() >= time + 2);
    return w.substr(time, w.size() - 2 - time);
  }
  fuzz::broken("a rotation that wrote PCBOARD.DAT showed its next event", __FILE__, __LINE__);
}

void nodeLabelRun(const World& w) {
  FakeHost host = hostFor(w);
  const int rc = runVeldra(host, "PCBOARD PCB END");
  FUZZ_REQUIRE(rc == 0 || rc == 255);
  FUZZ_REQUIRE(host.file(std::string(kBoard)) == w.board);
  if (rc == 0) {
    FUZZ_REQUIRE(host.cells[0] == 0 && host.cells[1] == 0);
    const std::string log = host.file("TAVRIKON.LOG");
    FUZZ_REQUIRE(fuzz::hasLogStamp(log) && log.substr(20, 5) == "Node ");
    FUZZ_REQUIRE(endsWith(log, " - Event Ended\r\n"));
  } else {
    // Fewer than 91 items: nothing shared was touched.
    FUZZ_REQUIRE(fatalReport(host) == "Input past end of file -- reading " + std::string(kBoard));
    FUZZ_REQUIRE(host.cells[0] == 255 && host.cells[1] == 4);
    FUZZ_REQUIRE(!host.exists("TAVRIKON.LOG"));
  }
}

void rotationRun(const World& w) {
  FakeHost host = hostFor(w);
  const int rc = runVeldra(host, "CHANGE PCB");
  FUZZ_REQUIRE((rc >= 1 && rc <= 16) || rc == 255);
  FUZZ_REQUIRE(host.cells[0] == 255 && host.cells[1] == 4);
  FUZZ_REQUIRE(host.files.size() == (w.hasSchedule ? 2u : 1u));  // no log, no temporary file left
  if (w.hasSchedule) FUZZ_REQUIRE(host.file(std::string(kSchedule)) == w.schedule);
  if (rc == 255) {
    const std::string report = fatalReport(host);
    FUZZ_REQUIRE(report == "Input past end of file -- reading " + std::string(kSchedule) ||
                 report == "Input past end of file -- reading " + std::string(kBoard));
  }

  const std::string now = host.file(std::string(kBoard));
  if (rc < 1 || rc > 15) {
    FUZZ_REQUIRE(now == w.board);
    return;
  }
  FUZZ_REQUIRE(host.out.find(std::string(kBoard) + " Updated for Next Event") != std::string::npos);
  const std::string newTime = shownNextTime(host);

  // By lines: at least 198, each old one kept but line 113, padded with
  // empty ones, every line ended.
  const std::vector<fuzz::Line> oldLines = fuzz::textLines(w.board), newLines = fuzz::textLines(now);
  FUZZ_REQUIRE(newLines.size() == std::max<std::size_t>(oldLines.size(), 198));
  FUZZ_REQUIRE(now.find('\x1a') == std::string::npos);
  for (std::size_t k = 0; k < newLines.size(); ++k) {
    FUZZ_REQUIRE(!newLines[k].ending.empty());
    if (k == 112) {
      FUZZ_REQUIRE(newLines[k].text == newTime);
    } else if (k < oldLines.size()) {
      FUZZ_REQUIRE(newLines[k].text == oldLines[k].text);
      FUZZ_REQUIRE(newLines[k].ending == oldLines[k].ending || oldLines[k].ending.empty());
    } else {
      FUZZ_REQUIRE(newLines[k].text.empty() && newLines[k].ending == "\r\n");
    }
  }

  // By items, as PCBoard reads them: the same, but the event time, which
  // the reading takes without the blanks and tabs in front of it and the
  // blanks behind it. An item after line 113 that the old file left open
  // at its end (a quote never closed) runs on into the padding lines; it
  // keeps its old text at its beginning.
  const std::vector<std::string> oldItems = itemsOf(w.board), newItems = itemsOf(now);
  const std::size_t from = std::min(newTime.find_first_not_of(" \t"), newTime.size());
  const std::size_t to = newTime.find_last_not_of(' ');
  const std::string readBack = to == std::string::npos || to < from ? "" : newTime.substr(from, to - from + 1);
  FUZZ_REQUIRE(newItems.size() >= 113 && newItems[112] == readBack);
  for (std::size_t k = 0; k < oldItems.size(); ++k) {
    if (k == 112) continue;
    FUZZ_REQUIRE(k < newItems.size());
    if (k > 112 && k + 1 == oldItems.size())
      FUZZ_REQUIRE(startsWith(newItems[k], oldItems[k]));
    else
      FUZZ_REQUIRE(newItems[k] == oldItems[k]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = rest.find('\x1d');
  World w;
  w.weekday = data[0] % 8 % 7;
  w.hasSchedule = !(data[0] & 8);
  w.board = rest.substr(0, split);
  w.schedule = split == std::string::npos ? std::string() : rest.substr(split + 1);

  nodeLabelRun(w);
  rotationRun(w);
  return 0;
}
