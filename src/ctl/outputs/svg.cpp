// The SVG picture of the nights, laid out and written as text.
#include "ctl/outputs/svg.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>
#include <vector>

#include "ctl/outputs/cp437.h"
#include "ctl/outputs/report.h"

namespace veldra::ctl {

namespace {

// All sizes are in the units of the picture's view box. `nightSvg` and `svgNightHeight` both build
// on kHead and kRow, and the overview's two functions on kOverviewHead and kOverviewRow, so a size
// changed here moves the drawing and the height reserved for it together.
constexpr int kWidth = 960;
constexpr int kLabels = 190;  // the label column
constexpr int kRight = 30;
constexpr int kRow = 26;
constexpr int kHead = 62;    // title, reason and axis above a night's rows
constexpr int kGap = 30;     // between two nights
constexpr int kTitle = 34;   // the picture's title
constexpr int kLegend = 30;  // the legend under it
constexpr int kOverviewRow = 16;
constexpr int kOverviewHead = 40;  // its heading and axis

constexpr std::string_view kGreen = "#1a7f37", kRed = "#cf222e", kGrey = "#8c959f", kBlue = "#0969da",
                           kAmber = "#9a6700";

// One decimal for coordinates worked out from times; 559.96 becomes "560.0".
std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The words serve as CSS class and as `data-outcome`, and are compared as text in `outcomeFill`
// and `nightSvg`. A change to "completed" or "unfinished" must be made there too.
std::string_view outcomeClass(NodeState s) {
  switch (s) {
    case NodeState::Completed: return "completed";
    case NodeState::TimedOut: return "timed-out";
    case NodeState::Failed: return "failed";
    default: return "unfinished";
  }
}

// Timed out and failed share red, which the legend shows as one entry.
std::string_view outcomeFill(NodeState s) {
  const std::string_view c = outcomeClass(s);
  return c == "completed" ? kGreen : c == "unfinished" ? kGrey : kRed;
}

constexpr Palette kPictureColours{kGreen, kAmber, kRed};

// An axis with round ticks: the step is the first of these that gives at
// most six intervals, and both ends are on a tick.
struct Axis {
  std::int64_t from = 0, to = 1, step = 1;
  int left = kLabels, right = kWidth - kRight;
  // For 130 to 1000 the step of 120 gives 120 to 1080, eight intervals, so it is passed over; 300
  // gives 0 to 1200, four intervals, and is taken. If no step gives six or fewer, the last one,
  // two days, stays in force and there are more ticks.
  Axis(std::int64_t a, std::int64_t b, int l, int r) : left(l), right(r) {
    static constexpr std::int64_t kSteps[] = {1,   2,    5,    10,   15,   30,    60,    120,   300,   600,
                                              900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};
    // A night of a single moment would leave no span, and `x` would divide by zero. One second is
    // the least an axis covers.
    if (b <= a) b = a + 1;
    for (std::int64_t s : kSteps) {
      step = s;
      from = floorTo(a, s);
      to = ceilTo(b, s);
      if ((to - from) / s <= 6) break;
    }
  }
  // Division in C++ rounds towards zero, so a time below zero is first moved down: with a step of
  // 60, -1 becomes -60 and then stays -60, where plain division would give 0.
  static std::int64_t floorTo(std::int64_t t, std::int64_t s) { return (t >= 0 ? t : t - s + 1) / s * s; }
  // A time already on a tick stays there: with a step of 60, 60 gives 60 and 61 gives 120.
  static std::int64_t ceilTo(std::int64_t t, std::int64_t s) { return floorTo(t + s - 1, s); }
  // `from` falls on `left` and `to` on `right`, with the rest in proportion. On a night's panel,
  // from 190 to 930, the middle of the span is at 560. A time outside the axis is not held back
  // and would be drawn outside it.
  double x(std::int64_t t) const {
    return left + (right - left) * static_cast<double>(t - from) / static_cast<double>(to - from);
  }
  // With steps of a minute or more the ticks fall on whole minutes, so the seconds are cut off.
  std::string label(std::int64_t t) const {
    const std::string c = clockText(t);
    return step < 60 ? c : c.substr(0, 5);
  }
  // Tick lines from `y1` to `y2`, their labels above `y1`.
  std::string ticks(int y1, int y2) const {
    std::string s;
    // Both ends are multiples of the step, so the loop draws a tick at `to` as well.
    for (std::int64_t t = from; t <= to; t += step) {
      const std::string xs = num(x(t));
      s += "<line class=\"tick\" x1=\"" + xs + "\" y1=\"" + std::to_string(y1) + "\" x2=\"" + xs + "\" y2=\"" +
           std::to_string(y2) + "\" stroke=\"#d0d7de\"/>\n";
      s += "<text class=\"tick\" x=\"" + xs + "\" y=\"" + std::to_string(y1 - 4) +
           "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#57606a\">" + label(t) + "</text>\n";
    }
    return s;
  }
};

// A width under 2 is drawn as 2, so that an event or a wait of no length can still be seen. The
// title, which viewers show as a tooltip, is escaped here and must come as DOS text; without one
// the element closes itself.
std::string rect(const char* cls, double x, int y, double w, int h, std::string_view fill, std::string_view stroke,
                 const std::string& title = "") {
  std::string s = "<rect class=\"" + std::string(cls) + "\" x=\"" + num(x) + "\" y=\"" + std::to_string(y) +
                  "\" width=\"" + num(std::max(w, 2.0)) + "\" height=\"" + std::to_string(h) + "\" fill=\"" +
                  std::string(fill) + "\" stroke=\"" + std::string(stroke) + "\"";
  if (title.empty()) return s + "/>\n";
  return s + "><title>" + xmlText(title) + "</title></rect>\n";
}

// The words are escaped and converted here, so callers pass DOS text as it is. `extra` goes into
// the tag unchanged and must begin with a blank.
std::string text(const char* cls, int x, int y, const std::string& dosText, std::string_view fill = "#24292f",
                 const char* extra = "") {
  return "<text class=\"" + std::string(cls) + "\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\" fill=\"" + std::string(fill) + "\"" + extra + ">" + xmlText(dosText) + "</text>\n";
}

std::string legend(int top) {
  const int y = top + 8;
  std::string s = "<g class=\"legend\">\n";
  int x = 10;
  // Draws a swatch with its words and then moves `x` on by `width`. The swatch is built from `x`
  // before the call, so it stands where the words do. The widths are set by hand and add up to
  // 893, which from 10 ends at 903, inside the picture's 960.
  auto item = [&](const std::string& swatch, const std::string& words, int width) {
    s += swatch + text("legend", x + 21, y + 10, words, "#24292f", " font-size=\"11\"");
    x += width;
  };
  item(rect("legend-wait", x, y, 16, 12, "#fff1c2", "#d4a72c"), "main node waits for the nodes", 205);
  item(rect("legend-event", x, y, 16, 12, "#ddf4ff", "#54aeff"), "event", 58);
  item("<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(y + 6) + "\" x2=\"" + std::to_string(x + 16) +
           "\" y2=\"" + std::to_string(y + 6) + "\" stroke=\"" + std::string(kGrey) + "\" stroke-width=\"3\"/>\n",
       "a node's lines", 105);
  item("<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(y + 6) + "\" x2=\"" + std::to_string(x + 16) +
           "\" y2=\"" + std::to_string(y + 6) + "\" stroke=\"" + std::string(kGrey) +
           "\" stroke-width=\"2\" stroke-dasharray=\"4 3\"/>\n",
       "still waiting", 98);
  for (const auto& [fill, words, width] : {std::tuple{kGreen, "completed", 90}, {kRed, "failed, timed out", 122},
                                          {kGrey, "unfinished", 90}}) {
    item("<circle cx=\"" + std::to_string(x + 8) + "\" cy=\"" + std::to_string(y + 6) + "\" r=\"6\" fill=\"" +
             std::string(fill) + "\"/>\n",
         words, width);
  }
  item(rect("legend-missing", x, y, 16, 12, "#ffebe9", kRed), "never came down", 125);
  return s + "</g>\n";
}

// The title gives the event and the wait only where the night has them, and the second date only
// when the night ends on another day.
std::string titleOf(const Night& n, const Judgement& j) {
  std::string title = "Night of " + dateText(n.first) + ", " + clockText(n.first) + " to " +
                      (dateText(n.last) == dateText(n.first) ? "" : dateText(n.last) + " ") + clockText(n.last) +
                      ": " + std::string(nightStateText(j.state));
  if (auto e = n.eventSeconds()) title += ", event " + durationText(*e);
  if (auto w = n.waitSeconds()) title += ", main node waited " + durationText(*w);
  return title;
}

// Draws one night's panel with `top` as its upper edge. It may take no more room than
// `svgNightHeight` reserves: the head, a row for each seen or missing node, and the gap. Later
// elements cover earlier ones, so the order of drawing is ticks, event, then the rows.
std::string nightSvg(const Night& n, const Judgement& j, int top) {
  // The axis reaches the time of the judgement when that is later than the last line, so a night
  // still going on shows the time passed since.
  const std::int64_t end = std::max(j.asOf, n.last);
  const Axis axis(n.first, end, kLabels, kWidth - kRight);
  const std::vector<const NodeNight*> nodes = nodesInLabelOrder(n);
  const int rows = static_cast<int>(nodes.size() + n.missing.size());
  const int rowsTop = top + kHead;
  const int bottom = rowsTop + rows * kRow;
  std::string s = "<g class=\"night\" data-date=\"" + dateText(n.first) + "\" data-state=\"" +
                  std::string(nightStateText(j.state)) + "\">\n";
  s += text("title", 10, top + 16, titleOf(n, j), statusColour(j.status, kPictureColours), " font-weight=\"bold\"");
  // The reason, when the title does not already say it all.
  std::string why = j.state == NightState::Completed ? "" : j.reason;
  // The first anomaly alone is spelled out and the others are counted: three of them end in "(and
  // 2 more)". A completed night shows no reason of its own, so this line appears for it only with
  // an anomaly.
  if (!j.anomalies.empty()) why += std::string(why.empty() ? "" : "; ") + j.anomalies.front().what;
  if (j.anomalies.size() > 1) why += " (and " + std::to_string(j.anomalies.size() - 1) + " more)";
  if (!why.empty()) s += text("reason", 10, top + 33, why, "#57606a", " font-size=\"12\"");
  s += axis.ticks(rowsTop - 4, bottom);
  // The event, behind every row, as far as it has got.
  if (n.started) {
    // An end is used when it belongs to this start; otherwise the box runs to the end of the axis
    // and its title says the event has not ended.
    const std::int64_t until = n.endedAfterStart() ? *n.ended : end;
    s += rect("event", axis.x(*n.started), rowsTop, axis.x(until) - axis.x(*n.started), rows * kRow, "#ddf4ff",
              "#54aeff", n.endedAfterStart() ? "event " + durationText(elapsed(*n.started, until)) : "event, not ended");
  }
  int r = 0;
  for (const NodeNight* node : nodes) {
    const int y = rowsTop + r++ * kRow;
    const std::string mid = std::to_string(y + kRow / 2);
    s += "<g class=\"node\" data-outcome=\"" + std::string(outcomeClass(node->state)) + "\">\n";
    s += text("label", 10, y + kRow / 2 + 4, node->label + (node->main ? " (main)" : ""));
    // A node with no time of going down gets its line from its first entry.
    const std::int64_t from = node->down ? *node->down : node->first;
    s += "<line class=\"span\" x1=\"" + num(axis.x(from)) + "\" y1=\"" + mid + "\" x2=\"" + num(axis.x(node->last)) +
         "\" y2=\"" + mid + "\" stroke=\"" + std::string(kGrey) + "\" stroke-width=\"3\"/>\n";
    // This covers the states `outcomeClass` has no case for. The dashes are drawn only when the
    // axis goes on past the node's last line.
    const bool unfinished = outcomeClass(node->state) == "unfinished";
    if (unfinished && end > node->last)  // still waiting: as far as the night has got
      s += "<line class=\"still\" x1=\"" + num(axis.x(node->last)) + "\" y1=\"" + mid + "\" x2=\"" + num(axis.x(end)) +
           "\" y2=\"" + mid + "\" stroke=\"" + std::string(kGrey) + "\" stroke-width=\"2\" stroke-dasharray=\"4 3\"/>\n";
    if (node->main) {
      // The main node's wait ends with the event's start, failing that with the abort, and failing
      // both at the end of the axis. Without a time of going down no wait is drawn.
      const std::optional<std::int64_t> until = n.started ? n.started : n.aborted ? n.aborted : std::optional(end);
      if (node->down && until)
        s += rect("wait", axis.x(*node->down), y + 7, axis.x(*until) - axis.x(*node->down), kRow - 14, "#fff1c2",
                  "#d4a72c", "waited " + durationText(elapsed(*node->down, *until)) + " for the other nodes");
    }
    // The circle comes after the line and the wait box, so that it stays visible on top of both.
    s += "<circle class=\"outcome " + std::string(outcomeClass(node->state)) + "\" cx=\"" + num(axis.x(node->last)) +
         "\" cy=\"" + mid + "\" r=\"6\" fill=\"" + std::string(outcomeFill(node->state)) + "\"><title>" +
         xmlText(node->label + ": " + std::string(stateText(node->state)) + " at " + clockText(node->last)) +
         "</title></circle>\n";
    s += "</g>\n";
  }
  // `r` runs on from the rows above, which puts the missing nodes under those seen. They have no
  // times of this night, so the box spans the whole axis.
  for (const MissingNode& m : n.missing) {
    const int y = rowsTop + r++ * kRow;
    s += "<g class=\"node missing\">\n";
    s += text("label", 10, y + kRow / 2 + 4, m.label, kRed);
    s += rect("missing", axis.left, y + 5, axis.right - axis.left, kRow - 10, "#ffebe9", kRed);
    s += text("missing", axis.left + 8, y + kRow / 2 + 4,
              "never came down (last seen " + dateText(m.lastSeen) + " " + clockText(m.lastSeen) + ")", kRed,
              " font-size=\"12\"");
    s += "</g>\n";
  }
  s += "</g>\n";
  return s;
}

// The overview above the panels: a compact row per night, what of it is
// needed once every night has been counted.
struct SvgOverview {
  // Times are kept as the log has them, and `last` already takes in the time of the judgement.
  // Copies are held because the picture's head is made after the counting pass, before the nights
  // are given again.
  std::int64_t first = 0, last = 0;
  std::optional<std::int64_t> down, started, ended, aborted;  // the main node's down, the event
  NightState state = NightState::Completed;
  int status = kOk;
  std::size_t nodes = 0, missing = 0;
};

// `down` stays empty when the night has no main node or that node has no such time, and the
// overview then draws no wait. `ended` is taken over only when it follows the start.
SvgOverview svgOverviewOf(const Night& n, const Judgement& j) {
  SvgOverview o;
  o.first = n.first;
  o.last = std::max(j.asOf, n.last);
  if (const NodeNight* main = n.mainNode()) o.down = main->down;
  o.started = n.started;
  o.aborted = n.aborted;
  if (n.endedAfterStart()) o.ended = n.ended;
  o.state = j.state;
  o.status = j.status;
  o.nodes = n.nodes.size();
  o.missing = n.missing.size();
  return o;
}

// Used twice for each night, to sum the picture's height and to move on to the next panel. It must
// agree with what `nightSvg` draws. Three rows give 62 + 78 + 30 = 170.
int svgNightHeight(const Night& n) {
  return kHead + static_cast<int>(n.nodes.size() + n.missing.size()) * kRow + kGap;
}

// A single night needs no overview and takes no height; `begin` tests for the same limit of two.
// Three nights give 40 + 48 + 30 = 118.
int overviewHeight(std::size_t nights) {
  return nights < 2 ? 0 : kOverviewHead + static_cast<int>(nights) * kOverviewRow + kGap;
}

// Seconds into the night's first day: every night on one axis of the clock.
std::int64_t intoDay(std::int64_t t, std::int64_t first) { return t - Axis::floorTo(first, 86400); }

// Draws the nights under each other on one clock, each measured from midnight of its own first
// day. A night from 23:50 to 00:40 lies at 85800 to 88800, so it runs on past 86400 and does not
// jump back to the left.
std::string overviewSvg(const std::vector<SvgOverview>& rows, int top) {
  std::int64_t from = 0, to = 0;
  bool any = false;
  for (const SvgOverview& o : rows) {
    const std::int64_t a = intoDay(o.down.value_or(o.first), o.first), b = intoDay(o.last, o.first);
    // The first row sets both ends. Were they to start from the zeros above, the axis would reach
    // back to midnight for nights that begin late in the evening.
    from = any ? std::min(from, a) : a;
    to = any ? std::max(to, b) : b;
    any = true;
  }
  // Wider than a panel's label column, as a label here holds the date, the state and the number
  // missing.
  const int labels = 250;
  const Axis axis(from, to, labels, kWidth - kRight);
  const int rowsTop = top + kOverviewHead;
  std::string s = "<g class=\"overview\">\n";
  s += text("heading", 10, top + 14, "The nights, newest first", "#24292f", " font-weight=\"bold\"");
  s += axis.ticks(rowsTop - 2, rowsTop + static_cast<int>(rows.size()) * kOverviewRow);
  int r = 0;
  // The rows were collected oldest first, so they are walked backwards to match the panels below.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it, ++r) {
    const SvgOverview& o = *it;
    const int y = rowsTop + r * kOverviewRow;
    const std::string label = dateText(o.first) + "  " + std::string(nightStateText(o.state)) +
                              (o.missing ? " (" + std::to_string(o.missing) + " missing)" : "");
    s += "<g class=\"overview-night\" data-state=\"" + std::string(nightStateText(o.state)) + "\">\n";
    s += text("label", 10, y + 12, label, statusColour(o.status, kPictureColours), " font-size=\"11\"");
    auto x = [&](std::int64_t t) { return axis.x(intoDay(t, o.first)); };
    // The same choice as in a night's panel: the start, else the abort, else the end of the night.
    const std::optional<std::int64_t> waited = o.started ? o.started : o.aborted ? o.aborted : std::optional(o.last);
    if (o.down && waited)
      s += rect("overview-wait", x(*o.down), y + 3, x(*waited) - x(*o.down), kOverviewRow - 6, "#fff1c2", "#d4a72c");
    // An event with no end to show runs to the night's last moment, where the dot is drawn.
    if (o.started) {
      const std::int64_t until = o.ended && *o.ended >= *o.started ? *o.ended : o.last;
      s += rect("overview-event", x(*o.started), y + 3, x(until) - x(*o.started), kOverviewRow - 6, "#ddf4ff", "#54aeff");
    }
    s += "<circle cx=\"" + num(x(o.last)) + "\" cy=\"" + std::to_string(y + kOverviewRow / 2) + "\" r=\"4\" fill=\"" +
         std::string(statusColour(o.status, kPictureColours)) + "\"/>\n";
    s += "</g>\n";
  }
  return s + "</g>\n";
}

}  // namespace

