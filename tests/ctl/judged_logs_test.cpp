// veldractl on the logs that only a hand can write: a log rotated under a
// night, a log cut short or replaced while it is read, a log on standard
// input; and the bytes a picture and a terminal get.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "coordination/event_log.h"
#include "ctl/ctl_support.h"
#include "ctl/outputs/commands.h"
#include "ctl/outputs/cp437.h"
#include "ctl/outputs/svg.h"
#include "host/forwarding_host.h"

namespace veldra::ctl {
namespace {

using testing::atDecember23;
using testing::cellsOf;
using testing::entry;
using testing::lookAt;
using veldra::testing::FakeHost;

// Runs the report, check and status commands on a fake machine whose logs are put together line by
// line, and compares exit status, output and error text with exact expectations. Wrappers collect
// what a command prints into one Ran; a builder lays out the current log with or without the
// rotated one, and a forwarding host changes the log between two reads. The remaining tests look
// at the SVG picture's escaping and row order and at the code page 437 characters. The tests share
// nothing but constant strings, and this one has to stay above those built from it.
const std::string D23 = "12-23-2026";

// The status starts at -1, so a Ran that no command filled matches neither the 0 nor the 1 the
// tests expect.
struct Ran {
  int status = -1;
  std::string out, err;
};

// The sinks append, so output that arrives in several pieces is still compared as one string.
Ran report(FakeHost& h, ReportOptions options) {
  Ran r;
  r.status = reportCommand(h, h, options, Style{}, [&](std::string_view t) { r.out += t; },
                           [&](std::string_view t) { r.err += t; });
  return r;
}

// The flag and the count become single bytes in cellsOf, so 255 is the highest value that gets
// through unchanged. The command has only one sink here, so err stays empty.
Ran check(FakeHost& h, const LookOptions& o, int flag = 0, int count = 0) {
  const CellsView cells = cellsOf(flag, count);
  Ran r;
  r.status = checkCommand(h, h, o, &cells, [&](std::string_view t) { r.out += t; });
  return r;
}

// Unlike check, this hands the cells over by reference and keeps the error text apart from the
// output.
Ran status(FakeHost& h, const LookOptions& o, int flag = 0, int count = 0) {
  const CellsView cells = cellsOf(flag, count);
  Ran r;
  r.status = statusCommand(h, h, o, cells, Style{}, [&](std::string_view t) { r.out += t; },
                           [&](std::string_view t) { r.err += t; });
  return r;
}

// A night of two nodes at 22:00, cut where logrotate moved the log away:
// the first part ends with the event running, the second holds the end.
const std::string kBefore = entry(D23, "22:00:00", "Node 1", logged::nodeDown) +
                            entry(D23, "22:00:00", "Node 1", logged::waitingForSecondaryNodes) +
                            entry(D23, "22:00:02", "Node 2", logged::nodeDown) +
                            entry(D23, "22:00:02", "Node 2", logged::waitingForStartUp) +
                            entry(D23, "22:00:04", "Node 1", logged::eventStarted);
// The event starts at 22:00:04 in the first part and ends here at 22:14:04. Its length of 840 s
// therefore comes out only when both parts are read together.
const std::string kAfter = entry(D23, "22:00:05", "Node 2", logged::waitingForCompletion) +
                           entry(D23, "22:14:04", "Node 1", logged::eventEnded) +
                           entry(D23, "22:14:05", "Node 2", logged::completionDetected);
// A complete night of the day before. It stands ahead of the cut night in the rotated log, so a
// report that copied too much from there would show it.
const std::string kEarlierNight = entry("12-22-2026", "22:00:00", "Node 1", logged::nodeDown) +
                                  entry("12-22-2026", "22:00:01", "Node 1", logged::eventStarted) +
                                  entry("12-22-2026", "22:05:01", "Node 1", logged::eventEnded);

// A null `earlier` means that there is no rotated log at all, which is not the same as an empty
// one. The clock stands on 12-23-2026 at the given hour and minute.
FakeHost rotated(const std::string& current, const std::string* earlier, int hour, int minute) {
  FakeHost h;
  atDecember23(h, hour, minute);
  h.addDirectory("bbs");
  h.addFile("bbs/TAVRIKON.LOG", current);
  if (earlier) h.addFile("bbs/TAVRIKON.LOG.1", *earlier);
  return h;
}

// Follows one cut night through all three commands, first at 22:30 while its event runs and then
// at 23:00 when it is over.
TEST(RotatedLog, ANightBegunInTheLogBesideIsReadFromIt) {
  const std::string earlier = kEarlierNight + kBefore;
  // During the event: the start is in TAVRIKON.LOG.1.
  FakeHost during = rotated(entry(D23, "22:00:05", "Node 2", logged::waitingForCompletion), &earlier, 22, 30);
  // The current log holds a single line, of Node 2 at 22:00:05. The second node and the start at
  // 22:00:04 can only come from the rotated log.
  Ran r = check(during, lookAt("bbs"), 255, 2);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("VELDRA OK - night of 12-23-2026: event running, 2 nodes, since 22:00:04 |")) << r.out;
  r = status(during, lookAt("bbs"), 255, 2);
  EXPECT_EQ(r.out.find("RESET"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Node 1  main event running"), std::string::npos) << r.out;
  // After it: completed, and the report of the current log holds only its own night, whole.
  FakeHost after = rotated(kAfter, &earlier, 23, 0);
  // From 22:00:04 to 22:14:04 is 840 s, shown as 14 min. The cells are back at their defaults of 0
  // and 0.
  r = check(after, lookAt("bbs"));
  EXPECT_TRUE(r.out.starts_with("VELDRA OK - night of 12-23-2026: completed, 2 nodes, event 14 min |")) << r.out;
  ReportOptions o;
  o.log = LogChoice("bbs");
  o.json = true;
  r = report(after, o);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["log"], "bbs/TAVRIKON.LOG");
  // The rotated log also holds the night of 12-22. It is consulted for the missing start only, so
  // its own nights must not be listed.
  ASSERT_EQ(doc["nights"].size(), 1u) << r.out;
  EXPECT_EQ(doc["nights"][0]["state"], "completed");
  EXPECT_EQ(doc["nights"][0]["event_seconds"], 840);
  // Once the start has been found next door, the night counts as whole and loses the mark.
  EXPECT_EQ(doc["nights"][0]["begun_earlier"], false);
  // The rotated log itself, named as a file: its nights, the last as far as it got.
  o.log = LogChoice("bbs/TAVRIKON.LOG.1");
  // Named as a file, the rotated log is read by itself. Its last night stays at \"event running\"
  // although it is 23:00 and the current log has the end.
  o.json = false;
  r = report(after, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Night of 12-22-2026 22:00:00 to 22:05:01: completed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Night of 12-23-2026 22:00:00 to 22:00:04: event running"), std::string::npos) << r.out;
  // Every night, read twice: the same.
  ReportOptions all;
  // A limit of 0 asks for every night, and 100 is more than these logs hold. Both must print the
  // same text, whichever way the nights are gathered.
  all.log = LogChoice("bbs");
  all.nights = 0;
  ReportOptions held = all;
  held.nights = 100;
  EXPECT_EQ(report(after, all).out, report(after, held).out);
}

// With nothing to supply the start, the lone line still makes a running night and not an alarm:
// check returns 0 and says where the start is missing.
TEST(RotatedLog, WithoutTheLogBesideTheNightIsBegunInAnEarlierLog) {
  FakeHost h = rotated(entry(D23, "22:00:05", "Node 2", logged::waitingForCompletion), nullptr, 22, 30);
  Ran r = check(h, lookAt("bbs"), 255, 1);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("begun in an earlier log: its start is not in bbs/TAVRIKON.LOG"), std::string::npos) << r.out;
  r = status(h, lookAt("bbs"), 255, 1);
  EXPECT_EQ(r.out.find("RESET"), std::string::npos) << r.out;
  ReportOptions o;
  o.log = LogChoice("bbs");
  o.json = true;
  r = report(h, o);
  // The parser throws on empty or broken text, so a report that failed also fails the test here.
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["nights"][0]["begun_earlier"], true);
  EXPECT_EQ(doc["nights"][0]["anomalies"].size(), 0u) << r.out;  // no "has no node-down line"
  // The line opens a night of its own although no node-down line came before it, so it is not
  // counted as stray.
  EXPECT_EQ(doc["stray_lines"], 0);
}

// A directory stands for the TAVRIKON.LOG inside it, while a path that does not exist is reported
// just as it was typed. The night ended at 22:05:01 the day before, almost 25 hours before the
// clock's 23:00, and is still OK.
TEST(RotatedLog, TheLogAsTypedFromADirectoryAFileOrStandardInput) {
  FakeHost h = rotated(kEarlierNight, nullptr, 23, 0);
  struct Case {
    const char* name;
    LogChoice log;
    std::string line;
  };
  // Standard input travels as text already read: the choice carries a shared pointer to the bytes,
  // so copying it into a case or into the options does not copy the log.
  LogChoice stdinLog("-");
  stdinLog.standardInput = std::make_shared<const std::string>(kEarlierNight);
  const Case cases[] = {
      {"a directory", LogChoice("bbs"), "VELDRA OK - night of 12-22-2026: completed"},
      {"a file", LogChoice("bbs/TAVRIKON.LOG"), "VELDRA OK - night of 12-22-2026: completed"},
      {"standard input", stdinLog, "VELDRA OK - night of 12-22-2026: completed"},
      {"nothing there, shown as typed", LogChoice("/nope"), "VELDRA UNKNOWN - no event log /nope\n"},
  };
  h.addDirectory("empty");
  for (const Case& c : cases) {
    LookOptions o;
    o.log = c.log;
    EXPECT_TRUE(check(h, o).out.starts_with(c.line)) << c.name << ": " << check(h, o).out;
  }
  // The directory exists, so the message names the file that was looked for in it.
  EXPECT_EQ(check(h, lookAt("empty")).out, "VELDRA UNKNOWN - no event log empty/TAVRIKON.LOG\n");
}

// A log cut short (copytruncate) or replaced (rotated) while it is read:
// a failure with a status, and no document, no picture, no half of one.
// Once `renamedTo` is set, the log's name opens that file: what was open
// stays open on the old one, as a rename leaves it.
class ChangingHost : public veldra::testing::ForwardingHost {
 public:
  // Only a reference is kept, so the fake has to outlive this host.
  explicit ChangingHost(FakeHost& fake) : ForwardingHost(fake), fake_(fake) {}
  std::function<void(FakeHost&)> afterRead;
  // Reads are counted across all handles, beginning at 1. A changeAt of 0 therefore never triggers
  // a change.
  int reads = 0, changeAt = 0;
  std::string renamedTo;
  // The bytes are fetched before the hook runs, so the read that triggers the change still returns
  // the old content and only later reads can meet the new state. The hook is tested first because
  // calling an empty std::function throws.
  ErrorOr<std::size_t> read(int handle, char* buffer, std::size_t size) override {
    ErrorOr<std::size_t> t = ForwardingHost::read(handle, buffer, size);
    if (++reads == changeAt && afterRead) afterRead(fake_);
    return t;
  }
  // Only this exact spelling of the name is redirected. Handles opened earlier are not touched.
  ErrorOr<int> openInput(std::string_view name) override {
    if (!renamedTo.empty() && name == "bbs/TAVRIKON.LOG") return ForwardingHost::openInput(renamedTo);
    return ForwardingHost::openInput(name);
  }

