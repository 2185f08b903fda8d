#pragma once
// The nights as one SVG picture: per night a timeline with a row per node,
// the main node's wait for the others, the event, and each node's outcome.
#include <string>
#include <vector>

#include "ctl/night.h"

namespace veldra::ctl {

// Text made safe for XML: CP437 to UTF-8, then the markup characters escaped.
std::string xmlText(std::string_view dosText);

std::string svgDocument(const std::vector<const Night*>& nights, const std::string& logSpec);

// Writes the picture to a file of the sysop's choosing (never the log);
// an error line, or empty.
std::string writeSvgFile(const std::string& path, const std::vector<const Night*>& nights, const std::string& logSpec);

}  // namespace veldra::ctl
