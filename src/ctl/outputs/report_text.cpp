// The report as text: a block per night, newest first, and what was read.
#include <algorithm>

#include "ctl/outputs/cp437.h"
#include "ctl/outputs/report.h"

namespace veldra::ctl {

namespace {

// The smaller of the two sizes is subtracted, so a label longer than `width` comes back whole and
// the unsigned difference cannot wrap. A label of 4 bytes in a width of 6 gets two blanks.
std::string padded(const std::string& label, std::size_t width) {
  return label + std::string(width - std::min(width, label.size()), ' ');
}

// All the calls append to one string: `begin` when the log holds no night, `night` a block each,
// `end` the totals. The nights stand in the order they are given.
class TextForm : public ReportForm {
 public:
  TextForm(std::string logPath, const Style& style, std::int64_t now)
      : logPath_(std::move(logPath)), style_(style), now_(now) {}

  void begin(bool none) override {
    if (none) text_ += "No event night in " + toUtf8(logPath_) + ".\n";
  }

  void night(const Night& n, const Judgement& j) override {
    // The blank line goes before a block and not after it, so the first block has none above it.
    if (nights_++ > 0) text_ += "\n";
    text_ += heading(n, j);
    // Seen and missing nodes share one label column, so both lists are measured before a row is
    // written. The converted label is measured, as that is what `padded` gets.
    std::size_t width = 0;
    for (const NodeNight& node : n.nodes) width = std::max(width, toUtf8(node.label).size());
    for (const MissingNode& m : n.missing) width = std::max(width, toUtf8(m.label).size());
    for (const NodeNight* node : nodesInLabelOrder(n))
      text_ += "  " + padded(toUtf8(node->label), width) + "  down " +
               (node->down ? clockText(*node->down) : std::string("--:--:--")) + "  " +
               std::string(stateText(node->state)) + " " + clockText(node->last) + " (" +
               std::string(messageText(node->lastMessage)) + ")\n";
    for (const MissingNode& m : n.missing)
      text_ += "  " + padded(toUtf8(m.label), width) + "  never came down (last seen " + whenText(m.lastSeen, now_) + ")\n";
    for (const Anomaly& a : j.anomalies)
      text_ += "  " + style_.painted(statusColour(a.status), "! " + toUtf8(a.what)) + ": " + toUtf8(a.probably) + "; " +
               toUtf8(a.clears) + "\n";
    for (const std::string& note : j.notes) text_ += "  " + toUtf8(note) + "\n";
    if (needsAction(j.state) && !j.clears.empty()) text_ += "  to clear: " + toUtf8(j.clears) + "\n";
  }

  // The line of totals follows the no-night message too. Counts of zero are left out: 1200 lines,
  // 3 junk and no strays give "1200 lines of the nodes, 3 not VELDRA's (skipped)."
  void end(const LogSummary& summary) override {
    text_ += "\n" + std::to_string(summary.lines) + " lines of the nodes";
    if (summary.junk) text_ += ", " + std::to_string(summary.junk) + " not VELDRA's (skipped)";
    if (summary.strays) text_ += ", " + std::to_string(summary.strays) + " before the first night";
    text_ += ".\n";
  }

  // The text is moved out, not copied, so it can be asked for once.
  ErrorOr<std::string, Problem> document() override { return std::move(text_); }

 private:
  // "Night of ... to ...: state, reason" and the line of its nodes, wait and event.
  std::string heading(const Night& n, const Judgement& j) const {
    // The second date is written only when it differs from the first, as for a night that runs
    // past midnight.
    std::string text = style_.painted(sgr::bold, "Night of " + dateText(n.first)) + " " + clockText(n.first) + " to " +
                       (dateText(n.last) == dateText(n.first) ? "" : dateText(n.last) + " ") + clockText(n.last) +
                       ": " + style_.painted(statusColour(j.status), nightStateText(j.state)) +
                       (j.reason.empty() ? "" : ", " + toUtf8(j.reason)) + "\n";
    // `moreNodes` counts nodes beyond those in `nodes`, so the number told can be larger than the
    // rows listed below it. Missing nodes are not in it.
    const std::size_t nodes = n.nodes.size() + n.moreNodes;
    text += "  " + std::to_string(nodes) + (nodes == 1 ? " node" : " nodes");
    if (const NodeNight* main = n.mainNode()) text += ", main " + toUtf8(main->label);
    if (auto w = n.waitSeconds()) text += "; the main node waited " + durationText(*w) + " for the others";
    if (auto e = n.eventSeconds()) text += "; event " + durationText(*e);
    return text + "\n";
  }

  std::string logPath_;
  Style style_;
  std::int64_t now_;
  std::string text_;
  std::size_t nights_ = 0;
};

}  // namespace

std::unique_ptr<ReportForm> textForm(const std::string& logPath, const Style& style, std::int64_t now) {
  return std::make_unique<TextForm>(logPath, style, now);
}

}  // namespace veldra::ctl
