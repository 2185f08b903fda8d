#pragma once
// Blank-separated words of a text. Only the blank (20h) separates words;
// tabs and NUL bytes are parts of words. Word numbers and positions count
// from 1.
#include <cstddef>
#include <string_view>

namespace veldra {

std::size_t countWords(std::string_view text);

// Where the last word found in one text ended, so that taking the words of
// a long text one after another costs one pass over it, not one pass per
// word: `words` words lie wholly before the byte at `position` (0-based).
// A fresh cursor stands at the start.
struct WordCursor {
  long words = 0;
  std::size_t position = 0;
};

// Finds word number `n`, resuming from `cursor` when the word lies beyond
// it. On success stores its 1-based start and its length, moves the cursor
// to the end of the word and returns 0; otherwise returns -1 and leaves
// all three untouched. The cursor belongs to this one text.
int locateWord(std::string_view text, long n, std::size_t& start, std::size_t& length, WordCursor& cursor);

}  // namespace veldra