 private:
  FakeHost& fake_;
};

// Changes the log at a chosen read and expects the same outcome each time: status 1, nothing on
// the output, one error line and no picture file.
TEST(ChangedLog, ACutLogIsAFailureNeverHalfADocument) {
  std::string log;
  for (int d = 1; d <= 28; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "11-%02d-2026", d);
    for (int k = 0; k < 60; ++k) log += entry(date, "22:00:00", "Node 1", logged::nodeDown) +
                                        entry(date, "22:00:01", "Node 1", logged::eventStarted) +
                                        entry(date, "22:05:01", "Node 1", logged::eventEnded);
  }
  // The change has to fall between reads. A log of more than three times 64 KiB leaves plenty to
  // read after the second one, so a cut there cannot go by unnoticed as a normal end.
  ASSERT_GT(log.size(), 3u * 64 * 1024);
  struct Case {
    const char* name;
    int changeAt;  // the read after which the log is cut
    std::size_t nights;
    bool json;
    bool svg;
    std::string error;
    bool replaced = false;  // by a longer log of other nights, rather than cut
    int copies = 1;         // of the log one after the other: four make one read in blocks
  };
  // One more entry in front shifts every byte that follows and changes the first line. With one
  // copy the replacement is longer than the log, so a check for shrinking would not notice it;
  // with four copies it is the shorter one, and \"replaced\" is expected all the same.
  const std::string replacement = entry("12-01-2026", "22:00:00", "Node 2", logged::nodeDown) + log;
  const Case cases[] = {
      {"replaced by a longer log during the first pass", 2, 0, true, false,
       "the log was replaced while it was read (rotated?)", true},
      {"replaced by a longer log during the second pass", 8, 0, false, false,
       "the log was replaced while it was read (rotated?)", true},
      {"cut during the first pass, every night as JSON", 2, 0, true, false,
       "the log was cut short while it was read (copytruncate?)"},
      {"cut during the second pass, every night as JSON", 8, 0, true, false,
       "the log was cut short while it was read (copytruncate?)"},
      {"cut, with a picture", 2, 0, false, true, "the log was cut short while it was read (copytruncate?)"},
      {"cut, the newest ten", 2, 10, false, false, "the log was cut short while it was read (copytruncate?)"},
      {"cut while it is read in blocks", 5, 10, true, false, "the log was cut short while it was read (copytruncate?)",
       false, 4},
      {"replaced while it is read in blocks", 5, 10, false, false, "the log was replaced while it was read (rotated?)",
       true, 4},
  };
  for (const Case& c : cases) {
    // The hook alters the files, so each case needs a fresh machine.
    FakeHost fake;
    atDecember23(fake, 23, 0);
    fake.addDirectory("bbs");
    std::string bytes;
    for (int i = 0; i < c.copies; ++i) bytes += log;
    fake.addFile("bbs/TAVRIKON.LOG", bytes);
    ChangingHost h(fake);
    h.changeAt = c.changeAt;
    h.afterRead = [&](FakeHost& host) {
      if (!c.replaced) {
        // The file was added as \"bbs/\", but the fake's map is addressed in capitals. The name
        // keeps leading to the same file, now 100 bytes long, which makes this a cut and not a
        // replacement.
        host.files["BBS/TAVRIKON.LOG"].resize(100);
        return;
      }
      // The old file keeps all its bytes. Only opening the name again leads to the new log.
      host.addFile("bbs/NEWLOG", replacement);
      h.renamedTo = "bbs/NEWLOG";
    };
    ReportOptions o;
    o.log = LogChoice("bbs");
    o.nights = c.nights;
    o.json = c.json;
    // The process id keeps test runs going on at the same time from seeing each other's file.
    const std::string picture = ::testing::TempDir() + "veldractl-changed-" + std::to_string(::getpid()) + ".svg";
    if (c.svg) o.svgFile = picture;
    Ran r;
    // This sink creates the file as soon as it is called, so a file found afterwards means that a
    // picture was handed over in spite of the failure.
    o.picture = testing::pictureToFile;
    r.status = reportCommand(h, h, o, Style{}, [&](std::string_view t) { r.out += t; }, [&](std::string_view t) { r.err += t; });
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out.substr(0, 200);
    // This holds for changes in the second pass too, so nothing may be printed until the reading
    // has ended well.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "veldractl: bbs/TAVRIKON.LOG: " + c.error + "; read it again\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(picture)) << c.name;
  }
}

