// veldractl status: the cells and tonight's night, and what holds it up.
#include <algorithm>

#include "ctl/commands.h"
#include "ctl/cp437.h"

namespace veldra::ctl {

namespace {

// The caller passes the width the text takes on screen, and only the missing blanks are added.
// Text as wide as the column or wider is returned whole, not cut.
std::string padded(std::string text, std::size_t width, std::size_t shown) {
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

// States other than the three named here, such as a node still waiting, are cyan.
std::string_view stateColour(NodeState s) {
  switch (s) {
    case NodeState::Completed: return sgr::green;
    case NodeState::TimedOut:
    case NodeState::Failed: return sgr::red;
    default: return sgr::cyan;
  }
}

std::string_view statusColour(int status) {
  return status == kOk ? sgr::green : status == kWarning ? sgr::yellow : sgr::red;
}

}  // namespace

// The exit code is the status of the verdict printed last, or kUnknown when tonight's log could
// not be looked at.
int statusCommand(Host& host, const LookOptions& options, const CellsView& cells, const Style& style,
                  const Sink& out, const Sink& err) {
  std::string text;
  text += "Cells " + cells.store + ": ";
  // Flag and count mean something only when problem is empty; otherwise the reason stands in their
  // place. Any flag other than 0 counts as a running event.
  if (!cells.problem.empty()) {
    text += std::string(style.paint(sgr::yellow)) + cells.problem + std::string(style.paint(sgr::reset)) + "\n";
  } else {
    text += "event flag " + std::to_string(cells.flag) + (cells.flag ? " (event running)" : " (no event)") +
            ", node count " + std::to_string(cells.count) + "\n";
  }
  const Tonight t = lookAtTonight(host, options, &cells);
  // The line about the cells is still printed when the log fails, since it does not depend on the
  // log.
  if (!t.error.empty()) {
    out(text);
    err("veldractl: " + t.error + "\n");
    return kUnknown;
  }
  // With colour off both paint calls give empty text, so the string comes back unchanged.
  auto paint = [&](std::string_view colour, const std::string& s) {
    return std::string(style.paint(colour)) + s + std::string(style.paint(sgr::reset));
  };
  // Without a judgement there is no night to show, and the function must return before
  // nights.back() below, which needs a list that is not empty.
  if (!t.judgement) {
    text += "No event night in " + toUtf8(t.fileSpec) + ".\n";
    text += paint(statusColour(t.status), std::string(statusWord(t.status)) + ": " + t.line) + "\n";
    out(text);
    return t.status;
  }
  const Night& night = t.nights.back();
  const Judgement& j = *t.judgement;
  text += paint(sgr::bold, "Night of " + dateText(night.first)) + ", first line " + whenText(night.first, t.now) +
          ", last line " + whenText(night.last, t.now) + ": " +
          paint(statusColour(j.status), std::string(nightStateText(j.state))) + "\n";
  if (!j.reason.empty()) text += "  " + toUtf8(j.reason) + "\n";
  // Nodes seen and nodes missing share one column, so both lists are measured before the first
  // row.
  std::size_t width = 0;
  for (const NodeNight& n : night.nodes) width = std::max(width, toUtf8(n.label).size());
  for (const MissingNode& m : night.missing) width = std::max(width, toUtf8(m.label).size());
  for (const NodeNight* node : nodesInLabelOrder(night)) {
    const NodeNight& n = *node;
    const std::string label = toUtf8(n.label);
    const std::string state(stateText(n.state));
    // "  main " and its blank counterpart are both 7 characters, which keeps the states aligned.
    // The state is padded to 27 before it is painted, so the colour codes do not count towards the
    // width.
    text += "  " + padded(label, width, label.size()) + (n.main ? "  main " : "       ") +
            paint(stateColour(n.state), padded(state, 27, state.size())) + " since " + whenText(n.last, t.now) + "\n";
  }
  // The nodes of recent nights that tonight has not seen.
  const bool waiting = j.state == NightState::WaitingForNodes;
  for (const MissingNode& m : night.missing) {
    const std::string label = toUtf8(m.label);
    // 12 and 7 are the lengths of "not down yet" and "missing" and must change with the words:
    // they give 15 and 20 blanks, to the same 27 columns as the states above.
    text += "  " + padded(label, width, label.size()) + "       " +
            paint(sgr::yellow, padded(waiting ? "not down yet" : "missing", 27, waiting ? 12 : 7)) + " last seen " +
            whenText(m.lastSeen, t.now) + "\n";
  }
  for (const Anomaly& a : j.anomalies)
    text += "  " + paint(statusColour(a.status), "! " + toUtf8(a.what)) + ": " + toUtf8(a.probably) + "; " +
            toUtf8(a.clears) + "\n";
  // Notes with this ending are left out because the rows of missing nodes above already tell it.
  for (const std::string& note : j.notes)
    if (!note.ends_with("not down yet")) text += "  " + toUtf8(note) + "\n";
  if (needsAction(j.state) && !j.clears.empty()) text += "  to clear: " + toUtf8(j.clears) + "\n";
  text += paint(statusColour(t.status), std::string(statusWord(t.status))) + ": " + t.line + "\n";
  out(text);
  return t.status;
}

}  // namespace veldra::ctl
