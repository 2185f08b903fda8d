// veldractl check: tonight's state in one line and an exit status a
// monitoring tool reads.
#include <algorithm>

#include "ctl/outputs/cp437.h"
#include "ctl/outputs/tonight.h"

namespace veldra::ctl {

namespace {

// label=value[UOM];warn;crit;min;max, as the monitoring tools read it.
std::string perfValue(const std::string& label, std::optional<std::int64_t> value, const char* unit,
                      std::optional<std::int64_t> crit) {
  if (!value) return "";
  return " " + label + "=" + std::to_string(*value) + unit + ";;" + (crit ? std::to_string(*crit) : "") + ";0;";
}

std::string perfData(const Night& n, const LookOptions& options, std::int64_t now) {
  const NodeNight* main = n.mainNode();
  std::optional<std::int64_t> waited = n.waitSeconds();
  if (!waited && main && main->down && !n.started && !n.aborted) waited = std::max<std::int64_t>(0, now - *main->down);
  std::optional<std::int64_t> event = n.eventSeconds();
  if (!event && n.started && !n.ended && !n.followed) event = std::max<std::int64_t>(0, now - *n.started);
  std::string perf = perfValue("nodes", static_cast<std::int64_t>(n.nodesDown()), "", std::nullopt) +
                     perfValue("wait", waited, "s", kLongestWait + kWaitMargin) +
                     perfValue("event", event, "s", options.maxEvent) +
                     perfValue("age", std::max<std::int64_t>(0, now - n.first), "s", std::nullopt);
  return perf.erase(0, 1);
}

}  // namespace

ErrorOr<Tonight, Problem> lookAtTonight(Files& files, Clock& clock, const LookOptions& options, const CellsView* cells) {
  Tonight t;
  t.now = civilSeconds(clock.now());
  const ErrorOr<OpenLog, Problem> log = OpenLog::open(files, options.log);
  if (!log) return log.error();
  t.logSpec = log->spec();
  const ErrorOr<LogSummary, Problem> read = readRecentNights(files, *log, [&](Night&& n) {
    t.nights.push_back(std::move(n));
    if (t.nights.size() > kRecentNights + 1) t.nights.pop_front();
  });
  if (!read) return read.error();
  if (t.nights.empty()) return t;
  JudgeContext c;
  c.now = t.now;
  c.maxEvent = options.maxEvent;
  c.cells = cells;
  c.logName = t.logSpec;
  c.rotatedLog = log->rotated();
  t.judgement = judge(t.nights.back(), c);
  return t;
}

Verdict verdictOn(const Tonight& t, const LookOptions& options) {
  if (!t.judgement)
    return Verdict{kCritical,
                   "no event night in " + toUtf8(t.logSpec) + "; a night writes its first line when its main node comes down",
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
  // A board whose nights have stopped: the last one is old, and over, or
  // open for longer than its wait, its event and --within allow.
  const std::int64_t age = t.now - n.last;
  const std::int64_t within = static_cast<std::int64_t>(options.withinHours) * 3600;
  const std::int64_t openAtMost = kLongestWait + kWaitMargin + options.maxEvent + within;
  if (age > within && (n.end() != NightEnd::Open || t.now - n.first > openAtMost)) {
    status = kCritical;
    text = "no night within " + std::to_string(options.withinHours) + " h; last " + text + ", " + durationText(age) + " ago";
  }
  return Verdict{status, toUtf8(text), perfData(n, options, t.now)};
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