// A read that fails is the failure, never the log's end: line by line and
// in blocks alike.
TEST(ChangedLog, AFailedReadIsAFailure) {
  std::string log;
  for (int k = 0; k < 8000; ++k) log += entry(D23, "22:00:00", "Node 1", logged::nodeDown);
  // The first size fits into one read of 64 KiB. The whole log does not: an entry has 31 bytes
  // besides its message, so 8000 of them come to at least 248,000.
  for (const std::size_t size : {std::size_t{10000}, log.size()}) {
    FakeHost h;
    atDecember23(h, 23, 0);
    h.addDirectory("bbs");
    h.addFile("bbs/TAVRIKON.LOG", log.substr(0, size));
    // The file exists and opens; only reading it fails. That sets this error apart from a missing
    // log.
    h.failOn(veldra::testing::Op::Read, FileError::PathFileAccess);
    ReportOptions o;
    o.log = LogChoice("bbs");
    const Ran r = report(h, o);
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.out, "") << size;
    EXPECT_EQ(r.err, "veldractl: bbs/TAVRIKON.LOG: Path/File access error\n") << size;
  }
}

// Every byte of the upper half as a PC shows it (code page 437), checked
// against the code page's own table, byte by byte: E6h is U+00B5 MICRO SIGN.
TEST(Cp437, TheUpperHalfIsCodePage437) {
  // One character for each byte from 80h to FFh, in that order. They take two or three bytes each
  // in UTF-8, so the byte value cannot serve as an index into the string.
  const std::string upper = "\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0";
  std::size_t at = 0;
  for (int b = 0x80; b < 0x100; ++b) {
    std::size_t length = 1;
    // Plain char may be signed, and a lead byte would then be negative and fail every comparison
    // below.
    const auto lead = static_cast<unsigned char>(upper[at]);
    // The highest range is tested first, since a lead byte of F0h or more would also pass the
    // lower tests. A lead byte of C3h gives 2 and one of E2h gives 3.
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    EXPECT_EQ(cp437Char(static_cast<unsigned char>(b)), upper.substr(at, length)) << std::hex << b;
    // The position moves by whole characters; one wrong length would put all later comparisons out
    // of step.
    at += length;
  }
  EXPECT_EQ(cp437Char(0xe6), "\u00b5");
}

