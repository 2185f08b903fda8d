#pragma once
// Blank-separated words of a text. Only the blank (20h) separates words;
// tabs and NUL bytes are parts of words. Word numbers and positions count
// from 1.
#include <cstddef>
#include <string_view>

namespace veldra {

std::size_t countWords(std::string_view text);

// Finds word number `n`. On success stores its 1-based start and its
// length and returns 0; otherwise returns -1 and leaves both untouched.
int locateWord(std::string_view text, long n, std::size_t& start, std::size_t& length);

// Where the last word found in one text ended, so that taking the words of
// a long text one after another costs one pass over it, not one pass per
// word: `words` words lie wholly before the byte at `position` (0-based).
struct WordCursor {
  long words = 0;
  std::size_t position = 0;
};

// As above, resuming from `cursor` when word `n` lies beyond it, and
// moving the cursor to the end of the word found. The cursor belongs to
// this one text.
int locateWord(std::string_view text, long n, std::size_t& start, std::size_t& length, WordCursor& cursor);

}  // namespace veldra
