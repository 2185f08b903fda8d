#pragma once
// The two arguments a Linux user tries first, answered before the run
// starts: no DOS batch file passes them, so the keyword loop never sees
// them, and they print plain text (no reset, no screen clear).
#include <optional>
#include <string_view>

namespace veldra {

// The usage for "--help", the version for "--version", as given (before
// upper-casing); nothing for any other argument.
std::optional<std::string_view> answerBeforeStartUp(std::string_view argument);

}  // namespace veldra