// Escaping is tried on the function alone and then on the two texts that reach the picture from
// outside, a node's label and the log's path.
TEST(Svg, MarkupCharactersAreEscaped) {
  EXPECT_EQ(xmlText("Node A&B <1> \"q\" 'a'"), "Node A&amp;B &lt;1&gt; &quot;q&quot; &apos;a&apos;");
  FakeHost h;
  atDecember23(h, 22, 30);
  h.addDirectory("bbs & co");
  h.addFile("bbs & co/TAVRIKON.LOG", entry(D23, "22:00:00", "Node R&D", logged::nodeDown));
  ReportOptions o;
  o.log = LogChoice("bbs & co");
  // A dash as the file name sends the picture to the output, where the wrapper collects it.
  o.svgFile = "-";
  const std::string svg = report(h, o).out;
  EXPECT_NE(svg.find(">Node R&amp;D</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("VELDRA event nights, bbs &amp; co/TAVRIKON.LOG"), std::string::npos);
  // Every & begins an entity.
  for (std::size_t at = svg.find('&'); at != std::string::npos; at = svg.find('&', at + 1))
    EXPECT_TRUE(svg.compare(at, 5, "&amp;") == 0 || svg.compare(at, 4, "&lt;") == 0 || svg.compare(at, 4, "&gt;") == 0 ||
                svg.compare(at, 6, "&quot;") == 0 || svg.compare(at, 6, "&apos;") == 0)
        << svg.substr(at, 10);
}

// The picture's rows in the numeric order of their labels, then the missing node's row.
TEST(Svg, RowsInNumericOrderAndTheMissingNode) {
  // Node 9 goes down on 12-22 but not on 12-23, so the second night knows it only from the first.
  std::string log;
  for (const char* date : {"12-22-2026", "12-23-2026"}) {
    log += entry(date, "22:00:00", "Node 1", logged::nodeDown);
    for (const char* n : {"Node 10", "Node 2", "Node 9", "Node x"})
      if (std::string(date) == "12-22-2026" || std::string(n) != "Node 9") log += entry(date, "22:00:01", n, logged::nodeDown);
    log += entry(date, "22:00:05", "Node 1", logged::eventStarted) + entry(date, "22:01:05", "Node 1", logged::eventEnded);
  }
  FakeHost h = rotated(log, nullptr, 23, 1);
  ReportOptions o;
  o.log = LogChoice("bbs");
  o.svgFile = "-";
  const std::string svg = report(h, o).out;
  // The searches begin at the first night's group, so that the same labels further up in the
  // picture do not count.
  const std::size_t night = svg.find("<g class=\"night\"");
  // Text order would put Node 10 before Node 2. A label without a number follows the numbered
  // ones, and the missing Node 9 comes last in spite of its number.
  std::vector<std::size_t> rows;
  for (const char* label : {">Node 1 (main)<", ">Node 2<", ">Node 10<", ">Node x<", ">Node 9<"}) rows.push_back(svg.find(label, night));
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1], rows[i]) << i;
  EXPECT_NE(svg.find("never came down (last seen 12-22-2026 22:00:01)", night), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"legend\">"), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"overview\">"), std::string::npos);
}

}  // namespace
}  // namespace veldra::ctl

