/*
 * Checks how countWords counts words and how locateWord finds one by its number. Word numbers and
 * start positions both count from 1, and a lookup answers 0, or -1 when there is no such word.
 */
#include "support/words.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

TEST(Words, CountsRunsOfNonBlanks) {
  struct Case { std::string_view text; std::size_t words; };
  // A tab and a NUL are word characters here, so "A\tB" is one word. The length 5 keeps the NUL
  // from ending the literal early.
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
    EXPECT_EQ(locateWord(text, c.n, start, length), c.result) << "word " << c.n;
    EXPECT_EQ(start, c.start) << "word " << c.n;
    EXPECT_EQ(length, c.length) << "word " << c.n;
  }
}

TEST(Words, WordAtTheEndRunsToTheEnd) {
  std::size_t start = 0, length = 0;
  ASSERT_EQ(locateWord("SET 256", 2, start, length), 0);
  EXPECT_EQ(start, 5u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(locateWord("", 1, start, length), -1);
  EXPECT_EQ(locateWord("   ", 1, start, length), -1);
}

}  // namespace
}  // namespace veldra
