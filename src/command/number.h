#pragma once
// The number of a command parameter: the text read as a real number the
// way the board's batch tools write numbers (&H hex, &O and & octal,
// decimal with E or D exponent, type marks), rounded to the nearest
// integer with halves to the even neighbour, as a 16-bit signed integer.
#include <cstdint>
#include <string_view>

namespace veldra {

enum class NumberFault { None, Overflow, TypeMismatch };

struct ParameterNumber {
  std::int16_t value = 0;
  NumberFault fault = NumberFault::None;
};

ParameterNumber parameterNumber(std::string_view text);

}  // namespace veldra