namespace veldra::ctl {
namespace {

// status and report list the nodes as the picture does: by their numbers.
TEST(NodeOrder, StatusAndReportListTheNodesByTheirNumbers) {
  // Node 10 goes down before Node 2, so neither the order of the lines nor that of the text gives
  // the expected list.
  const std::string log = entry(D23, "22:00:00", "Node 1", logged::nodeDown) +
                          entry(D23, "22:00:01", "Node 10", logged::nodeDown) +
                          entry(D23, "22:00:02", "Node 2", logged::nodeDown) +
                          entry(D23, "22:00:03", "Node 1", logged::eventStarted) +
                          entry(D23, "22:05:03", "Node 1", logged::eventEnded);
  FakeHost h = rotated(log, nullptr, 23, 0);
  ReportOptions o;
  o.log = LogChoice("bbs");
  for (const std::string& out : {report(h, o).out, status(h, lookAt("bbs")).out}) {
    // The blank after the number keeps the search for Node 1 from stopping at Node 10.
    const std::size_t one = out.find("  Node 1 "), two = out.find("  Node 2 "), ten = out.find("  Node 10 ");
    EXPECT_LT(one, two) << out;
    EXPECT_LT(two, ten) << out;
    // A failed search returns npos, the largest value, which would satisfy the comparison above.
    // With this check, all three labels are known to be there.
    EXPECT_NE(ten, std::string::npos) << out;
  }
}

}  // namespace
}  // namespace veldra::ctl
