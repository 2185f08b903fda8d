// veldractl status: the cells and tonight's night, and what holds it up.
#include <algorithm>

#include "ctl/outputs/cp437.h"
#include "ctl/outputs/tonight.h"

namespace veldra::ctl {

namespace {

// `shown` is the width the caller says the text takes. Text already that wide or wider is left as
// it is.
std::string padded(std::string text, std::size_t width, std::size_t shown) {
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

// The states without a case of their own, neither completed nor ended badly, share cyan.
std::string_view stateColour(NodeState s) {
  switch (s) {
    case NodeState::Completed: return sgr::green;
    case NodeState::TimedOut:
    case NodeState::Failed: return sgr::red;
    default: return sgr::cyan;
  }
}

// Cells that cannot be read give their error in yellow in place of the values, and the command
// goes on to the log.
std::string cellsText(const CellsView& cells, const Style& style) {
  std::string text = "Cells " + cells.store + ": ";
  if (!cells.bytes) return text + style.painted(sgr::yellow, cells.bytes.error().text()) + "\n";
  const CellBytes& b = *cells.bytes;
  return text + "event flag " + std::to_string(b.flag) + (b.flag ? " (event running)" : " (no event)") +
         ", node count " + std::to_string(b.count) + "\n";
}

// Tonight's night: its state, each node, the nodes it lacks, and what is wrong.
std::string nightText(const Tonight& t, const Style& style) {
  // `t` must hold at least one night and a judgement; `statusCommand` calls this only when the
  // judgement is there. The last of the nights is the one shown.
  auto paint = [&](std::string_view colour, const std::string& s) { return style.painted(colour, s); };
  const Night& night = t.nights.back();
  const Judgement& j = *t.judgement;
  std::string text = paint(sgr::bold, "Night of " + dateText(night.first)) + ", first line " +
                     whenText(night.first, t.now) + ", last line " + whenText(night.last, t.now) + ": " +
                     paint(statusColour(j.status), std::string(nightStateText(j.state))) + "\n";
  if (!j.reason.empty()) text += "  " + toUtf8(j.reason) + "\n";
  // Nodes seen and nodes missing are measured together, so their columns line up.
  std::size_t width = 0;
  for (const NodeNight& n : night.nodes) width = std::max(width, toUtf8(n.label).size());
  for (const MissingNode& m : night.missing) width = std::max(width, toUtf8(m.label).size());
  for (const NodeNight* node : nodesInLabelOrder(night)) {
    const NodeNight& n = *node;
    const std::string label = toUtf8(n.label);
    const std::string state(stateText(n.state));
    // "main" with its blanks and the blanks in its place are both seven wide. The state is padded
    // to 27 before it is painted, so the colour codes do not count towards its width.
    text += "  " + padded(label, width, label.size()) + (n.main ? "  main " : "       ") +
            paint(stateColour(n.state), padded(state, 27, state.size())) + " since " + whenText(n.last, t.now) + "\n";
  }
  // The nodes of recent nights that tonight has not seen.
  const bool waiting = j.state == NightState::WaitingForNodes;
  // The same missing node reads "not down yet" while the night waits for its nodes, and "missing"
  // otherwise. The 12 and 7 are the lengths of those two texts and must change with them.
  for (const MissingNode& m : night.missing) {
    const std::string label = toUtf8(m.label);
    text += "  " + padded(label, width, label.size()) + "       " +
            paint(sgr::yellow, padded(waiting ? "not down yet" : "missing", 27, waiting ? 12 : 7)) + " last seen " +
            whenText(m.lastSeen, t.now) + "\n";
  }
  for (const Anomaly& a : j.anomalies)
    text += "  " + paint(statusColour(a.status), "! " + toUtf8(a.what)) + ": " + toUtf8(a.probably) + "; " +
            toUtf8(a.clears) + "\n";
  // Notes with this ending are dropped, as the rows above already list the nodes not seen tonight.
  for (const std::string& note : j.notes)
    if (!note.ends_with("not down yet")) text += "  " + toUtf8(note) + "\n";
  if (needsAction(j.state) && !j.clears.empty()) text += "  to clear: " + toUtf8(j.clears) + "\n";
  return text;
}

}  // namespace

// Returns the verdict's status as the exit status, or `kUnknown` when the log cannot be looked at.
int statusCommand(Files& files, Clock& clock, const LookOptions& options, const CellsView& cells, const Style& style,
                  const Sink& out, const Sink& err) {
  // The cells are put into words first, so they reach `out` even when the look at the log fails.
  std::string text = cellsText(cells, style);
  const ErrorOr<Tonight, Problem> t = lookAtTonight(files, clock, options, &cells);
  if (!t) {
    out(text);
    err("veldractl: " + t.error().text() + "\n");
    return kUnknown;
  }
  // The verdict is made with or without a night, so the last line and the exit status come from
  // the same value in both cases.
  const Verdict v = verdictOn(*t, options);
  if (t->judgement)
    text += nightText(*t, style);
  else
    text += "No event night in " + toUtf8(t->logPath) + ".\n";
  const std::string word(statusWord(v.status));
  // Without a night the whole line takes the status's colour.
  if (t->judgement)
    text += style.painted(statusColour(v.status), word) + ": " + v.line + "\n";
  else
    text += style.painted(statusColour(v.status), word + ": " + v.line) + "\n";
  out(text);
  return v.status;
}

}  // namespace veldra::ctl
