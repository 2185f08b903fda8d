// What the rewrite of PCBOARD.DAT must never do: change an item other than
// 113 as PCBoard reads the file, or report an update that PCBoard does not
// read as item 113. A next event time that would not be read back as one
// item, and a short file whose last item would run on into line 113, are
// refused and the file stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "run/run.h"
#include "host/fake_host.h"

namespace veldra {
namespace {

using testing::FakeHost;

std::string board150() {
  std::string s;
  for (int k = 1; k <= 150; ++k) s += (k == 113 ? std::string("01:00") : "L" + std::to_string(k)) + "\r\n";
  return s;
}

TEST(BoardUpdate, NextTimeThatWouldSplitItsItemIsRefused) {
  struct Case {
    const char* name;
    std::string nextRecord;  // the record after 01:00, quoted time
  };
  const Case cases[] = {
      {"a comma ends the item early", "\"04:30,5\",\"1234567\""},
      {"a CR ends the line", "\"04:30\r5\",\"1234567\""},
      {"a CR LF ends the line", "\"04:30\r\n5\",\"1234567\""},
      {"an LF at the end joins line 114", "\"04:30\n\",\"1234567\""},
      {"an LF inside", "\"04:\n30\",\"1234567\""},
  };
  for (const Case& c : cases) {
    FakeHost h;
    h.setTime(1, 22, 15, 0);  // a Monday
    h.addDirectory("PCB");
    h.addFile("PCB/TAVRIKON.DAT", "01:00,1234567\r\n" + c.nextRecord + "\r\n");
    h.addFile("PCB/PCBOARD.DAT", board150());
    const auto before = h.files;
    EXPECT_EQ(runVeldra(h, "CHANGE PCB"), 16) << c.name;
    EXPECT_TRUE(h.files == before) << c.name << ": PCBOARD.DAT was written";
    EXPECT_NE(h.out.find("PCBoard Data File Layout Not Supported"), std::string::npos) << c.name;
  }
}

// A file of fewer than 113 items: line 113 is a padding line, read as
// item 113 only when the last item is all of its line and ends with it.
TEST(BoardUpdate, ShortFileWhoseLastItemDoesNotEndWithItsLineIsRefused) {
  auto lines = [](int n, const std::string& last) {
    std::string s;
    for (int k = 1; k < n; ++k) s += "L" + std::to_string(k) + "\r\n";
    return s + last;
  };
  struct Case {
    const char* name;
    std::string board;
  };
  const Case cases[] = {
      {"a quote left open in the last line", lines(50, "\"open\r\n")},
      {"a quote left open, no line end", lines(50, "  \"open")},
      {"an LF at the end of the last line", lines(50, "L50\n\r\n")},
      {"a comma ends the file", lines(50, "L50,")},
      {"a comma after a quoted item ends the file", lines(50, "\"L50\" ,")},
      {"the last item quoted over the 70 lines behind it",
       lines(50, "\"opens\r\n") + lines(70, "closes\"\r\n").substr(4)},
  };
  for (const Case& c : cases) {
    FakeHost h;
    h.setTime(1, 22, 15, 0);
    h.addDirectory("PCB");
    // Empty event times: the current one matches the missing item 113.
    h.addFile("PCB/TAVRIKON.DAT", ",2\r\n,2\r\n");
    h.addFile("PCB/PCBOARD.DAT", c.board);
    const auto before = h.files;
    EXPECT_EQ(runVeldra(h, "CHANGE PCB"), 16) << c.name;
    EXPECT_TRUE(h.files == before) << c.name << ": PCBOARD.DAT was written";
    EXPECT_NE(h.out.find("PCBoard Data File Layout Not Supported"), std::string::npos) << c.name;
  }
}

// Blanks and tabs around the time leave the other items where they are.
TEST(BoardUpdate, NextTimeWithBlanksAroundIsWritten) {
  FakeHost h;
  h.setTime(1, 22, 15, 0);
  h.addDirectory("PCB");
  h.addFile("PCB/TAVRIKON.DAT", "\" \t04:30 \",1234567\r\n01:00,1234567\r\n");
  h.addFile("PCB/PCBOARD.DAT", board150());
  EXPECT_EQ(runVeldra(h, "CHANGE PCB"), 2);
  const std::string after = h.file("PCB/PCBOARD.DAT");
  EXPECT_NE(after.find("\r\nL112\r\n \t04:30 \r\nL114\r\n"), std::string::npos);
}

}  // namespace
}  // namespace veldra
