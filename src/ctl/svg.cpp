/*
 * Turns nights into one SVG picture, built as strings and written nowhere here. The head opens the
 * document and needs the summed height of all nights, each night then adds one group, and the tail
 * closes the root element, so the pieces must be joined in that order. A running top coordinate is
 * the only state passed from night to night. Within a night, one time axis places the ticks, the
 * event and every node's row, so they line up vertically.
 */
#include "ctl/svg.h"

#include <algorithm>
#include <cstdio>

#include "ctl/cp437.h"

namespace veldra::ctl {

namespace {

constexpr int kWidth = 960;
constexpr int kLabels = 170;  // the label column
constexpr int kRight = 30;
constexpr int kRow = 26;
constexpr int kHead = 46;  // title and axis above a night's rows
constexpr int kGap = 34;   // between two nights

// One decimal is enough for pixel positions; snprintf cuts a longer text at 31 characters instead
// of overrunning the buffer.
std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The result is both a class name in the picture and the key by which nightSvg picks the circle's
// fill, so a renamed class must be changed there too.
std::string_view outcomeClass(NodeState s) {
  switch (s) {
    case NodeState::Completed: return "completed";
    case NodeState::TimedOut: return "timed-out";
    case NodeState::Failed: return "failed";
    default: return "unfinished";
  }
}

std::string_view endColour(NightEnd e) {
  switch (e) {
    case NightEnd::Completed: return "#1a7f37";
    case NightEnd::Open: return "#0969da";
    default: return "#cf222e";
  }
}

struct Axis {
  std::int64_t from, to;
  // Maps from to 170 and to to 930, with 760 units between; in a night of 3600 seconds, 1800
  // seconds in lands at 550. The span is at least 1, so equal ends don't divide by zero. Times
  // outside the range are not clamped.
  double x(std::int64_t t) const {
    const double span = static_cast<double>(std::max<std::int64_t>(to - from, 1));
    return kLabels + (kWidth - kLabels - kRight) * static_cast<double>(t - from) / span;
  }
};

std::string nightSvg(const Night& n, int top) {
  // A night shorter than a minute still gets a 60-second axis, though its title keeps the real
  // last time.
  Axis axis{n.first, std::max(n.last, n.first + 60)};
  const int rows = static_cast<int>(n.nodes.size());
  const int rowsTop = top + kHead;
  const int bottom = rowsTop + rows * kRow;
  std::string s = "<g class=\"night\" data-date=\"" + dateText(n.first) + "\" data-outcome=\"" +
                  std::string(endText(n.end())) + "\">\n";
  std::string title = "Night of " + dateText(n.first) + ", " + clockText(n.first) + " to " + clockText(n.last) + ": " +
                      std::string(endText(n.end()));
  if (auto e = n.eventSeconds()) title += ", event " + durationText(*e);
  if (auto w = n.waitSeconds()) title += ", main node waited " + durationText(*w);
  s += "<text class=\"title\" x=\"10\" y=\"" + std::to_string(top + 18) + "\" fill=\"" +
       std::string(endColour(n.end())) + "\" font-weight=\"bold\">" + xmlText(title) + "</text>\n";
  // Axis: five ticks across the night.
  for (int k = 0; k <= 4; ++k) {
    // Multiplying before dividing makes the last tick fall exactly on the axis end: over 90
    // seconds the ticks are at 0, 22, 45, 67 and 90.
    const std::int64_t t = axis.from + (axis.to - axis.from) * k / 4;
    const std::string x = num(axis.x(t));
    s += "<line class=\"tick\" x1=\"" + x + "\" y1=\"" + std::to_string(rowsTop - 4) + "\" x2=\"" + x + "\" y2=\"" +
         std::to_string(bottom) + "\" stroke=\"#d0d7de\"/>\n";
    s += "<text class=\"tick\" x=\"" + x + "\" y=\"" + std::to_string(rowsTop - 8) +
         "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#57606a\">" + clockText(t) + "</text>\n";
  }
  // The event, behind every row.
  if (n.started) {
    // An event without an end is drawn up to the night's last time. The width is kept to at least
    // 2 so that a very short event can still be seen.
    const std::int64_t until = n.ended ? *n.ended : n.last;
    s += "<rect class=\"event\" x=\"" + num(axis.x(*n.started)) + "\" y=\"" + std::to_string(rowsTop) + "\" width=\"" +
         num(std::max(axis.x(until) - axis.x(*n.started), 2.0)) + "\" height=\"" + std::to_string(rows * kRow) +
         "\" fill=\"#ddf4ff\" stroke=\"#54aeff\"><title>event " +
         (n.ended ? durationText(until - *n.started) : std::string("never ended")) + "</title></rect>\n";
  }
  for (int r = 0; r < rows; ++r) {
    const NodeNight& node = n.nodes[static_cast<std::size_t>(r)];
    const int y = rowsTop + r * kRow;
    const std::string mid = std::to_string(y + kRow / 2);
    s += "<g class=\"node\" data-outcome=\"" + std::string(outcomeClass(node.state)) + "\">\n";
    s += "<text class=\"label\" x=\"10\" y=\"" + std::to_string(y + kRow / 2 + 4) + "\">" + xmlText(node.label) +
         (node.main ? " (main)" : "") + "</text>\n";
    // The row's line starts when the node went down, or at its first time when that isn't known.
    const std::int64_t from = node.down ? *node.down : node.first;
    s += "<line class=\"span\" x1=\"" + num(axis.x(from)) + "\" y1=\"" + mid + "\" x2=\"" + num(axis.x(node.last)) +
         "\" y2=\"" + mid + "\" stroke=\"#8c959f\" stroke-width=\"3\"/>\n";
    if (node.main) {
      // The wait ends at the event's start, or at the abort if it never started; with neither, or
      // no down time, no box is drawn.
      const std::optional<std::int64_t>& until = n.started ? n.started : n.aborted;
      if (node.down && until)
        s += "<rect class=\"wait\" x=\"" + num(axis.x(*node.down)) + "\" y=\"" + std::to_string(y + 7) +
             "\" width=\"" + num(std::max(axis.x(*until) - axis.x(*node.down), 2.0)) + "\" height=\"" +
             std::to_string(kRow - 14) + "\" fill=\"#fff1c2\" stroke=\"#d4a72c\"><title>waited " +
             durationText(*until - *node.down) + " for the other nodes</title></rect>\n";
    }
    const std::string_view outcome = outcomeClass(node.state);
    const std::string_view fill = outcome == "completed" ? "#1a7f37" : outcome == "unfinished" ? "#8c959f" : "#cf222e";
    // Drawn last in the row, because SVG paints in document order and the circle must lie over the
    // line's end.
    s += "<circle class=\"outcome " + std::string(outcome) + "\" cx=\"" + num(axis.x(node.last)) + "\" cy=\"" + mid +
         "\" r=\"6\" fill=\"" + std::string(fill) + "\"><title>" + xmlText(node.label) + ": " +
         std::string(stateText(node.state)) + " at " + clockText(node.last) + "</title></circle>\n";
    s += "</g>\n";
  }
  s += "</g>\n";
  return s;
}

}  // namespace

// Must match the layout in nightSvg, or panels overlap: three nodes take 46 + 78 + 34 = 158.
int svgNightHeight(const Night& n) { return kHead + static_cast<int>(n.nodes.size()) * kRow + kGap; }

// Works byte by byte, so the input must be CP437 and not yet escaped: a second pass would turn
// &amp; into &amp;amp;. The cast keeps bytes from 128 up from becoming negative where char is
// signed.
std::string xmlText(std::string_view dosText) {
  std::string out;
  for (char c : dosText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += cp437Char(static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string svgHead(int nightsHeight, bool none, const std::string& logSpec) {
  // The 40 covers the 10 svgDocument leaves above the first night and 30 below the last; it also
  // leaves room for the line at y 30 when there are no nights.
  const int height = 40 + nightsHeight;
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                  std::to_string(kWidth) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                  std::to_string(kWidth) + " " + std::to_string(height) +
                  "\" font-family=\"sans-serif\" font-size=\"13\">\n<title>" + xmlText("VELDRA event nights, " + logSpec) +
                  "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  if (none) s += "<text x=\"10\" y=\"30\">" + xmlText("No event night in " + logSpec) + "</text>\n";
  return s;
}

// Moves top down past the night just drawn, ready for the next call.
std::string svgNight(const Night& n, int& top) {
  std::string s = nightSvg(n, top);
  top += svgNightHeight(n);
  return s;
}

std::string svgTail() { return "</svg>\n"; }

std::string svgDocument(const std::vector<const Night*>& nights, const std::string& logSpec) {
  int height = 0;
  // The heights are summed first, since the head states the picture's size before any night is
  // drawn.
  for (const Night* n : nights) height += svgNightHeight(*n);
  std::string s = svgHead(height, nights.empty(), logSpec);
  int top = 10;
  for (const Night* n : nights) s += svgNight(*n, top);
  return s + svgTail();
}

}  // namespace veldra::ctl
