// Blank-separated words found by number, resuming where the last ended.
#include "text/words.h"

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

int locateWord(std::string_view text, long n, std::size_t& start, std::size_t& length, WordCursor& cursor) {
  if (text.empty() || n < 1) return -1;
  // A cursor stands right behind a word (or at the start), where a blank
  // or the end follows: scanning on from there counts as the full scan does.
  const bool resume = n > cursor.words && cursor.position <= text.size();
  long seen = resume ? cursor.words : 0;
  bool afterBlank = true;
  for (std::size_t i = resume ? cursor.position : 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      afterBlank = true;
      continue;
    }
    if (afterBlank && ++seen == n) {
      std::size_t end = text.find(' ', i);
      if (end == std::string_view::npos) end = text.size();
      start = i + 1;
      length = end - i;
      cursor = {n, end};
      return 0;
    }
    afterBlank = false;
  }
  return -1;
}

}  // namespace veldra
