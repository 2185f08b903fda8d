// The report as JSON, the schema of veldractl(1): one document, made by
// the JSON library and written once.
#include <cstdint>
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
    const std::optional<std::int64_t> offset = offsetAt(t, c);
    const std::int64_t east = offset.value_or(0), minutes = (east < 0 ? -east : east) / 60;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, !offset || east < 0 ? '-' : '+', static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
    return text;
  }
  json orNull(const std::optional<std::int64_t>& t) const { return t ? json(text(*t)) : json(nullptr); }

 private:
  // A zone's offset changes at a quarter hour at the finest: asked once for each.
  std::optional<std::int64_t> offsetAt(std::int64_t t, const ClockReading& c) const {
    if (!offset_) return 0;
    const std::int64_t quarter = t / 900;
    if (quarter != quarter_) {
      quarter_ = quarter;
      offsetThen_ = offset_(c);
    }
    return offsetThen_;
  }
  UtcOffset offset_;
  mutable std::int64_t quarter_ = INT64_MIN;
  mutable std::optional<std::int64_t> offsetThen_;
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

// A value as the document gives it: two spaces a level, `depth` levels in.
// The library reports a fault by throwing: it stays here.
ErrorOr<std::string, Problem> serialized(const json& value, int depth) {
  std::string text;
  try {
    text = value.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return Problem(ProblemKind::Json, std::string("JSON: ") + e.what());
  }
  // A string holds no line end of its own (the library escapes it): every
  // line end is the layout's.
  const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// One object: the head's members in the order of their names, then the
// nights, newest first. Each night is made into its text as it comes, so
// the document held is its text, not the library's tree of it.
class JsonForm : public ReportForm {
 public:
  JsonForm(std::string logPath, UtcOffset offset) : logPath_(std::move(logPath)), times_(std::move(offset)) {}
  void begin(bool) override {}
  void night(const Night& n, const Judgement& j) override {
    if (problem_) return;
    ErrorOr<std::string, Problem> text = serialized(nightJson(n, j, times_), 2);
    if (!text) {
      problem_ = text.error();
      return;
    }
    nights_ += (nights_.empty() ? "\n    " : ",\n    ") + *text;
  }
  void end(const LogSummary& summary) override { summary_ = summary; }

  ErrorOr<std::string, Problem> document() override {
    if (problem_) return *problem_;
    const std::pair<const char*, json> head[] = {{"bytes", summary_.bytes}, {"junk_lines", summary_.junk},
                                                 {"lines", summary_.lines}, {"log", toUtf8(logPath_)},
                                                 {"schema", kSchema},       {"stray_lines", summary_.strays}};
    std::string top = "{\n";
    for (const auto& [name, value] : head) {
      ErrorOr<std::string, Problem> text = serialized(value, 1);
      if (!text) return text.error();
      top += "  " + json(name).dump() + ": " + *text + ",\n";
    }
    // Put around the nights where they are: the document is held once.
    nights_.insert(0, top + "  \"nights\": [");
    nights_ += nights_.ends_with('[') ? "]\n}\n" : "\n  ]\n}\n";
    return std::move(nights_);
  }

 private:
  std::string logPath_;
  Times times_;
  std::string nights_;  // the nights' texts, each on the lines of its own
  std::optional<Problem> problem_;
  LogSummary summary_;
};

}  // namespace

std::unique_ptr<ReportForm> jsonForm(const std::string& logPath, UtcOffset utcOffset) {
  return std::make_unique<JsonForm>(logPath, std::move(utcOffset));
}

}  // namespace veldra::ctl
