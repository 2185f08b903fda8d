#pragma once
// Where veldractl's text goes and how it is coloured: a sink per stream,
// colour only on a terminal without NO_COLOR.
#include <functional>
#include <string>
#include <string_view>

#include "ctl/judgement/judgement.h"

namespace veldra::ctl {

using Sink = std::function<void(std::string_view)>;

struct Style {
  bool colour = false;  // a terminal, and no NO_COLOR
  std::string_view paint(std::string_view code) const { return colour ? code : std::string_view(); }
  // `text` in the colour `code`, and the colour reset after it.
  std::string painted(std::string_view code, std::string_view text) const;
};

namespace sgr {
inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view cyan = "\x1b[36m";
}  // namespace sgr

inline std::string Style::painted(std::string_view code, std::string_view text) const {
  std::string s(paint(code));
  s += text;
  s += paint(sgr::reset);
  return s;
}

// A status's colour in a medium's own three: OK, WARNING, the rest.
struct Palette {
  std::string_view ok, warning, critical;
};
inline constexpr Palette kTerminalColours{sgr::green, sgr::yellow, sgr::red};
constexpr std::string_view statusColour(int status, const Palette& p = kTerminalColours) {
  return status == kOk ? p.ok : status == kWarning ? p.warning : p.critical;
}

}  // namespace veldra::ctl
