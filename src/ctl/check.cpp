#include <algorithm>

#include "ctl/commands.h"
#include "ctl/cp437.h"

namespace veldra::ctl {

int checkCommand(Host& host, const std::string& logDirectory, int withinHours, const Sink& out) {
  auto say = [&](int status, const std::string& text) {
    static constexpr std::string_view kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    out("VELDRA " + std::string(kWords[status]) + " - " + toUtf8(text) + "\n");
    return status;
  };
  const OpenLog log = openLog(host, logDirectory);
  if (!log.ok()) return say(3, log.error);
  std::optional<Night> last;
  LogSummary summary;
  std::string error;
  const std::int64_t from = std::max<std::int64_t>(0, log.size - kStatusTail);
  const bool read = readNights(host, log, from, [&](Night&& n) { last = std::move(n); }, summary, error);
  host.close(log.handle);
  if (!read) return say(3, error);
  if (!last) return say(2, "no event night in " + log.fileSpec);

  const Night& n = *last;
  const std::int64_t now = civilSeconds(host.now());
  std::string text = "night of " + dateText(n.first) + ": " + std::to_string(n.nodes.size()) +
                     (n.nodes.size() == 1 ? " node" : " nodes");
  if (auto e = n.eventSeconds()) text += ", event " + durationText(*e);
  if (now - n.last > static_cast<std::int64_t>(withinHours) * 3600)
    return say(2, "no night within " + std::to_string(withinHours) + " h; last " + text + ", " +
                      durationText(now - n.last) + " ago");
  NightEnd end = n.end();
  // An open night that has gone quiet for longer than a night lasts is over.
  if (end == NightEnd::Open && now - n.last > kNightGap) end = NightEnd::NeverEnded;
  const std::vector<std::string> anomalies = n.anomalies();
  std::string anomalyText;
  for (const std::string& a : anomalies) anomalyText += (anomalyText.empty() ? "" : "; ") + a;
  switch (end) {
    case NightEnd::Open: return say(0, text + ", in progress");
    case NightEnd::Failed: return say(2, text + ", failed" + (anomalyText.empty() ? "" : ": " + anomalyText));
    case NightEnd::NeverEnded:
      return say(2, text + (n.started ? ", the event never ended" : ", the event never started"));
    case NightEnd::Completed: break;
  }
  if (!anomalies.empty()) return say(1, text + ", " + anomalyText);
  return say(0, text + ", all completed");
}

}  // namespace veldra::ctl
