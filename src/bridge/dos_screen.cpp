// The cursor's hide and show taken out of veldra's output.
#include "bridge/dos_screen.h"

#include <utility>

namespace veldra::bridge {

namespace {

constexpr std::string_view kCursor = "\x1b[?25";  // then 'l' (hide) or 'h' (show)

}  // namespace

std::string DosScreenText::pass(std::string_view more) {
  std::string text = held_ + std::string(more);
  held_.clear();
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t escape = text.find('\x1b', at);
    if (escape == std::string::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    out.append(text, at, escape - at);
    const std::string_view from = std::string_view(text).substr(escape);
    if (from.size() > kCursor.size() && from.substr(0, kCursor.size()) == kCursor &&
        (from[kCursor.size()] == 'l' || from[kCursor.size()] == 'h')) {
      at = escape + kCursor.size() + 1;
      continue;
    }
    // The beginning of one, at the end of what came: the rest may follow.
    if (from.size() <= kCursor.size() && kCursor.substr(0, from.size()) == from) {
      held_ = std::string(from);
      break;
    }
    out += '\x1b';
    at = escape + 1;
  }
  return out;
}

std::string DosScreenText::rest() { return std::exchange(held_, std::string()); }

}  // namespace veldra::bridge
