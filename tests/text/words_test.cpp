#include "text/words.h"

#include <gtest/gtest.h>

#include <string_view>

namespace veldra {
namespace {

// The word as a scan from the start finds it: a fresh cursor each time.
int locateFromStart(std::string_view text, long n, std::size_t& start, std::size_t& length) {
  WordCursor fresh;
  return locateWord(text, n, start, length, fresh);
}

TEST(Words, CountsRunsOfNonBlanks) {
  struct Case { std::string_view text; std::size_t words; };
  const Case cases[] = {
      {"", 0}, {"    ", 0}, {"WAIT", 1}, {"  WAIT  10 ", 2}, {"\t", 1},
      {std::string_view("A\0B C", 5), 2}, {"A\tB", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(countWords(c.text), c.words) << '"' << c.text << '"';
}

TEST(Words, LocatesWordByNumber) {
  const std::string_view text = "  WAIT  10 ";
  struct Case { long n; int result; std::size_t start, length; };
  const Case cases[] = {{1, 0, 3, 4}, {2, 0, 9, 2}, {3, -1, 77, 77}, {0, -1, 77, 77}, {-1, -1, 77, 77}};
  for (const Case& c : cases) {
    std::size_t start = 77, length = 77;
    EXPECT_EQ(locateFromStart(text, c.n, start, length), c.result) << "word " << c.n;
    EXPECT_EQ(start, c.start) << "word " << c.n;
    EXPECT_EQ(length, c.length) << "word " << c.n;
  }
}

TEST(Words, WordAtTheEndRunsToTheEnd) {
  std::size_t start = 0, length = 0;
  ASSERT_EQ(locateFromStart("SET 256", 2, start, length), 0);
  EXPECT_EQ(start, 5u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(locateFromStart("", 1, start, length), -1);
  EXPECT_EQ(locateFromStart("   ", 1, start, length), -1);
}

}  // namespace
}  // namespace veldra

namespace veldra {
namespace {

// With a cursor, every word is found where the full scan finds it, taken
// in order, out of order, or past the last word.
TEST(Words, CursorFindsWhatTheFullScanFinds) {
  const std::string_view texts[] = {"", "   ", "A", "  WAIT  10 ", "A B\tC  D ", "LOG . LOG .", "X  "};
  const long orders[][6] = {{1, 2, 3, 4, 5, 6}, {2, 1, 3, 3, 5, 4}, {4, 1, 1, 2, 6, 2}};
  for (std::string_view text : texts) {
    for (const auto& order : orders) {
      WordCursor cursor;
      for (long n : order) {
        std::size_t start = 77, length = 77, wantStart = 77, wantLength = 77;
        const int want = locateFromStart(text, n, wantStart, wantLength);
        EXPECT_EQ(locateWord(text, n, start, length, cursor), want) << '"' << text << "\" word " << n;
        EXPECT_EQ(start, wantStart) << '"' << text << "\" word " << n;
        EXPECT_EQ(length, wantLength) << '"' << text << "\" word " << n;
      }
    }
  }
}

}  // namespace
}  // namespace veldra
