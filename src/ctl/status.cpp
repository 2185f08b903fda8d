#include <algorithm>
#include <deque>

#include "ctl/commands.h"
#include "ctl/cp437.h"

namespace veldra::ctl {

namespace {

std::string padded(std::string text, std::size_t width, std::size_t shown) {
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

// The time of a line, with its date where the night began on another day.
std::string sinceText(std::int64_t t, std::int64_t nightFirst) {
  if (dateText(t) == dateText(nightFirst)) return clockText(t);
  return dateText(t) + " " + clockText(t);
}

std::string_view stateColour(NodeState s) {
  switch (s) {
    case NodeState::Completed: return sgr::green;
    case NodeState::TimedOut:
    case NodeState::Failed: return sgr::red;
    default: return sgr::cyan;
  }
}

}  // namespace

int statusCommand(Host& host, const std::string& logDirectory, const CellsView& cells, const Style& style,
                  const Sink& out, const Sink& err) {
  const std::int64_t now = civilSeconds(host.now());
  std::string text;

  text += "Cells " + cells.store + ": ";
  if (!cells.problem.empty()) {
    text += std::string(style.paint(sgr::yellow)) + cells.problem + std::string(style.paint(sgr::reset)) + "\n";
  } else {
    text += "event flag " + std::to_string(cells.flag) + (cells.flag ? " (event running)" : " (no event)") +
            ", node count " + std::to_string(cells.count) + "\n";
  }

  const OpenLog log = openLog(host, logDirectory);
  if (!log.ok()) {
    out(text);
    err("veldractl: " + log.error + "\n");
    return 1;
  }
  // Tonight and the nights before it, from the log's tail only.
  std::deque<Night> nights;
  LogSummary summary;
  std::string error;
  const std::int64_t from = std::max<std::int64_t>(0, log.size - kStatusTail);
  const bool read = readNights(host, log, from, [&](Night&& n) {
    nights.push_back(std::move(n));
    if (nights.size() > kRecentNights + 1) nights.pop_front();
  }, summary, error);
  host.close(log.handle);
  if (!read) {
    out(text);
    err("veldractl: " + error + "\n");
    return 1;
  }

  const bool held = cells.problem.empty();
  std::vector<std::string> holdUps;
  if (nights.empty()) {
    text += "No event night in " + log.fileSpec + (from > 0 ? "'s last " + std::to_string(kStatusTail / 1024) + " KiB" : "") +
            ".\n";
    if (held && cells.flag) holdUps.push_back("the event flag is up but no night is in the log");
    if (held && cells.count) holdUps.push_back("the node count is " + std::to_string(cells.count) + " with no night in the log");
  } else {
    const Night& night = nights.back();
    const NightEnd end = night.end();
    text += std::string(style.paint(sgr::bold)) + "Night of " + dateText(night.first) + std::string(style.paint(sgr::reset)) +
            ", first line " + clockText(night.first) + ", last line " + sinceText(night.last, night.first) + ": " +
            std::string(end == NightEnd::Open ? "in progress" : endText(end)) + "\n";
    std::size_t width = 0;
    for (const NodeNight& n : night.nodes) width = std::max(width, toUtf8(n.label).size());
    std::size_t down = 0;
    for (const NodeNight& n : night.nodes) {
      if (n.down) ++down;
      const std::string label = toUtf8(n.label);
      const std::string state(stateText(n.state));
      text += "  " + padded(label, width, label.size()) + (n.main ? "  main " : "       ") +
              std::string(style.paint(stateColour(n.state))) + padded(state, 27, state.size()) +
              std::string(style.paint(sgr::reset)) + " since " + sinceText(n.last, night.first) + "\n";
    }
    // Nodes of recent nights that tonight has not seen.
    std::vector<std::pair<std::string, std::int64_t>> missing;
    for (auto it = nights.rbegin() + 1; it != nights.rend(); ++it)
      for (const NodeNight& n : it->nodes) {
        const bool tonight = std::any_of(night.nodes.begin(), night.nodes.end(),
                                         [&](const NodeNight& t) { return t.label == n.label; });
        const bool listed = std::any_of(missing.begin(), missing.end(),
                                        [&](const auto& m) { return m.first == n.label; });
        if (!tonight && !listed) missing.emplace_back(n.label, n.last);
      }
    for (const auto& [label, last] : missing)
      text += "  " + std::string(style.paint(sgr::yellow)) + "missing: " + toUtf8(label) + ", last seen " +
              dateText(last) + std::string(style.paint(sgr::reset)) + "\n";

    if (held && cells.flag) {
      const NodeNight* main = night.mainNode();
      const std::int64_t last = main ? main->last : night.last;
      if (end != NightEnd::Open)
        holdUps.push_back("the event flag is up but the night of " + dateText(night.first) + " is over (" +
                          std::string(endText(end)) + ")");
      else if (now - last >= kStaleFlag)
        holdUps.push_back("the event flag is up and " + (main ? toUtf8(main->label) + "'s" : std::string("the night's")) +
                          " last line is " + durationText(now - last) + " old");
    }
    if (held && cells.count) {
      if (end != NightEnd::Open)
        holdUps.push_back("the node count is " + std::to_string(cells.count) + " after a night that is over: the next "
                          "night's main node would start before every node is down");
      else if (cells.count > down)
        holdUps.push_back("the node count " + std::to_string(cells.count) + " is above the " + std::to_string(down) +
                          " nodes down tonight");
    }
  }
  for (const std::string& h : holdUps)
    text += std::string(style.paint(sgr::red)) + "holding up: " + h + "; veldra RESET clears it" +
            std::string(style.paint(sgr::reset)) + "\n";
  out(text);
  return 0;
}

}  // namespace veldra::ctl
