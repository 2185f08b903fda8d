#pragma once
// The nights as one SVG picture (the report's picture form, report.h): per
// night a timeline with a row per node, the main node's wait for the
// others, the event, and each node's outcome.
#include <string>
#include <string_view>

namespace veldra::ctl {

// Text made safe for XML: CP437 to UTF-8, then the markup characters escaped.
std::string xmlText(std::string_view dosText);

}  // namespace veldra::ctl
