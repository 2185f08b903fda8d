/*
 * Counts and finds words by one rule, that a word begins at a non-blank after a blank or at the
 * start, so both number alike.
 */
#include "support/words.h"

namespace veldra {

std::size_t countWords(std::string_view text) {
  std::size_t count = 0;
  bool afterBlank = true;
  for (char c : text) {
    if (c == ' ') {
      afterBlank = true;
    } else {
      if (afterBlank) ++count;
      afterBlank = false;
    }
  }
  return count;
}

int locateWord(std::string_view text, long n, std::size_t& start, std::size_t& length) {
  if (text.empty() || n < 1) return -1;
  long seen = 0;
  bool afterBlank = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      afterBlank = true;
      continue;
    }
    // The && counts a word at its first byte only. In " ab c" with n = 1, i is 1 and end 3, giving
    // start 2, length 2.
    if (afterBlank && ++seen == n) {
      std::size_t end = text.find(' ', i);
      if (end == std::string_view::npos) end = text.size();
      start = i + 1;
      length = end - i;
      return 0;
    }
    afterBlank = false;
  }
  return -1;
}

}  // namespace veldra