// Works byte by byte: the five characters XML reserves become entities and the rest go through the
// code page table. With the quotes escaped too, the result can stand in an attribute as well as
// between tags. It must be applied once, since a second pass would turn "&amp;" into "&amp;amp;"
// and convert text that is already UTF-8.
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


namespace {

// The picture is made in pieces as the nights come: the head (which needs
// the height of all the nights and their overview), each night, the tail.
class PictureForm : public ReportForm {
 public:
  explicit PictureForm(std::string logPath) : logPath_(std::move(logPath)) {}
  // Asks for the counting pass. Without it `begin` would write a height with no room for the
  // nights, and there would be no overview.
  bool counts() const override { return true; }
  // Must see the same nights that `night` is given later, or the height in the head will not fit
  // the panels.
  void count(const Night& n, const Judgement& j) override {
    nightsHeight_ += svgNightHeight(n);
    overview_.push_back(svgOverviewOf(n, j));
  }

  // The height is the sum of all that is drawn below plus a margin of 10. Two nights of three rows
  // each give 34 + 30 + 102 + 340 + 10 = 516. A part added to the picture must be added both here
  // and to `top_`.
  void begin(bool none) override {
    const int height = kTitle + kLegend + overviewHeight(overview_.size()) + nightsHeight_ + (none ? 30 : 0) + 10;
    const std::string title = "VELDRA event nights, " + logPath_;
    picture_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
               std::to_string(kWidth) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
               std::to_string(kWidth) + " " + std::to_string(height) +
               "\" font-family=\"sans-serif\" font-size=\"13\">\n<title>" + xmlText(title) +
               "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    picture_ += text("heading", 10, 22, title, "#24292f", " font-size=\"15\" font-weight=\"bold\"");
    picture_ += legend(kTitle);
    top_ = kTitle + kLegend;
    // The 30 added for this message is the same 30 that the height above counts for it.
    if (none) {
      picture_ += text("none", 10, top_ + 20, "No event night in " + logPath_);
      top_ += 30;
    }
    if (overview_.size() >= 2) {
      picture_ += overviewSvg(overview_, top_);
      top_ += overviewHeight(overview_.size());
    }
  }

  // Each panel is drawn at `top_`, which then moves down by the height counted for that night.
  void night(const Night& n, const Judgement& j) override {
    picture_ += nightSvg(n, j, top_);
    top_ += svgNightHeight(n);
  }

  // Closes the root element that `begin` opened, so the picture is whole only after this call. The
  // summary's counts are not shown in it.
  void end(const LogSummary&) override { picture_ += "</svg>\n"; }
  // The picture is moved out, so it can be asked for once.
  ErrorOr<std::string, Problem> document() override { return std::move(picture_); }

 private:
  std::string logPath_;
  int nightsHeight_ = 0;
  std::vector<SvgOverview> overview_;  // oldest first, drawn newest first
  std::string picture_;
  int top_ = 0;  // where the next panel goes
};

}  // namespace

std::unique_ptr<ReportForm> pictureForm(const std::string& logPath) { return std::make_unique<PictureForm>(logPath); }

}  // namespace veldra::ctl
