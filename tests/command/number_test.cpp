#include "command/number.h"

#include <gtest/gtest.h>

#include <string>

namespace veldra {
namespace {

// The text as it would be typed, with the invisible bytes spelled out.
std::string shown(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '\t') s += "\\t";
    else if (c == '\r') s += "\\r";
    else if (c == '\n') s += "\\n";
    else s += c;
  }
  return s + "\"";
}

const char* faultName(NumberFault f) {
  switch (f) {
    case NumberFault::None: return "None";
    case NumberFault::Overflow: return "Overflow";
    case NumberFault::TypeMismatch: return "TypeMismatch";
  }
  return "?";
}

TEST(ParameterNumber, ReadsGoodTexts) {
  struct Case { std::string_view text; int value; };
  const Case cases[] = {
      // Plain decimals and what stops them.
      {"10", 10}, {"0", 0}, {"", 0}, {"ABC", 0}, {"10X", 10}, {"-X", 0}, {"+", 0}, {".", 0},
      {"+5", 5}, {"-7", -7}, {"007", 7}, {"E5", 0},
      // Rounding to the nearest integer, halves to the even neighbour.
      {"2.5", 2}, {"3.5", 4}, {"0.5", 0}, {"-0.5", 0}, {"1.5", 2}, {"-1.5", -2}, {"-2.5", -2},
      {"60.5", 60}, {"60.6", 61}, {"2.4999", 2}, {".5", 0}, {".51", 1}, {"1.", 1},
      // Exponents, E or D, either case, with a sign.
      {"6E1", 60}, {"6e1", 60}, {"6D1", 60}, {"6d1", 60}, {"1e-1", 0}, {"15E-1", 2}, {"25D-1", 2},
      {"6E+1", 60}, {"1E", 1}, {"1E+", 1}, {"3.2767E4", 32767}, {"1.E1", 10},
      // Leading blanks, tabs and LFs are skipped, a CR is not.
      {"  \t5", 5}, {"\n5", 5}, {"\r5", 0},
      // Blanks, tabs, CRs and LFs between the characters of a decimal number.
      {"1 0", 10}, {"1\t0", 10}, {"1\r0", 10}, {"1\n0", 10}, {"- 5", -5}, {"1 . 5", 2},
      {"6 E 1", 60}, {"6E- 1", 1}, {" 3 2 7 6 7", 32767},
      // The range ends, after rounding.
      {"32767", 32767}, {"-32768", -32768}, {"32767.4", 32767}, {"-32768.5", -32768},
      {"-32767.5", -32768},
      // Type marks where they are allowed; what follows a mark is ignored.
      {"10#", 10}, {"2.5#", 2}, {"1E1#", 10}, {"2.5!", 2}, {"6E1!", 60}, {"5%", 5},
      {"32767%", 32767}, {"-32768%", -32768}, {"5&", 5}, {"-7&", -7}, {"10%X", 10},
      // Whole numbers in hexadecimal and octal, 16 bits as two's complement.
      {"&H3C", 60}, {"&h3c", 60}, {"&HFFFF", -1}, {"&H8000", -32768}, {"&H7FFF", 32767},
      {"&H0000000010", 16}, {"&H3CZ", 60}, {"&HG", 0}, {"&H", 0}, {"&", 0}, {"  \t&H10", 16},
      {"&O17", 15}, {"&o17", 15}, {"&17", 15}, {"&177777", -1}, {"&O100000", -32768},
      {"&19", 1}, {"&O8", 0},
  };
  for (const Case& c : cases) {
    const ParameterNumber n = parameterNumber(c.text);
    EXPECT_EQ(n.fault, NumberFault::None) << shown(c.text) << " gave " << faultName(n.fault);
    EXPECT_EQ(n.value, c.value) << shown(c.text);
  }
}

TEST(ParameterNumber, ReportsOverflowAndTypeMismatch) {
  struct Case { std::string_view text; NumberFault fault; };
  const Case cases[] = {
      // Outside the 16-bit range after rounding.
      {"32768", NumberFault::Overflow}, {"-32769", NumberFault::Overflow},
      {"99999", NumberFault::Overflow}, {"32767.5", NumberFault::Overflow},
      {"-32768.6", NumberFault::Overflow}, {"1E5", NumberFault::Overflow},
      {"3 2 7 6 8", NumberFault::Overflow},
      // An exponent beyond the range of a real number.
      {"1E400", NumberFault::Overflow}, {"1D400", NumberFault::Overflow},
      {"-1E400", NumberFault::Overflow}, {"1E99999999", NumberFault::Overflow},
      // Hexadecimal and octal beyond 16 bits.
      {"&H10000", NumberFault::Overflow}, {"&HFFFFF", NumberFault::Overflow},
      {"&200000", NumberFault::Overflow}, {"&O200000", NumberFault::Overflow},
      // "%" refuses a point, an exponent and a value outside the integer range.
      {"1.5%", NumberFault::TypeMismatch}, {"2.0%", NumberFault::TypeMismatch},
      {"1E1%", NumberFault::TypeMismatch}, {"40000%", NumberFault::TypeMismatch},
      {"32768%", NumberFault::TypeMismatch}, {"-32769%", NumberFault::TypeMismatch},
      // "&" refuses a point and an exponent; a large whole number still overflows.
      {"1.5&", NumberFault::TypeMismatch}, {"1E1&", NumberFault::TypeMismatch},
      {"40000&", NumberFault::Overflow},
  };
  for (const Case& c : cases)
    EXPECT_EQ(faultName(parameterNumber(c.text).fault), faultName(c.fault)) << shown(c.text);
}

TEST(ParameterNumber, HugeMantissaOverflows) {
  const std::string digits(400, '9');
  EXPECT_EQ(parameterNumber(digits).fault, NumberFault::Overflow) << "400 nines";
  EXPECT_EQ(parameterNumber("0." + digits).value, 1) << "0. and 400 nines";
}

}  // namespace
}  // namespace veldra
