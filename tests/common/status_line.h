#pragma once
// Reading the console back: a status line is the cyan time stamp, two
// blanks, then runs of text each behind its colour, then CR LF.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldra::testing {

struct StatusLine {
  std::string stamp;                                        // hh:mm:ss
  std::vector<std::pair<std::string, std::string>> parts;  // colour name, text

  // The texts of the parts, without their colours.
  std::string text() const {
    std::string all;
    for (const auto& part : parts) all += part.second;
    return all;
  }
};

// The name of a colour sequence of the status lines.
inline std::string colourName(std::string_view sequence) {
  const std::pair<std::string_view, const char*> names[] = {
      {"\x1b[0;31;40m", "red"},     {"\x1b[0;32;40m", "green"}, {"\x1b[0;34;40m", "blue"},
      {"\x1b[0;35;40m", "magenta"}, {"\x1b[0;36;40m", "cyan"},  {"\x1b[0;37;40m", "white"},
      {"\x1b[0;1;33;40m", "yellow"}};
  for (const auto& [seq, name] : names)
    if (seq == sequence) return name;
  return "colour?" + std::string(sequence.substr(1));
}

// One line, with or without its CR LF; nothing when it is no status line.
inline std::optional<StatusLine> readStatusLine(std::string_view line) {
  constexpr std::string_view cyan = "\x1b[0;36;40m";
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  if (!line.starts_with(cyan) || line.size() < cyan.size() + 10) return std::nullopt;
  StatusLine status;
  status.stamp = std::string(line.substr(cyan.size(), 8));
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = status.stamp[i];
    if (i == 2 || i == 5 ? c != ':' : (c < '0' || c > '9')) return std::nullopt;
  }
  std::string_view rest = line.substr(cyan.size() + 8);
  if (!rest.starts_with("  ")) return std::nullopt;
  rest.remove_prefix(2);
  while (!rest.empty()) {
    if (rest[0] != '\x1b') return std::nullopt;
    const std::size_t m = rest.find('m');
    if (m == std::string_view::npos) return std::nullopt;
    const std::size_t next = rest.find('\x1b', m);
    const std::size_t end = next == std::string_view::npos ? rest.size() : next;
    status.parts.emplace_back(colourName(rest.substr(0, m + 1)), std::string(rest.substr(m + 1, end - m - 1)));
    rest.remove_prefix(end);
  }
  return status;
}

}  // namespace veldra::testing
