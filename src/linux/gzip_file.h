#pragma once
// A file's bytes written gzip-compressed into another, as gzip -n makes
// them: descriptor to descriptor, so neither is reached by a name.
#include <string_view>

#include "host/result.h"
#include "linux/posix.h"

namespace veldra::posix {

// Reads `from` to its end; `to` gets the whole gzip stream or an error.
ErrorOr<void> gzipInto(const Descriptor& from, std::string_view fromName, const Descriptor& to,
                       std::string_view toName);

}  // namespace veldra::posix
