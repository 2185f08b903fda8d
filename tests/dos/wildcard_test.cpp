/*
 * Checks wildcardMatch on short pairs of pattern and name, where letter case does not count, and
 * on one pattern made to be slow.
 */
#include "dos/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace veldra {
namespace {

TEST(Wildcard, MatchesAsADirectorySearch) {
  struct Case { std::string_view pattern, name; bool match; };
  const Case cases[] = {
      {"*", "PCBOARD.DAT", true},     {"*.DAT", "pcboard.dat", true}, {"PCB?", "PCBX", true},
      {"PCB?", "PCB", false},         {"P*D*T", "PCBOARD.DAT", true}, {"*.LOG", "TAVRIKON.DAT", false},
      {"", "", true},                 {"", "A", false},               {"**", "", true},
      {"A*B", "AXXBXXB", true},       {"A*B", "AXXBXXC", false},      {"?*", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(Wildcard, ManyStarsStayQuick) {
  // The name holds no K, so the match must fail, and a matcher that tried every way to share 5000
  // letters among 2000 stars would not finish in practice.
  const std::string pattern = std::string(2000, '*') + "K";
  const std::string name(5000, 'A');
  EXPECT_FALSE(wildcardMatch(pattern, name));
}

}  // namespace
}  // namespace veldra
