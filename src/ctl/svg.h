#pragma once
// The nights as one SVG picture: per night a timeline with a row per node,
// the main node's wait for the others, the event, and each node's outcome.
#include <string>
#include <vector>

#include "ctl/night.h"
#include "ctl/svg_file.h"  // for the report, which writes the picture

namespace veldra::ctl {

// Text made safe for XML: CP437 to UTF-8, then the markup characters escaped.
std::string xmlText(std::string_view dosText);

// The picture in pieces, so that it can be written night by night: the
// head (which needs the height of all the nights), each night, the tail.
int svgNightHeight(const Night& n);
std::string svgHead(int nightsHeight, bool none, const std::string& logSpec);
std::string svgNight(const Night& n, int& top);
std::string svgTail();

std::string svgDocument(const std::vector<const Night*>& nights, const std::string& logSpec);

}  // namespace veldra::ctl
