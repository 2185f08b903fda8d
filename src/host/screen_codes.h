#pragma once
// The terminal's control sequences that the host itself sends on the ways
// out, and that the screen routines above it send too: said once here.
#include <string_view>

namespace veldra::screen_codes {

// Cursor shown and attributes back to plain: what an end signal leaves.
inline constexpr std::string_view kShowCursorPlain = "\x1b[?25h\x1b[0m";
inline constexpr std::string_view kShowCursor = kShowCursorPlain.substr(0, 6);
inline constexpr std::string_view kHideCursor = "\x1b[?25l";

}  // namespace veldra::screen_codes
