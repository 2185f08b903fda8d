#pragma once
// Wildcards in a name as a DOS directory search reads them.
#include <string_view>

namespace veldra {

// '*' any run of bytes, '?' any one byte, letters in either case. Only the
// last '*' is ever gone back to, so many stars take no more than length
// times length steps.
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace veldra
