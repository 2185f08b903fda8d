#pragma once
// What every fuzz target shares: the property check that stops the run as
// a finding, and the line rules of the program's text files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace veldra::fuzz {

// A property that does not hold is a finding: say which, then abort so
// that libFuzzer keeps the input that broke it.
[[noreturn]] inline void broken(const char* property, const char* file, int line) {
  std::fprintf(stderr, "\n*** property broken at %s:%d: %s\n", file, line, property);
  std::abort();
}

#define FUZZ_REQUIRE(condition) \
  ((condition) ? (void)0 : ::veldra::fuzz::broken(#condition, __FILE__, __LINE__))

// One line of a text file: its bytes and the line end that followed them
// (CR, CR LF, or nothing for a last line without one).
struct Line {
  std::string text;
  std::string ending;
  bool operator==(const Line&) const = default;
};

// The lines of a text file: each ends at a CR, with an LF right behind it
// taken along; a Ctrl-Z ends the file.
inline std::vector<Line> textLines(std::string_view bytes) {
  std::vector<Line> lines;
  const std::size_t stop = std::min(bytes.find('\x1a'), bytes.size());
  std::size_t i = 0;
  while (i < stop) {
    const std::size_t cr = bytes.find('\r', i);
    if (cr == std::string_view::npos || cr >= stop) {
      lines.push_back({std::string(bytes.substr(i, stop - i)), ""});
      break;
    }
    const std::size_t next = cr + 1 < stop && bytes[cr + 1] == '\n' ? cr + 2 : cr + 1;
    lines.push_back({std::string(bytes.substr(i, cr - i)), std::string(bytes.substr(cr, next - cr))});
    i = next;
  }
  return lines;
}

inline bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
inline bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// An event log line's time stamp: "mm-dd-yyyy hh:mm:ss ".
inline bool hasLogStamp(std::string_view line) {
  static constexpr std::string_view form = "99-99-9999 99:99:99 ";
  if (line.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = line[i];
    if (form[i] == '9' ? (c < '0' || c > '9') : c != form[i]) return false;
  }
  return true;
}

}  // namespace veldra::fuzz
