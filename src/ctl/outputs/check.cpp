// veldractl check: tonight's state in one line and an exit status a
// monitoring tool reads.
#include <algorithm>

#include "ctl/outputs/cp437.h"
#include "ctl/outputs/tonight.h"

namespace veldra::ctl {

namespace {

// label=value[UOM];warn;crit;min;max, as the monitoring tools read it.
std::string perfValue(const std::string& label, std::optional<std::int64_t> value, const char* unit,
                      const std::optional<Range>& warn = std::nullopt, const std::optional<Range>& crit = std::nullopt) {
  if (!value) return "";
  return " " + label + "=" + std::to_string(*value) + unit + ";" + (warn ? warn->text() : "") + ";" +
         (crit ? crit->text() : "") + ";0;";
}

// A part of the night that runs now (the main node's wait, the event):
// how long it has run, and its thresholds.
struct Running {
  std::optional<std::int64_t> seconds;  // while it runs
  std::optional<Range> warning;
  Range critical;
};

// The status its thresholds give a running part, and the clause that says why.
std::pair<int, std::string> alertOf(const char* what, const Running& r) {
  if (!r.seconds) return {kOk, ""};
  const std::string length = std::string("; ") + what + " " + durationText(*r.seconds) + " is ";
  if (r.critical.alerts(*r.seconds))
    return {kCritical, length + (r.critical.inside ? "inside" : "outside") + " -c " + r.critical.text()};
  if (r.warning && r.warning->alerts(*r.seconds))
    return {kWarning, length + (r.warning->inside ? "inside" : "outside") + " -w " + r.warning->text()};
  return {kOk, ""};
}

std::string perfData(const Night& n, const LookOptions& options, std::int64_t now, const Running& wait,
                     const Running& event) {
  const std::optional<std::int64_t> waited = wait.seconds ? wait.seconds : n.waitSeconds();
  const std::optional<std::int64_t> lasted = event.seconds ? event.seconds : n.eventSeconds();
  std::string perf = perfValue("nodes", static_cast<std::int64_t>(n.nodesDown()), "") +
                     (wait.seconds ? perfValue("wait", waited, "s", wait.warning, wait.critical)
                                   : perfValue("wait", waited, "s")) +
                     (event.seconds ? perfValue("event", lasted, "s", event.warning, event.critical)
                                    : perfValue("event", lasted, "s")) +
                     perfValue("age", std::max<std::int64_t>(0, now - n.first), "s", std::nullopt,
                               Range{0, static_cast<std::int64_t>(options.withinHours) * 3600});
  return perf.erase(0, 1);
}

}  // namespace

ErrorOr<Tonight, Problem> lookAtTonight(Files& files, Clock& clock, const LookOptions& options, const CellsView* cells) {
  Tonight t;
  t.now = civilSeconds(clock.now());
  const ErrorOr<OpenLog, Problem> log = OpenLog::open(files, options.log);
  if (!log) return log.error();
  t.logPath = log->path();
  const ErrorOr<LogSummary, Problem> read = readRecentNights(files, *log, [&](Night&& n) {
    t.nights.push_back(std::move(n));
    if (t.nights.size() > kRecentNights + 1) t.nights.pop_front();
  });
  if (!read) return read.error();
  t.rotatedLog = log->rotated();
  if (cells && !cells->bytes) {
    t.cellsStore = cells->store;
    t.cellsProblem = cells->bytes.error();
  }
  if (t.nights.empty()) return t;
  JudgeContext c;
  c.now = t.now;
  c.maxEvent = options.maxEvent;
  c.cells = cells;
  c.logName = t.logPath;
  c.rotatedLog = log->rotated();
  t.judgement = judge(t.nights.back(), c);
  return t;
}

Verdict verdictOn(const Tonight& t, const LookOptions& options) {
  if (!t.judgement)
    return Verdict{kCritical,
                   "no event night in " + toUtf8(t.logPath) + "; a night writes its first line when its main node comes down",
                   ""};
  const Night& n = t.nights.back();
  const Judgement& j = *t.judgement;
  const std::size_t nodes = n.nodesDown();
  std::string text = "night of " + dateText(n.first) + ": " + std::string(nightStateText(j.state)) + ", " +
                     std::to_string(nodes) + (nodes == 1 ? " node" : " nodes");
  if (!j.reason.empty()) text += ", " + j.reason;
  if (needsAction(j.state) && !j.clears.empty()) text += "; to clear: " + j.clears;
  for (const Anomaly& a : j.anomalies)
    if (a.status != kOk) text += "; " + a.what;
  for (const std::string& note : j.notes) text += "; " + note;
  int status = j.status;
  // The parts of the night that run now, against their thresholds.
  const NodeNight* main = n.mainNode();
  const bool runs = !n.followed && !t.rotatedLog;
  Running wait{std::nullopt, options.warning.wait,
               options.critical.wait.value_or(Range{0, kLongestWait + kWaitMargin})};
  Running event{std::nullopt, options.warning.event, options.critical.event.value_or(Range{0, options.maxEvent})};
  if (runs && main && main->down && !n.started && !n.aborted) wait.seconds = std::max<std::int64_t>(0, t.now - *main->down);
  if (runs && n.started && !n.ended) event.seconds = std::max<std::int64_t>(0, t.now - *n.started);
  for (const auto& [alert, why] : {alertOf("the main node's wait", wait), alertOf("the event's length", event)})
    if (alert > status) {
      status = alert;
      text += why;
    }
  // Without the cells, the log alone is judged: a night interfered with,
  // or the count a night left, cannot be seen.
  if (t.cellsProblem && !t.rotatedLog) {
    status = std::max(status, static_cast<int>(kWarning));
    text += "; the cells' store " + t.cellsStore + ": " + t.cellsProblem->text() + ", so the log alone is judged";
  }
  // A board whose nights have stopped: the last one is old, and over, or
  // open for longer than its wait, its event and --within allow.
  const std::int64_t age = t.now - n.last;
  const std::int64_t within = static_cast<std::int64_t>(options.withinHours) * 3600;
  const std::int64_t openAtMost = kLongestWait + kWaitMargin + options.maxEvent + within;
  if (age > within && (n.end() != NightEnd::Open || t.now - n.first > openAtMost)) {
    status = kCritical;
    text = "no night within " + std::to_string(options.withinHours) + " h; last " + text + ", " + durationText(age) + " ago";
  }
  return Verdict{status, toUtf8(text), perfData(n, options, t.now, wait, event)};
}

int checkCommand(Files& files, Clock& clock, const LookOptions& options, const CellsView* cells, const Sink& out) {
  const ErrorOr<Tonight, Problem> t = lookAtTonight(files, clock, options, cells);
  const Verdict v = t ? verdictOn(*t, options) : Verdict{kUnknown, toUtf8(t.error().text()), ""};
  std::string line = v.line;
  std::replace(line.begin(), line.end(), '|', '/');  // the bar begins the performance data
  out("VELDRA " + std::string(statusWord(v.status)) + " - " + line + (v.perf.empty() ? "" : " | " + v.perf) + "\n");
  return v.status;
}

}  // namespace veldra::ctl
