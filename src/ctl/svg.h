#pragma once
// The nights as one SVG picture: per night a timeline with a row per node,
// the main node's wait for the others, the event, and each node's outcome.
#include <string>
#include <vector>

#include "ctl/judgement.h"
#include "ctl/night.h"
#include "ctl/svg_file.h"  // for the report, which writes the picture

namespace veldra::ctl {

// Text made safe for XML: CP437 to UTF-8, then the markup characters escaped.
std::string xmlText(std::string_view dosText);

// The picture in pieces, so that it can be written night by night: the
// head (which needs the height of all the nights), each night, the tail.
// The overview above the panels: a compact row per night, what of it is
// needed once every night has been counted.
struct SvgOverview {
  std::int64_t first = 0, last = 0;
  std::optional<std::int64_t> down, started, ended, aborted;  // the main node's down, the event
  NightState state = NightState::Completed;
  int status = kOk;
  std::size_t nodes = 0, missing = 0;
};
SvgOverview svgOverviewOf(const Night& n, const Judgement& j);

int svgNightHeight(const Night& n);
// `overview` oldest first (drawn newest first); `top` is set to where the first panel goes.
std::string svgHead(int nightsHeight, bool none, const std::string& logSpec, const std::vector<SvgOverview>& overview,
                    int& top);
std::string svgNight(const Night& n, const Judgement& j, int& top);
std::string svgTail();

// A whole picture of judged nights, newest first.
std::string svgDocument(const std::vector<std::pair<const Night*, Judgement>>& nights, const std::string& logSpec);

}  // namespace veldra::ctl
