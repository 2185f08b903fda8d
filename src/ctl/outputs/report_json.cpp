// The report as JSON, the schema of veldractl(1): one document, made by
// the JSON library and written once.
#include <nlohmann/json.hpp>

#include "ctl/outputs/cp437.h"
#include "ctl/outputs/report.h"

namespace veldra::ctl {

namespace {

using nlohmann::json;

constexpr std::string_view kSchema = "veldractl-report/3";

// A local time in RFC 3339, "2027-01-01T18:47:47+01:00": the offset the
// zone gives it, "-00:00" where the zone has no such time (the hour a clock
// set forward skips), "+00:00" where no zone is told.
class Times {
 public:
  explicit Times(UtcOffset offset) : offset_(std::move(offset)) {}
  std::string text(std::int64_t t) const {
    const ClockReading c = civilTime(t);
    const std::optional<std::int64_t> offset = offset_ ? offset_(c) : std::optional<std::int64_t>(0);
    const std::int64_t east = offset.value_or(0), minutes = (east < 0 ? -east : east) / 60;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, !offset || east < 0 ? '-' : '+', static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
    return text;
  }
  json orNull(const std::optional<std::int64_t>& t) const { return t ? json(text(*t)) : json(nullptr); }

 private:
  UtcOffset offset_;
};

json secondsOrNull(const std::optional<std::int64_t>& s) { return s ? json(*s) : json(nullptr); }

json nodesJson(const Night& n, const Times& times) {
  json nodes = json::array();
  for (const NodeNight& node : n.nodes)
    nodes.push_back({{"label", toUtf8(node.label)},
                     {"main", node.main},
                     {"down", times.orNull(node.down)},
                     {"last", times.text(node.last)},
                     {"last_message", std::string(messageText(node.lastMessage))},
                     {"outcome", std::string(stateText(node.state))}});
  return nodes;
}

json judgementJson(const Judgement& j, const Times& times) {
  json anomalies = json::array();
  for (const Anomaly& a : j.anomalies)
    anomalies.push_back({{"what", toUtf8(a.what)},
                         {"probably", toUtf8(a.probably)},
                         {"clears", toUtf8(a.clears)},
                         {"status", std::string(statusWord(a.status))}});
  json notes = json::array();
  for (const std::string& note : j.notes) notes.push_back(toUtf8(note));
  return {{"state", std::string(nightStateText(j.state))},
          {"reason", toUtf8(j.reason)},
          {"clears", toUtf8(j.clears)},
          {"status", std::string(statusWord(j.status))},
          {"since", times.orNull(j.since)},
          {"until", times.orNull(j.until)},
          {"anomalies", anomalies},
          {"notes", notes}};
}

json nightJson(const Night& n, const Judgement& j, const Times& times) {
  json missing = json::array();
  for (const MissingNode& m : n.missing)
    missing.push_back({{"label", toUtf8(m.label)}, {"last_seen", times.text(m.lastSeen)}});
  const NodeNight* main = n.mainNode();
  json night = judgementJson(j, times);
  night.update({{"date", dateText(n.first)},
                {"first", times.text(n.first)},
                {"last", times.text(n.last)},
                {"begun_earlier", n.begunEarlier},
                {"main", main ? json(toUtf8(main->label)) : json(nullptr)},
                {"started", times.orNull(n.started)},
                {"ended", times.orNull(n.ended)},
                {"wait_seconds", secondsOrNull(n.waitSeconds())},
                {"event_seconds", secondsOrNull(n.eventSeconds())},
                {"nodes", nodesJson(n, times)},
                {"missing", missing},
                {"junk_lines", n.junk}});
  return night;
}

class JsonForm : public ReportForm {
 public:
  JsonForm(std::string logSpec, UtcOffset offset) : logSpec_(std::move(logSpec)), times_(std::move(offset)) {}
  void begin(bool) override {}
  void night(const Night& n, const Judgement& j) override { nights_.push_back(nightJson(n, j, times_)); }
  void end(const LogSummary& summary) override { summary_ = summary; }

  // The head's members in the order of their names, then the nights.
  ErrorOr<std::string, Problem> document() override {
    nlohmann::ordered_json doc = {{"bytes", summary_.bytes},   {"junk_lines", summary_.junk},
                                  {"lines", summary_.lines},   {"log", toUtf8(logSpec_)},
                                  {"schema", kSchema}, {"stray_lines", summary_.strays}};
    doc["nights"] = std::move(nights_);
    // The library reports a fault by throwing: it stays here.
    try {
      return doc.dump(2, ' ', false, json::error_handler_t::strict) + "\n";
    } catch (const std::exception& e) {
      return Problem(ProblemKind::Json, std::string("JSON: ") + e.what());
    }
  }

 private:
  std::string logSpec_;
  Times times_;
  json nights_ = json::array();
  LogSummary summary_;
};

}  // namespace

std::unique_ptr<ReportForm> jsonForm(const std::string& logSpec, UtcOffset utcOffset) {
  return std::make_unique<JsonForm>(logSpec, std::move(utcOffset));
}

}  // namespace veldra::ctl
