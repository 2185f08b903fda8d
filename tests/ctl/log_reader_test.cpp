// The log reader: whole lines only, bounded, from anywhere in the file.
#include <gtest/gtest.h>

#include <vector>

#include "ctl/reading/log_reader.h"
#include "host/fake_host.h"

namespace veldra::ctl {
namespace {

using veldra::testing::FakeHost;
using veldra::testing::Opened;

// Puts bytes into a fake file, lets the log reader walk through them and checks what it returns:
// the lines in order, where they start, which were cut and how many bytes of an unfinished last
// line remain. A helper drains the reader first and asks for the error and the remainder
// afterwards; the tests that need line starts or a failing read drive the reader themselves.
struct Read {
  std::vector<std::string> lines;  // "!" before a cut line
  std::int64_t pending = 0;
};

// The reader's end is the size of the bytes given. Only the first 20 bytes of a line are kept, so
// long lines are easy to compare, and they are copied at once because the next call fills the same
// LogLine.
Read readFrom(const std::string& bytes, std::int64_t from) {
  FakeHost h;
  h.addFile("TAVRIKON.LOG", bytes);
  const Opened o = h.openInput("TAVRIKON.LOG");
  LogReader reader(h, o.handle, from, static_cast<std::int64_t>(bytes.size()));
  Read r;
  LogLine line;
  while (reader.next(line)) r.lines.push_back((line.cut ? "!" : "") + std::string(line.bytes.substr(0, 20)));
  EXPECT_FALSE(reader.error());
  r.pending = reader.pending();
  return r;
}

TEST(LogReader, WholeLinesOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    // \"first line\" and its CR LF take 12 bytes, so 12 is the start of the second line and 3 lies
    // inside the first.
    std::int64_t from;
    std::vector<std::string> lines;
    std::int64_t pending;
  };
  const std::string big(70000, 'b');  // over one read of the reader
  const Case cases[] = {
      {"CR LF and LF line ends", "one\r\ntwo\nthree\r\n", 0, {"one", "two", "three"}, 0},
      {"a last line still being written is left", "one\r\ntwo", 0, {"one"}, 3},
      {"a bare CR stays in the line", "a\rb\r\n", 0, {"a\rb"}, 0},
      {"empty lines", "\r\n\r\nx\r\n", 0, {"", "", "x"}, 0},
      {"from inside a line: the rest of it is skipped", "first line\r\nsecond\r\n", 3, {"second"}, 0},
      {"from the start of a line: it is read", "first line\r\nsecond\r\n", 12, {"second"}, 0},
      {"an overlong line is cut, the next one is whole", big + "\r\nafter\r\n", 0, {"!" + big.substr(0, 20), "after"}, 0},
      {"a line across two reads: line 17 spans the first 64 KiB's end", [] {
         // Sixteen lines of 4002 bytes end at 64,032. The seventeenth runs to 68,034 and so
         // crosses 65,536.
         std::string s;
         for (char c = 'a'; c <= 'q'; ++c) s += std::string(4000, c) + "\r\n";
         return s;
       }(), 0, [] {
         std::vector<std::string> v;
         for (char c = 'a'; c <= 'q'; ++c) v.emplace_back(20, c);
         return v;
       }(), 0},
  };
  for (const Case& c : cases) {
    const Read r = readFrom(c.bytes, c.from);
    EXPECT_EQ(r.lines, c.lines) << c.name;
    EXPECT_EQ(r.pending, c.pending) << c.name;
  }
}

// Lines that cross the reader's reads come whole: every byte, in order.
TEST(LogReader, LinesAcrossReadsAreWhole) {
  std::string bytes;
  std::vector<std::string> lines;
  for (int k = 0; k < 40; ++k) {
    // The lengths grow from 2000 to 3443, so the lines meet the read boundaries at varying places.
    // The number at the end tells lines with the same letter apart.
    lines.push_back(std::string(static_cast<std::size_t>(2000 + 37 * k), static_cast<char>('a' + k % 26)) +
                    std::to_string(k));
    bytes += lines.back() + (k % 2 ? "\n" : "\r\n");
  }
  FakeHost h;
  h.addFile("TAVRIKON.LOG", bytes);
  const Opened o = h.openInput("TAVRIKON.LOG");
  LogReader reader(h, o.handle, 0, static_cast<std::int64_t>(bytes.size()));
  LogLine line;
  std::vector<std::string> read;
  std::int64_t expectedStart = 0;
  while (reader.next(line)) {
    EXPECT_EQ(line.start, expectedStart) << "line " << read.size();
    read.emplace_back(line.bytes);
    // The line is already in the list: an odd size means an even k, whose line ended in two bytes.
    expectedStart += static_cast<std::int64_t>(read.back().size()) + (read.size() % 2 ? 2 : 1);
  }
  EXPECT_EQ(read, lines);
}

TEST(LogReader, AReadErrorIsReportedNotTakenForTheEnd) {
  FakeHost h;
  h.addFile("TAVRIKON.LOG", "one\r\ntwo\r\n");
  const Opened o = h.openInput("TAVRIKON.LOG");
  h.failOn(veldra::testing::Op::Read, FileError::PathFileAccess);
  // The two lines are exactly 10 bytes.
  LogReader reader(h, o.handle, 0, 10);
  LogLine line;
  // False comes at the end of the log as well as on a failure; only error() tells them apart.
  EXPECT_FALSE(reader.next(line));
  ASSERT_TRUE(reader.error());
  EXPECT_EQ(reader.error()->code(), FileError::PathFileAccess);
}

}  // namespace
}  // namespace veldra::ctl
