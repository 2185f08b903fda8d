#pragma once
// NO_COLOR set and not empty: the console gets no attribute sequences
// (colours and the attribute reset, ESC [ ... m). Cursor moves, cursor
// show and hide, and line ends stay: they place the text, they do not
// colour it.
#include <cstdlib>
#include <string>
#include <string_view>

namespace veldra {

inline bool noColorAsked() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

// `text` without its attribute sequences: ESC [, digits and ';', then 'm'.
inline std::string withoutAttributes(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    kept.push_back(text[i]);
  }
  return kept;
}

}  // namespace veldra
