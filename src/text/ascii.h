#pragma once
// Letter case as DOS folds it: a to z only; every other byte, 80h and up
// included, stays as it is.
#include <string>
#include <string_view>

namespace veldra {

constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string asciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = asciiUpper(c);
  return upper;
}

}  // namespace veldra
