// veldractl check: tonight's state in one line and an exit status a
// monitoring tool reads.
#include <algorithm>

#include "ctl/commands.h"
#include "ctl/cp437.h"

namespace veldra::ctl {

namespace {

// label=value[UOM];warn;crit;min;max, as the monitoring tools read it.
std::string perfValue(const std::string& label, std::optional<std::int64_t> value, const char* unit,
                      std::optional<std::int64_t> crit) {
  // An absent value drops its label altogether. A node count of 3 without a critical bound gives "
  // nodes=3;;;0;", the leading space separating it from the value before.
  if (!value) return "";
  return " " + label + "=" + std::to_string(*value) + unit + ";;" + (crit ? std::to_string(*crit) : "") + ";0;";
}

}  // namespace

Tonight lookAtTonight(Host& host, const LookOptions& options, const CellsView* cells) {
  Tonight t;
  // One clock reading serves every age below. Lines may be logged while the log is being read, so
  // a difference can come out negative; the figures for perf are held at 0.
  t.now = civilSeconds(host.now());
  OpenLog log = openLog(host, options.log);
  t.fileSpec = log.fileSpec;
  if (!log.ok()) {
    t.error = log.error;
    t.line = toUtf8(t.error);
    return t;
  }
  LogSummary summary;
  // Nights arrive oldest first and the front is dropped beyond kRecentNights + 1, which leaves
  // tonight at the back and the recent nights before it.
  const bool read = readRecentNights(host, log, [&](Night&& n) {
    t.nights.push_back(std::move(n));
    if (t.nights.size() > kRecentNights + 1) t.nights.pop_front();
  }, summary, t.error);
  // Closed before the result is looked at, so a failed read releases the log as well.
  closeLog(host, log);
  if (!read) {
    t.line = toUtf8(t.error);
    return t;
  }
  if (t.nights.empty()) {
    // The log was readable but holds no night, hence CRITICAL; the returns above keep the initial
    // kUnknown.
    t.status = kCritical;
    t.line = "no event night in " + toUtf8(t.fileSpec) + "; a night writes its first line when its main node comes down";
    return t;
  }
  const Night& n = t.nights.back();
  JudgeContext c;
  c.now = t.now;
  c.maxEvent = options.maxEvent;
  c.cells = cells;
  c.logName = t.fileSpec;
  t.judgement = judge(n, c);
  const Judgement& j = *t.judgement;

  const std::size_t nodes = n.nodesDown();
  std::string text = "night of " + dateText(n.first) + ": " + std::string(nightStateText(j.state)) + ", " +
                     std::to_string(nodes) + (nodes == 1 ? " node" : " nodes");
  if (!j.reason.empty()) text += ", " + j.reason;
  if (needsAction(j.state) && !j.clears.empty()) text += "; to clear: " + j.clears;
  for (const Anomaly& a : j.anomalies)
    if (a.status != kOk) text += "; " + a.what;
  for (const std::string& note : j.notes) text += "; " + note;
  // The judgement's status stands unless the age test below overrides it.
  t.status = j.status;
  // A board whose nights have stopped: the last one is old.
  const std::int64_t age = t.now - n.last;
  // 26 hours make 93600 seconds; a night exactly that old still passes. An open night is exempt
  // however old its last line is, and keeps its judged status.
  const std::int64_t within = static_cast<std::int64_t>(options.withinHours) * 3600;
  if (age > within && n.end() != NightEnd::Open) {
    t.status = kCritical;
    text = "no night within " + std::to_string(options.withinHours) + " h; last " + text + ", " + durationText(age) + " ago";
  }
  // Converted once, when the text is complete: a second pass would turn each byte of a UTF-8
  // character into a character of its own.
  t.line = toUtf8(text);

  const NodeNight* main = n.mainNode();
  std::optional<std::int64_t> waited = n.waitSeconds();
  // A wait still running is measured up to now: main node down at 1000 and now 1600 gives 600 s.
  // The event below is treated likewise.
  if (!waited && main && main->down && !n.started && !n.aborted) waited = std::max<std::int64_t>(0, t.now - *main->down);
  std::optional<std::int64_t> event = n.eventSeconds();
  if (!event && n.started && !n.ended && !n.followed) event = std::max<std::int64_t>(0, t.now - *n.started);
  // The bounds here are only printed; the status was settled above. Age counts from the night's
  // first line, while the test against withinHours counts from its last.
  t.perf = perfValue("nodes", static_cast<std::int64_t>(n.nodesDown()), "", std::nullopt) +
           perfValue("wait", waited, "s", kLongestWait + kWaitMargin) +
           perfValue("event", event, "s", options.maxEvent) +
           perfValue("age", std::max<std::int64_t>(0, t.now - n.first), "s", std::nullopt);
  // Takes off the space that perfValue puts before the first value.
  t.perf.erase(0, 1);
  return t;
}

int checkCommand(Host& host, const LookOptions& options, const CellsView* cells, const Sink& out) {
  const Tonight t = lookAtTonight(host, options, cells);
  std::string line = t.line;
  std::replace(line.begin(), line.end(), '|', '/');  // the bar begins the performance data
  // Without a judged night perf is empty, and the bar is left out with it.
  out("VELDRA " + std::string(statusWord(t.status)) + " - " + line + (t.perf.empty() ? "" : " | " + t.perf) + "\n");
  return t.status;
}

}  // namespace veldra::ctl
