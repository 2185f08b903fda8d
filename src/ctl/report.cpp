// veldractl report: the nights of the log as text, JSON or an SVG picture.
#include <algorithm>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "ctl/commands.h"
#include "ctl/cp437.h"
#include "ctl/svg.h"

namespace veldra::ctl {

namespace {

// Zero-padded fields make a text of 19 characters for a four-digit year (8 digits of date, 6 of
// clock, 5 separators), which the 32-byte buffer holds with its terminator. No zone is written
// after the seconds.
std::string isoText(std::int64_t t) {
  const ClockReading c = civilTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

// Both arms are spelled as json so that the conditional has one type. An absent time becomes null,
// so a reader of the report can tell it from any real time.
nlohmann::json timeOrNull(const std::optional<std::int64_t>& t) {
  return t ? nlohmann::json(isoText(*t)) : nlohmann::json(nullptr);
}

// Null means the span is not known; a span of 0 seconds stays the number 0.
nlohmann::json secondsOrNull(const std::optional<std::int64_t>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

// The list starts as an explicit array because a default json value is null: a night without
// anomalies must still give [] in the document.
nlohmann::json anomaliesJson(const Judgement& j) {
  nlohmann::json anomalies = nlohmann::json::array();
  for (const Anomaly& a : j.anomalies)
    anomalies.push_back({{"what", toUtf8(a.what)},
                         {"probably", toUtf8(a.probably)},
                         {"clears", toUtf8(a.clears)},
                         {"status", std::string(statusWord(a.status))}});
  return anomalies;
}

// One night as JSON: the schema of veldractl(1).
nlohmann::json nightJson(const Night& n, const Judgement& j) {
  // As in anomaliesJson, these lists are made as arrays so that empty ones print as [] and keep
  // the schema's type. Labels and notes go through toUtf8 because dumped() is strict about UTF-8
  // and would fail the whole report on a bad byte.
  nlohmann::json nodes = nlohmann::json::array();
  for (const NodeNight& node : n.nodes)
    nodes.push_back({{"label", toUtf8(node.label)},
                     {"main", node.main},
                     {"down", timeOrNull(node.down)},
                     {"last", isoText(node.last)},
                     {"last_message", std::string(node.lastMessage)},
                     {"outcome", std::string(stateText(node.state))}});
  nlohmann::json missing = nlohmann::json::array();
  for (const MissingNode& m : n.missing) missing.push_back({{"label", toUtf8(m.label)}, {"last_seen", isoText(m.lastSeen)}});
  nlohmann::json notes = nlohmann::json::array();
  for (const std::string& note : j.notes) notes.push_back(toUtf8(note));
  // A night may have no main node; the pointer is then null and "main" is written as null.
  const NodeNight* main = n.mainNode();
  return {{"date", dateText(n.first)},
          {"first", isoText(n.first)},
          {"last", isoText(n.last)},
          {"state", std::string(nightStateText(j.state))},
          {"reason", toUtf8(j.reason)},
          {"clears", toUtf8(j.clears)},
          {"status", std::string(statusWord(j.status))},
          {"since", timeOrNull(j.since)},
          {"until", timeOrNull(j.until)},
          {"begun_earlier", n.begunEarlier},
          {"main", main ? nlohmann::json(toUtf8(main->label)) : nlohmann::json(nullptr)},
          {"started", timeOrNull(n.started)},
          {"ended", timeOrNull(n.ended)},
          {"wait_seconds", secondsOrNull(n.waitSeconds())},
          {"event_seconds", secondsOrNull(n.eventSeconds())},
          {"nodes", nodes},
          {"missing", missing},
          {"junk_lines", n.junk},
          {"anomalies", anomaliesJson(j)},
          {"notes", notes}};
}

// The library reports a fault by throwing: it stays here.
bool dumped(const nlohmann::json& j, std::string& text, std::string& error) {
  try {
    // Two-space indent, non-ASCII characters left as UTF-8, and the strict handler, which throws
    // on invalid UTF-8 instead of replacing it. When it throws, the assignment has not happened,
    // so text keeps its old value and only error is set.
    text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    return true;
  } catch (const std::exception& e) {
    error = std::string("JSON: ") + e.what();
    return false;
  }
}

// Puts the indent before the first line and after every newline, so a night dumped on its own
// lines up inside the "nights" array. The text must not end in a newline, or a stray indent would
// follow it; dump() adds none. Newlines inside JSON strings are escaped, so only layout is
// touched.
std::string indentedBy(const std::string& text, const std::string& indent) {
  std::string out = indent;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// Any status other than kOk and kWarning is painted red.
std::string_view statusColour(int status) {
  return status == kOk ? sgr::green : status == kWarning ? sgr::yellow : sgr::red;
}

// Builds one night's block of plain text. The date of the last line is given only when it differs
// from the first, so a night that crosses midnight names both days and one that does not names its
// day once.
std::string nightText(const Night& n, const Judgement& j, const Style& style, std::int64_t now) {
  std::string text = std::string(style.paint(sgr::bold)) + "Night of " + dateText(n.first) +
                     std::string(style.paint(sgr::reset)) + " " + clockText(n.first) + " to " +
                     (dateText(n.last) == dateText(n.first) ? "" : dateText(n.last) + " ") + clockText(n.last) + ": " +
                     std::string(style.paint(statusColour(j.status))) + std::string(nightStateText(j.state)) +
                     std::string(style.paint(sgr::reset)) + (j.reason.empty() ? "" : ", " + toUtf8(j.reason)) + "\n";
  const NodeNight* main = n.mainNode();
  // The count includes moreNodes, which have no entry in n.nodes, so it can be larger than the
  // number of rows printed below.
  text += "  " + std::to_string(n.nodes.size() + n.moreNodes) + (n.nodes.size() + n.moreNodes == 1 ? " node" : " nodes");
  if (main) text += ", main " + toUtf8(main->label);
  if (auto w = n.waitSeconds()) text += "; the main node waited " + durationText(*w) + " for the others";
  if (auto e = n.eventSeconds()) text += "; event " + durationText(*e);
  text += "\n";
  // Both lists must be measured before a row is written: width - label.size() is unsigned, and a
  // label longer than width would wrap to a huge padding.
  std::size_t width = 0;
  for (const NodeNight& node : n.nodes) width = std::max(width, toUtf8(node.label).size());
  for (const MissingNode& m : n.missing) width = std::max(width, toUtf8(m.label).size());
  for (const NodeNight* in : nodesInLabelOrder(n)) {
    const NodeNight& node = *in;
    const std::string label = toUtf8(node.label);
    text += "  " + label + std::string(width - label.size(), ' ') + "  down " +
            (node.down ? clockText(*node.down) : std::string("--:--:--")) + "  " + std::string(stateText(node.state)) +
            " " + clockText(node.last) + " (" + std::string(node.lastMessage) + ")\n";
  }
  for (const MissingNode& m : n.missing) {
    const std::string label = toUtf8(m.label);
    text += "  " + label + std::string(width - label.size(), ' ') + "  never came down (last seen " +
            whenText(m.lastSeen, now) + ")\n";
  }
  for (const Anomaly& a : j.anomalies)
    text += "  " + std::string(style.paint(statusColour(a.status))) + "! " + toUtf8(a.what) +
            std::string(style.paint(sgr::reset)) + ": " + toUtf8(a.probably) + "; " + toUtf8(a.clears) + "\n";
  for (const std::string& note : j.notes) text += "  " + toUtf8(note) + "\n";
  // The remedy is printed only for a state that needs action and has one to offer; the anomalies
  // above carry their own.
  if (needsAction(j.state) && !j.clears.empty()) text += "  to clear: " + toUtf8(j.clears) + "\n";
  return text;
}

}  // namespace

int reportCommand(Host& host, const ReportOptions& options, const Style& style, const Sink& out, const Sink& err) {
  // A log that did not open returns here, before closeLog. From this point on both ways of reading
  // run down to the one closeLog below.
  OpenLog log = openLog(host, options.logDirectory);
  if (!log.ok()) {
    err("veldractl: " + log.error + "\n");
    return 1;
  }
  // Each failure after opening ends the same way: one line on err, nothing on out, and exit code
  // 1.
  auto fail = [&](const std::string& e) {
    err("veldractl: " + e + "\n");
    return 1;
  };
  // The files the picture must never overwrite: the log read, the one
  // beside it, the store, and the installation's files beside the log and
  // here.
  Guarded guarded;
  if (!log.memory) {
    const std::size_t slash = log.fileSpec.rfind('/');
    guarded.files = {log.fileSpec, rotatedBeside(log.fileSpec)};
    // The directory part of the log's path: "x.log" gives ".", "/x.log" gives "/", and
    // "/a/b/x.log" gives "/a/b". The slash at position 0 needs its own case because the substring
    // before it would be empty.
    guarded.directories.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : log.fileSpec.substr(0, slash));
  }
  guarded.directories.push_back(".");
  if (options.cells) guarded.files.push_back(options.cells->store);

  JudgeContext context;
  // The clock is read once, so all nights of a report are judged against the same moment.
  context.now = civilSeconds(host.now());
  context.maxEvent = options.maxEvent;
  context.logName = log.fileSpec;
  // The newest night alone is judged with the cells.
  bool newest = true;
  // The flag is used up by the first call, so the first night passed in must be the newest. Both
  // ways of reading below hand nights to one() newest first.
  auto judged = [&](const Night& n) {
    context.cells = newest ? options.cells : nullptr;
    newest = false;
    return judge(n, context);
  };

  // Everything is made in memory and written once the whole log has been
  // read: a log cut short or replaced under the read gives a failure, never
  // half a document.
  LogSummary summary;
  std::string error;
  // document collects the text or JSON and picture the SVG, side by side; text is only scratch
  // space for dumped().
  std::string document, picture, text;
  int svgTop = 0;
  bool first = true;
  // Writes what comes before the nights and must run once before one(): svgHead sets svgTop, from
  // which svgNight places each panel. It also prints the counts in summary, so these must be
  // filled by then. It returns false only when the JSON head cannot be dumped, with error set.
  auto begin = [&](const std::vector<SvgOverview>& overview, int svgHeight, bool none) {
    if (options.svgFile) picture = svgHead(svgHeight, none, log.fileSpec, overview, svgTop);
    if (options.json) {
      nlohmann::json head = {{"schema", "veldractl-report/2"}, {"log", toUtf8(log.fileSpec)},
                             {"bytes", summary.bytes},         {"lines", summary.lines},
                             {"junk_lines", summary.junk},     {"stray_lines", summary.strays}};
      if (!dumped(head, text, error)) return false;
      // The head is dumped as a complete object, then reopened: the last '}' and the blanks before
      // it are cut, so that "nights" can follow as one more member. The tail of this function
      // closes the array and the object again.
      text.erase(text.rfind('}'));
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      document += text + ",\n  \"nights\": [";
    } else if (none) {
      document += "No event night in " + toUtf8(log.fileSpec) + ".\n";
    }
    return true;
  };
  // Adds one night to the picture and to the document. In JSON the separator goes before each
  // night, a bare newline for the first and a comma for the others, so no comma trails the last
  // one. After a failed dump the error stays set and later nights are not added.
  auto one = [&](const Night& n) {
    const Judgement j = judged(n);
    if (options.svgFile) picture += svgNight(n, j, svgTop);
    if (options.json) {
      if (error.empty() && dumped(nightJson(n, j), text, error))
        document += std::string(first ? "\n" : ",\n") + indentedBy(text, "    ");
    } else {
      document += (first ? "" : "\n") + nightText(n, j, style, context.now);
    }
    first = false;
  };

  bool read = false;
  std::vector<SvgOverview> overview;
  auto overviewOf = [&](const Night& n, const Judgement& j) { overview.push_back(svgOverviewOf(n, j)); };
  if (options.nights == 0) {
    // Every night: read twice, never held whole.
    int height = 0;
    std::size_t count = 0;
    bool begun = false;
    std::optional<Night> newestNight;
    // The first pass only measures: svgHead writes the picture's height and the overview ahead of
    // any panel, so both must be known before the second pass. Which night is the newest is not
    // known until the pass ends, so every row is judged without the cells and the latest night is
    // kept for judging again.
    read = readNightsNewestFirst(host, log, [&](const Night& n) {
      height += svgNightHeight(n);
      ++count;
      if (options.svgFile) {
        JudgeContext c = context;
        c.cells = nullptr;
        overviewOf(n, judge(n, c));
        newestNight = n;
      }
    }, [&](Night&& n) {
      if (!begun && newestNight) {
        // The newest night's row judged with the cells, as its panel is.
        JudgeContext c = context;
        c.cells = options.cells;
        overview.back() = svgOverviewOf(*newestNight, judge(*newestNight, c));
      }
      // The head is written when the first night of the second pass arrives. If it fails, begun
      // stays false and no night is added.
      if (!begun && !(begun = begin(overview, height, false))) return;
      if (error.empty()) one(n);
    }, summary, error, options.progress);
    // With no nights the second callback has nothing to start the head, so it is written here in
    // its "none" form.
    if (read && error.empty() && !begun && count == 0) begin(overview, 0, true);
  } else {
    // The newest few, held while the log streams by.
    std::deque<Night> nights;
    read = readNights(host, log, 0, [&](Night&& n) {
      // A sliding window: the oldest night is dropped as soon as there is one too many, so at most
      // options.nights + 1 are held. The limit is not 0 in this branch.
      nights.push_back(std::move(n));
      if (nights.size() > options.nights) nights.pop_front();
    }, summary, error, options.progress);
    int height = 0;
    for (const Night& n : nights) height += svgNightHeight(n);
    if (read) {
      if (options.svgFile) {
        bool newestOne = true;
        for (auto it = nights.rbegin(); it != nights.rend(); ++it) {
          JudgeContext c = context;
          c.cells = newestOne ? options.cells : nullptr;
          newestOne = false;
          overviewOf(*it, judge(*it, c));
        }
        // The rows were judged newest first to give the cells to the right night; svgHead is given
        // them oldest first, as the other branch collects them.
        std::reverse(overview.begin(), overview.end());
      }
      if (begin(overview, height, nights.empty()))
        for (auto it = nights.rbegin(); it != nights.rend() && error.empty(); ++it) one(*it);
    }
  }
  closeLog(host, log);
  // An error may come from the reading or from dumped(); either one drops everything built so far.
  if (!read || !error.empty()) return fail(error);
  if (options.json) {
    // Closes the array and the object left open by begin. Without nights the bracket follows
    // directly, giving "nights": [].
    document += std::string(first ? "" : "\n  ") + "]\n}\n";
  } else {
    std::string tail = "\n" + std::to_string(summary.lines) + " lines of the nodes";
    if (summary.junk) tail += ", " + std::to_string(summary.junk) + " not VELDRA's (skipped)";
    if (summary.strays) tail += ", " + std::to_string(summary.strays) + " before the first night";
    document += tail + ".\n";
  }
  if (options.svgFile) {
    picture += svgTail();
    // "-": the picture is standard output, in place of the text.
    if (*options.svgFile == "-") {
      out(picture);
      return 0;
    }
    // Each step runs only if the one before left error empty. The text goes to out only after the
    // picture is written and closed, so a failed picture gives no report on out.
    SvgFile svg;
    error = svg.open(*options.svgFile, guarded);
    if (error.empty()) error = svg.write(picture);
    if (error.empty()) error = svg.close();
    if (!error.empty()) return fail(error);
  }
  out(document);
  return 0;
}

}  // namespace veldra::ctl
