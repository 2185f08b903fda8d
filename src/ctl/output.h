#pragma once
// Where veldractl's text goes and how it is coloured: a sink per stream,
// colour only on a terminal without NO_COLOR.
#include <functional>
#include <string_view>

namespace veldra::ctl {

using Sink = std::function<void(std::string_view)>;

struct Style {
  bool colour = false;  // a terminal, and no NO_COLOR
  std::string_view paint(std::string_view sgr) const { return colour ? sgr : std::string_view(); }
};

namespace sgr {
inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view cyan = "\x1b[36m";
}  // namespace sgr

}  // namespace veldra::ctl
