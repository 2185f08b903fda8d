#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "ctl/commands.h"
#include "ctl/cp437.h"
#include "ctl/svg.h"

namespace veldra::ctl {

namespace {

std::string isoText(std::int64_t t) {
  const ClockReading c = civilTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

nlohmann::json timeOrNull(const std::optional<std::int64_t>& t) {
  return t ? nlohmann::json(isoText(*t)) : nlohmann::json(nullptr);
}

nlohmann::json secondsOrNull(const std::optional<std::int64_t>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

// One night as JSON: the schema of veldractl(1).
nlohmann::json nightJson(const Night& n) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const NodeNight& node : n.nodes)
    nodes.push_back({{"label", toUtf8(node.label)},
                     {"main", node.main},
                     {"down", timeOrNull(node.down)},
                     {"last", isoText(node.last)},
                     {"last_message", std::string(node.lastMessage)},
                     {"outcome", std::string(stateText(node.state))}});
  nlohmann::json anomalies = nlohmann::json::array();
  for (const std::string& a : n.anomalies()) anomalies.push_back(toUtf8(a));
  const NodeNight* main = n.mainNode();
  return {{"date", dateText(n.first)},
          {"first", isoText(n.first)},
          {"last", isoText(n.last)},
          {"outcome", std::string(endText(n.end()))},
          {"main", main ? nlohmann::json(toUtf8(main->label)) : nlohmann::json(nullptr)},
          {"started", timeOrNull(n.started)},
          {"ended", timeOrNull(n.ended)},
          {"wait_seconds", secondsOrNull(n.waitSeconds())},
          {"event_seconds", secondsOrNull(n.eventSeconds())},
          {"nodes", nodes},
          {"junk_lines", n.junk},
          {"anomalies", anomalies}};
}

// The library reports a fault by throwing: it stays here.
bool dumped(const nlohmann::json& j, std::string& text, std::string& error) {
  try {
    text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    return true;
  } catch (const std::exception& e) {
    error = std::string("JSON: ") + e.what();
    return false;
  }
}

std::string indentedBy(const std::string& text, const std::string& indent) {
  std::string out = indent;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

std::string nightText(const Night& n, const Style& style) {
  const NightEnd end = n.end();
  const std::string_view colour = end == NightEnd::Completed ? sgr::green : end == NightEnd::Open ? sgr::cyan : sgr::red;
  std::string text = std::string(style.paint(sgr::bold)) + "Night of " + dateText(n.first) +
                     std::string(style.paint(sgr::reset)) + " " + clockText(n.first) + " to " +
                     (dateText(n.last) == dateText(n.first) ? "" : dateText(n.last) + " ") + clockText(n.last) + ": " +
                     std::string(style.paint(colour)) + std::string(endText(end)) + std::string(style.paint(sgr::reset)) +
                     "\n";
  const NodeNight* main = n.mainNode();
  text += "  " + std::to_string(n.nodes.size() + n.moreNodes) + (n.nodes.size() + n.moreNodes == 1 ? " node" : " nodes");
  if (main) text += ", main " + toUtf8(main->label);
  if (auto w = n.waitSeconds()) text += "; the main node waited " + durationText(*w) + " for the others";
  if (auto e = n.eventSeconds()) text += "; event " + durationText(*e);
  text += "\n";
  std::size_t width = 0;
  for (const NodeNight& node : n.nodes) width = std::max(width, toUtf8(node.label).size());
  for (const NodeNight& node : n.nodes) {
    const std::string label = toUtf8(node.label);
    text += "  " + label + std::string(width - label.size(), ' ') + "  down " +
            (node.down ? clockText(*node.down) : std::string("--:--:--")) + "  " + std::string(stateText(node.state)) +
            " " + clockText(node.last) + "\n";
  }
  for (const std::string& a : n.anomalies())
    text += "  " + std::string(style.paint(sgr::yellow)) + "! " + toUtf8(a) + std::string(style.paint(sgr::reset)) + "\n";
  return text;
}

}  // namespace

int reportCommand(Host& host, const ReportOptions& options, const Style& style, const Sink& out, const Sink& err) {
  const OpenLog log = openLog(host, options.logDirectory);
  if (!log.ok()) {
    err("veldractl: " + log.error + "\n");
    return 1;
  }
  auto fail = [&](const std::string& e) {
    err("veldractl: " + e + "\n");
    return 1;
  };

  // What is written as each night comes, newest first.
  LogSummary summary;
  std::string error;
  SvgFile svg;
  int svgTop = 10;
  std::string text;
  bool first = true;
  auto begin = [&](int svgHeight, bool none) {
    if (options.svgFile) {
      error = svg.open(*options.svgFile);
      if (error.empty()) error = svg.write(svgHead(svgHeight, none, log.fileSpec));
      if (!error.empty()) return false;
    }
    if (options.json) {
      nlohmann::json head = {{"schema", "veldractl-report/1"}, {"log", toUtf8(log.fileSpec)},
                             {"bytes", summary.bytes},         {"lines", summary.lines},
                             {"junk_lines", summary.junk},     {"stray_lines", summary.strays}};
      if (!dumped(head, text, error)) return false;
      text.erase(text.rfind('}'));
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      out(text + ",\n  \"nights\": [");
    } else if (none) {
      out("No event night in " + toUtf8(log.fileSpec) + ".\n");
    }
    return true;
  };
  auto one = [&](const Night& n) {
    if (options.svgFile && error.empty()) error = svg.write(svgNight(n, svgTop));
    if (options.json) {
      if (error.empty() && dumped(nightJson(n), text, error))
        out(std::string(first ? "\n" : ",\n") + indentedBy(text, "    "));
    } else {
      out((first ? "" : "\n") + nightText(n, style));
    }
    first = false;
  };
  auto end = [&]() {
    if (options.svgFile && error.empty()) error = svg.write(svgTail());
    if (options.svgFile && error.empty()) error = svg.close();
    if (options.json) {
      out(std::string(first ? "" : "\n  ") + "]\n}\n");
      return;
    }
    std::string tail = "\n" + std::to_string(summary.lines) + " lines of the nodes";
    if (summary.junk) tail += ", " + std::to_string(summary.junk) + " not VELDRA's (skipped)";
    if (summary.strays) tail += ", " + std::to_string(summary.strays) + " before the first night";
    out(tail + ".\n");
  };

  bool read = false;
  if (options.nights == 0) {
    // Every night: read twice, never held whole.
    int height = 0;
    std::size_t count = 0;
    bool begun = false;
    read = readNightsNewestFirst(host, log, [&](const Night& n) {
      height += svgNightHeight(n);
      ++count;
    }, [&](Night&& n) {
      if (!begun && !(begun = begin(height, false))) return;
      if (error.empty()) one(n);
    }, summary, error, options.progress);
    if (read && error.empty() && !begun && count == 0) begin(0, true);
  } else {
    // The newest few, held while the log streams by.
    std::deque<Night> nights;
    read = readNights(host, log, 0, [&](Night&& n) {
      nights.push_back(std::move(n));
      if (nights.size() > options.nights) nights.pop_front();
    }, summary, error, options.progress);
    int height = 0;
    for (const Night& n : nights) height += svgNightHeight(n);
    if (read && begin(height, nights.empty()))
      for (auto it = nights.rbegin(); it != nights.rend() && error.empty(); ++it) one(*it);
  }
  host.close(log.handle);
  if (!read || !error.empty()) return fail(error);
  end();
  if (!error.empty()) return fail(error);
  return 0;
}

}  // namespace veldra::ctl
