// The number of a command parameter over arbitrary text, against a
// reference conversion written apart from it: for every text in one of the
// forms a batch file writes (blanks in front, then &H hex, &O or & octal,
// or a decimal with point, E or D exponent and a type mark), the result
// must be the exact value rounded half to even, or the fault that value
// calls for. Blanks in front, and blanks between the characters of a
// decimal, never change the result; a fault carries no value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "command/number.h"
#include "fuzz_support.h"

namespace {

using veldra::NumberFault;
using veldra::ParameterNumber;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitIn(char c, int base) {
  int v = -1;
  if (isDigit(c)) v = c - '0';
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  return v < base ? v : -1;
}

// &H, &O or & and digits of that base up to the end of the text.
std::optional<ParameterNumber> radixReference(std::string_view s) {
  int base = 8;
  if (!s.empty() && (s[0] == 'H' || s[0] == 'h')) {
    base = 16;
    s.remove_prefix(1);
  } else if (!s.empty() && (s[0] == 'O' || s[0] == 'o')) {
    s.remove_prefix(1);
  }
  unsigned long value = 0;
  for (char c : s) {
    if (digitIn(c, base) < 0) return std::nullopt;
    value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digitIn(c, base));
    if (value > 0xFFFF) return ParameterNumber{0, NumberFault::Overflow};
  }
  return ParameterNumber{static_cast<std::int16_t>(static_cast<std::uint16_t>(value)), NumberFault::None};
}

// [sign] digits [. digits] [E|D [sign] digits] [mark], nothing else, with
// at most 15 significant digits: few enough that the exact value and the
// nearest double round alike.
std::optional<ParameterNumber> decimalReference(std::string_view s) {
  std::size_t i = 0;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  unsigned long long mantissa = 0;
  int significant = 0, scale = 0;
  bool digits = false, point = false, exponent = false;
  auto takeDigit = [&](char c, bool afterPoint) {
    digits = true;
    if (mantissa == 0 && c == '0') {
      if (afterPoint) --scale;
      return true;
    }
    if (++significant > 15) return false;
    mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
    if (afterPoint) --scale;
    return true;
  };
  for (; i < s.size() && isDigit(s[i]); ++i)
    if (!takeDigit(s[i], false)) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    point = true;
    for (++i; i < s.size() && isDigit(s[i]); ++i)
      if (!takeDigit(s[i], true)) return std::nullopt;
  }
  if (!digits) return i == s.size() ? std::optional(ParameterNumber{}) : std::nullopt;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    exponent = true;
    ++i;
    const bool down = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    int e = 0, count = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (++count > 4) return std::nullopt;
      e = e * 10 + (s[i] - '0');
    }
    scale += down ? -e : e;
  }
  char mark = '\0';
  if (i < s.size()) {
    mark = s[i++];
    if (mark != '%' && mark != '&' && mark != '!' && mark != '#') return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if ((mark == '%' || mark == '&') && (point || exponent)) return ParameterNumber{0, NumberFault::TypeMismatch};

  // The exact value mantissa x 10^scale, rounded half to even.
  const NumberFault tooBig = mark == '%' ? NumberFault::TypeMismatch : NumberFault::Overflow;
  long long rounded = 0;
  if (mantissa == 0) {
    rounded = 0;
  } else if (scale >= 0) {
    rounded = static_cast<long long>(mantissa);
    for (int k = 0; k < scale && rounded <= 32768; ++k) rounded *= 10;
  } else if (scale < -18) {
    rounded = 0;  // below a thousandth
  } else {
    unsigned long long unit = 1;
    for (int k = 0; k < -scale; ++k) unit *= 10;
    const unsigned long long whole = mantissa / unit, rest = mantissa % unit;
    rounded = static_cast<long long>(whole);
    if (2 * rest > unit || (2 * rest == unit && whole % 2 == 1)) ++rounded;
  }
  if (negative) rounded = -rounded;
  if (rounded < -32768 || rounded > 32767) return ParameterNumber{0, tooBig};
  return ParameterNumber{static_cast<std::int16_t>(rounded), NumberFault::None};
}

std::optional<ParameterNumber> reference(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  if (!s.empty() && s[0] == '&') return radixReference(s.substr(1));
  return decimalReference(s);
}

bool same(const ParameterNumber& a, const ParameterNumber& b) { return a.value == b.value && a.fault == b.fault; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ParameterNumber n = veldra::parameterNumber(text);

  FUZZ_REQUIRE(n.fault == NumberFault::None || n.fault == NumberFault::Overflow ||
               n.fault == NumberFault::TypeMismatch);
  FUZZ_REQUIRE(n.fault == NumberFault::None || n.value == 0);

  if (const std::optional<ParameterNumber> expected = reference(text)) {
    FUZZ_REQUIRE(same(n, *expected));
    // A decimal keeps its value with a blank after each of its characters.
    std::string_view body(text);
    while (!body.empty() && body[0] == ' ') body.remove_prefix(1);
    if (!body.empty() && body[0] != '&') {
      std::string spaced;
      for (char c : body) spaced.append(1, c).append(" ");
      FUZZ_REQUIRE(same(veldra::parameterNumber(spaced), *expected));
    }
  }

  // Blanks in front never change the number.
  FUZZ_REQUIRE(same(veldra::parameterNumber("  " + text), n));
  return 0;
}
