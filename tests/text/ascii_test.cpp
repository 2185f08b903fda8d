#include "text/ascii.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

// a to z and nothing else: the bytes beside both ends of each range, and
// the letters of code page 437 above 7Fh, stay as they are.
TEST(AsciiUpper, FoldsOnlyAToZ) {
  struct Case { std::string_view text, upper; };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"`{", "`{"},
      {"@[", "@["},
      {"Wait 5", "WAIT 5"},
      {"\x84\x94\x81\xe4", "\x84\x94\x81\xe4"},
      {std::string_view("a\0z", 3), std::string_view("A\0Z", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(asciiUpper(c.text), c.upper) << c.text;
}

}  // namespace
}  // namespace veldra
