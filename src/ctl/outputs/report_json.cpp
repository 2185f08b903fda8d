// The report as JSON, the schema of veldractl(1): one document, made by
// the JSON library and written once.
#include <nlohmann/json.hpp>

#include "ctl/outputs/cp437.h"
#include "ctl/outputs/report.h"

namespace veldra::ctl {

namespace {

using nlohmann::json;

std::string isoText(std::int64_t t) {
  const ClockReading c = civilTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

json timeOrNull(const std::optional<std::int64_t>& t) { return t ? json(isoText(*t)) : json(nullptr); }

json secondsOrNull(const std::optional<std::int64_t>& s) { return s ? json(*s) : json(nullptr); }

json nodesJson(const Night& n) {
  json nodes = json::array();
  for (const NodeNight& node : n.nodes)
    nodes.push_back({{"label", toUtf8(node.label)},
                     {"main", node.main},
                     {"down", timeOrNull(node.down)},
                     {"last", isoText(node.last)},
                     {"last_message", std::string(messageText(node.lastMessage))},
                     {"outcome", std::string(stateText(node.state))}});
  return nodes;
}

json judgementJson(const Judgement& j) {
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
          {"since", timeOrNull(j.since)},
          {"until", timeOrNull(j.until)},
          {"anomalies", anomalies},
          {"notes", notes}};
}

json nightJson(const Night& n, const Judgement& j) {
  json missing = json::array();
  for (const MissingNode& m : n.missing) missing.push_back({{"label", toUtf8(m.label)}, {"last_seen", isoText(m.lastSeen)}});
  const NodeNight* main = n.mainNode();
  json night = judgementJson(j);
  night.update({{"date", dateText(n.first)},
                {"first", isoText(n.first)},
                {"last", isoText(n.last)},
                {"begun_earlier", n.begunEarlier},
                {"main", main ? json(toUtf8(main->label)) : json(nullptr)},
                {"started", timeOrNull(n.started)},
                {"ended", timeOrNull(n.ended)},
                {"wait_seconds", secondsOrNull(n.waitSeconds())},
                {"event_seconds", secondsOrNull(n.eventSeconds())},
                {"nodes", nodesJson(n)},
                {"missing", missing},
                {"junk_lines", n.junk}});
  return night;
}

class JsonForm : public ReportForm {
 public:
  explicit JsonForm(std::string logSpec) : logSpec_(std::move(logSpec)) {}
  void begin(bool) override {}
  void night(const Night& n, const Judgement& j) override { nights_.push_back(nightJson(n, j)); }
  void end(const LogSummary& summary) override { summary_ = summary; }

  // The head's members in the order of their names, then the nights.
  ErrorOr<std::string, Problem> document() override {
    nlohmann::ordered_json doc = {{"bytes", summary_.bytes},   {"junk_lines", summary_.junk},
                                  {"lines", summary_.lines},   {"log", toUtf8(logSpec_)},
                                  {"schema", "veldractl-report/2"}, {"stray_lines", summary_.strays}};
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
  json nights_ = json::array();
  LogSummary summary_;
};

}  // namespace

std::unique_ptr<ReportForm> jsonForm(const std::string& logSpec) { return std::make_unique<JsonForm>(logSpec); }

}  // namespace veldra::ctl
