// The number of a command parameter over arbitrary text: it never crashes,
// every fault is one of the three, a fault carries no value, and the plain
// forms a batch file writes come out as written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/number.h"
#include "fuzz_support.h"

namespace {

using veldra::NumberFault;
using veldra::ParameterNumber;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An optional minus and 1 to 9 decimal digits, nothing else.
bool plainDecimal(std::string_view s, long& value) {
  const bool negative = !s.empty() && s[0] == '-';
  std::string_view digits = s.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 9) return false;
  long v = 0;
  for (char c : digits) {
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

// &H and 1 to 4 hex digits, nothing else.
bool plainHex(std::string_view s, int& value) {
  if (s.size() < 3 || s.size() > 6 || s[0] != '&' || (s[1] != 'H' && s[1] != 'h')) return false;
  int v = 0;
  for (char c : s.substr(2)) {
    if (hexDigit(c) < 0) return false;
    v = v * 16 + hexDigit(c);
  }
  value = v;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParameterNumber n = veldra::parameterNumber(text);

  FUZZ_REQUIRE(n.fault == NumberFault::None || n.fault == NumberFault::Overflow ||
               n.fault == NumberFault::TypeMismatch);
  FUZZ_REQUIRE(n.fault == NumberFault::None || n.value == 0);

  const ParameterNumber again = veldra::parameterNumber(std::string(text));
  FUZZ_REQUIRE(again.value == n.value && again.fault == n.fault);

  long decimal = 0;
  if (plainDecimal(text, decimal)) {
    if (decimal >= -32768 && decimal <= 32767) {
      FUZZ_REQUIRE(n.fault == NumberFault::None && n.value == decimal);
    } else {
      FUZZ_REQUIRE(n.fault == NumberFault::Overflow);
    }
  }
  int hex = 0;
  if (plainHex(text, hex))
    FUZZ_REQUIRE(n.fault == NumberFault::None && n.value == static_cast<std::int16_t>(static_cast<std::uint16_t>(hex)));

  // Blanks in front never change the number.
  const ParameterNumber padded = veldra::parameterNumber("  " + std::string(text));
  FUZZ_REQUIRE(padded.value == n.value && padded.fault == n.fault);
  return 0;
}
