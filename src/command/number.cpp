// The number reader: a parameter's text taken apart the way the board's
// batch tools write numbers, then rounded into 16 bits.
#include "command/number.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/ascii.h"

namespace veldra {

namespace {

bool isSkippable(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int digitValue(char c) {
  c = asciiUpper(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// &H, &O or & followed by digits: a whole number of at most 16 bits,
// taken as two's complement.
ParameterNumber radixNumber(std::string_view s, std::size_t i) {
  int base = 8;
  if (i < s.size() && asciiUpper(s[i]) == 'H') {
    base = 16;
    ++i;
  } else if (i < s.size() && asciiUpper(s[i]) == 'O') {
    ++i;
  }
  unsigned long value = 0;
  for (; i < s.size() && digitValue(s[i]) < base; ++i) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(s[i]));
    if (value > 0xFFFF) return {0, NumberFault::Overflow};
  }
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(value)), NumberFault::None};
}

// The nearest whole number, a half to the even one, as the board's tools
// round. Beyond a billion either way the number is far outside 16 bits,
// and given back as it is.
double roundedHalfToEven(double x) {
  if (!(x > -1e9 && x < 1e9)) return x;
  const auto whole = static_cast<std::int64_t>(x);  // toward zero
  const double rest = x - static_cast<double>(whole);  // exact, with the sign of x
  const std::int64_t away = x < 0 ? whole - 1 : whole + 1;
  const double half = rest < 0 ? -rest : rest;
  if (half > 0.5 || (half == 0.5 && whole % 2 != 0)) return static_cast<double>(away);
  return static_cast<double>(whole);
}

}  // namespace

ParameterNumber parameterNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  if (i < s.size() && s[i] == '&') return radixNumber(s, i + 1);

  // Gather the decimal number into a plain form for strtod, skipping the
  // blanks, tabs, CRs and LFs that may stand between its characters.
  auto skip = [&] {
    while (i < s.size() && isSkippable(s[i])) ++i;
  };
  std::string plain;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    plain.push_back(s[i++]);
    skip();
  }
  bool digits = false, point = false, exponent = false;
  std::string mantissa;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    mantissa.push_back(s[i++]);
    digits = true;
    skip();
  }
  if (i < s.size() && s[i] == '.') {
    point = true;
    mantissa.push_back('.');
    ++i;
    skip();
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      mantissa.push_back(s[i++]);
      digits = true;
      skip();
    }
  }
  long exponentValue = 0;
  if (digits && i < s.size() && (asciiUpper(s[i]) == 'E' || asciiUpper(s[i]) == 'D')) {
    exponent = true;
    ++i;
    skip();
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative = s[i++] == '-';
      skip();
    }
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (exponentValue < 100000) exponentValue = exponentValue * 10 + (s[i] - '0');
      ++i;
      skip();
    }
    if (negative) exponentValue = -exponentValue;
  }
  if (!digits) return {0, NumberFault::None};

  plain += mantissa;
  plain += 'e';
  plain += std::to_string(exponentValue);
  errno = 0;
  const double real = std::strtod(plain.c_str(), nullptr);
  const bool realOverflow = errno == ERANGE && std::isinf(real);

  const char mark = i < s.size() ? s[i] : '\0';
  if (mark == '%' && (point || exponent)) return {0, NumberFault::TypeMismatch};
  if (mark == '&' && (point || exponent)) return {0, NumberFault::TypeMismatch};
  if (realOverflow) return {0, NumberFault::Overflow};

  const double rounded = roundedHalfToEven(real);
  if (mark == '%' && (rounded < -32768.0 || rounded > 32767.0)) return {0, NumberFault::TypeMismatch};
  if (rounded < -32768.0 || rounded > 32767.0) return {0, NumberFault::Overflow};
  return {static_cast<std::int16_t>(rounded), NumberFault::None};
}

}  // namespace veldra
