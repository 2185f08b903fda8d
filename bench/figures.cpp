// The figures' lines read, a baseline made of them, and a run compared with it.
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace veldra::bench {

using nlohmann::json;

namespace {

// A missing key and a value of another type both give the fallback, so a numeric unit reads as if
// it were absent.
std::string stringOr(const json& j, const char* key, std::string fallback = {}) {
  const auto at = j.find(key);
  return at != j.end() && at->is_string() ? at->get<std::string>() : fallback;
}

// A missing or null value is accepted and leaves the figure's value unset, which later reads as
// "not taken"; only a value of another kind, such as a string, is an error.
ErrorOr<Figure, BadFigures> parseFigure(const json& j) {
  if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
    return BadFigures("a figure without a name: " + j.dump());
  Figure f;
  f.name = j["name"].get<std::string>();
  const auto value = j.find("value");
  if (value != j.end() && value->is_number()) f.value = value->get<double>();
  else if (value != j.end() && !value->is_null()) return BadFigures("figure \"" + f.name + "\": a value that is no number");
  f.unit = stringOr(j, "unit");
  f.yardstick = stringOr(j, "yardstick");
  return f;
}

// "1.3713", "697", "60.007": five significant digits, never an exponent.
std::string number(double v) {
  char b[64];
  // From 1e5 on, "%.5g" would turn to an exponent (123456 as 1.2346e+05), so larger values are
  // printed in whole digits instead.
  if (std::fabs(v) >= 1e5) std::snprintf(b, sizeof b, "%.0f", v);
  else std::snprintf(b, sizeof b, "%.5g", v);
  return b;
}

std::string withUnit(double v, const std::string& unit) { return unit.empty() ? number(v) : number(v) + " " + unit; }

std::string shortCommit(const std::string& c) { return c.substr(0, 12); }

// Gives text such as " (rounds 20, size 4k)", with its leading space, or nothing for no
// parameters. It is part of suiteKey, and the JSON object hands out its keys sorted, so the order
// in which a line wrote them does not matter. A change to this wording stops stored baselines from
// matching new runs.
std::string paramsText(const json& params) {
  if (!params.is_object() || params.empty()) return {};
  std::string text;
  for (const auto& [key, value] : params.items())
    text += (text.empty() ? "" : ", ") + key + " " + (value.is_string() ? value.get<std::string>() : value.dump());
  return " (" + text + ")";
}

// Serves both as display text and as the machine key. Only the processor count and cpu name enter
// it, so a different kernel or load still counts as the same machine.
std::string machineText(const json& m) {
  std::string text = std::to_string(m.value("processors", 0)) + " processors";
  if (const std::string cpu = stringOr(m, "cpu"); !cpu.empty()) text += ", " + cpu;
  return text;
}

// The pointer leads into the baseline and lives no longer than it does. compare has already
// checked that "suites" is an array; null means no entry has this key.
const json* baselineSuite(const json& baseline, const std::string& key) {
  for (const json& s : baseline["suites"])
    if (stringOr(s, "key") == key) return &s;
  return nullptr;
}

const json* baselineFigure(const json& suite, const std::string& name) {
  for (const json& f : suite["figures"])
    if (stringOr(f, "name") == name) return &f;
  return nullptr;
}

// A baseline figure's values: none when it has none (a figure no baseline
// run could take) or they are not numbers.
std::vector<double> valuesOf(const json& figure) {
  std::vector<double> values;
  const auto at = figure.find("values");
  if (at == figure.end() || !at->is_array()) return values;
  for (const json& v : *at)
    if (v.is_number()) values.push_back(v.get<double>());
  return values;
}

// The cells of a table row, '|' in a name kept from ending its cell.
std::string cell(std::string text) {
  // Stepping by two passes the backslash and the '|' just written; a smaller step would find the
  // same '|' again and never end.
  for (std::size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\|");
  return text;
}

// Writes a heading, a table row for each figure of the run, and a closing list of those that
// moved. Figures that only the baseline has do not appear, since the loop goes over the run's.
std::string compareSuite(const json& baseline, const Run& run) {
  std::ostringstream out;
  const std::string key = suiteKey(run);
  out << run.suite << paramsText(run.params) << ": commit " << shortCommit(run.commit) << (run.dirty ? " (changed)" : "")
      << ", " << run.date;
  const json* base = baselineSuite(baseline, key);
  if (base == nullptr) {
    out << "; no baseline for this suite\n";
    return out.str();
  }
  out << ", against " << (*base)["runs"].get<int>() << " runs of commit";
  const json& commits = (*base)["commits"];
  for (std::size_t i = 0; i < commits.size(); ++i) out << (i == 0 ? " " : ", ") << shortCommit(commits[i].get<std::string>());
  const std::string baseMachine = stringOr(*base, "machine_key");
  // Another machine changes only the heading: the table and the verdicts below are worked out the
  // same way.
  const bool sameMachine = baseMachine == machineKey(run.machine);
  if (sameMachine) {
    out << ", the same machine\n";
  } else {
    out << " on another machine (" << machineText((*base)["machine"]) << "; this one " << machineText(run.machine)
        << "): only the ratios (x) travel\n";
  }
  out << "| figure | baseline (its runs) | band | this run | change | moved? |\n|---|---|---|---|---|---|\n";
  std::vector<std::string> moved;
  for (const Figure& f : run.figures) {
    const json* b = baselineFigure(*base, f.name);
    const std::vector<double> values = b != nullptr ? valuesOf(*b) : std::vector<double>();
    out << "| " << cell(f.name) << " | ";
    // Covers both a figure the baseline lacks and one that no baseline run could take. Neither can
    // be judged, so the row says "new" and nothing is added to the moved list.
    if (values.empty()) {
      out << "- | - | " << (f.value ? withUnit(*f.value, f.unit) : "none") << " | - | new |\n";
      continue;
    }
    const Spread spread = spreadOf(values);
    const double m = spread.median;
    out << withUnit(m, f.unit) << " (" << number(spread.lowest) << " to " << number(spread.highest) << ") | ±"
        << number(bandOf(spread)) << " | ";
    // The baseline has values but this run has none: it is listed among the moved, so that a
    // figure that stopped working is counted in the last line.
    if (!f.value) {
      out << "none | - | not taken |\n";
      moved.push_back(f.name + " (not taken)");
      continue;
    }
    const double delta = *f.value - m;
    char change[32];
    // Dividing by the absolute median keeps the sign of the change: from -4 to -3 is +25.0 %. A
    // median of zero allows no percentage, so the plain difference is shown.
    if (m != 0) std::snprintf(change, sizeof change, "%+.1f %%", delta / std::fabs(m) * 100);
    else std::snprintf(change, sizeof change, "%+g", delta);
    const bool beyond = movedBeyond(spread, *f.value);
    // A delta of zero would read "lower" here, but the word is used only when the value is beyond
    // the band, which needs a distance above zero.
    const char* direction = delta > 0 ? "higher" : "lower";
    out << withUnit(*f.value, f.unit) << " | " << change << " | " << (beyond ? direction : "no") << " |\n";
    if (beyond) moved.push_back(f.name + " (" + direction + ")");
  }
  out << "beyond their noise: " << moved.size() << " of " << run.figures.size();
  for (std::size_t i = 0; i < moved.size(); ++i) out << (i == 0 ? ": " : "; ") << moved[i];
  out << "\n";
  return out.str();
}

}  // namespace

ErrorOr<Run, BadFigures> parseRun(const std::string& line) {
  // With exceptions turned off, broken JSON comes back as a discarded value, tested on the next
  // line.
  const json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return BadFigures("not a JSON object: " + line.substr(0, 80));
  Run run;
  run.suite = stringOr(j, "suite");
  if (run.suite.empty()) return BadFigures("a run without its suite: " + line.substr(0, 80));
  run.params = j.value("params", json::object());
  run.machine = j.value("machine", json::object());
  run.commit = stringOr(j, "commit");
  run.dirty = j.value("dirty", false);
  run.date = stringOr(j, "date");
  const auto figures = j.find("figures");
  if (figures == j.end() || !figures->is_array()) return BadFigures("run of " + run.suite + " without figures");
  // One bad figure rejects the whole run.
  for (const json& f : *figures) {
    ErrorOr<Figure, BadFigures> figure = parseFigure(f);
    if (!figure) return figure.error();
    run.figures.push_back(std::move(*figure));
  }
  return run;
}

ErrorOr<std::vector<Run>, BadFigures> readRuns(const std::string& path) {
  std::ifstream in(path);
  if (!in) return BadFigures(path + ": cannot be read");
  std::vector<Run> runs;
  std::string line;
  // Blank lines are skipped but still counted, so the number in an error is the line's place in
  // the file. The first bad line fails the whole read.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ErrorOr<Run, BadFigures> run = parseRun(line);
    if (!run) return BadFigures(path + ":" + std::to_string(number) + ": " + run.error().text());
    runs.push_back(std::move(*run));
  }
  return runs;
}

std::string suiteKey(const Run& run) { return run.suite + paramsText(run.params); }

std::string machineKey(const json& machine) { return machineText(machine); }

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 4, 10 gives
// 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// For 10, 11, 12, 30, 11 the median is 11, the distances are 1, 0, 1, 19, 0 with median 1, and the
// noise is 1.4826; the 30 shows only in the highest.
Spread spreadOf(const std::vector<double>& values) {
  Spread s;
  if (values.empty()) return s;
  s.median = median(values);
  std::vector<double> distances;
  for (double v : values) distances.push_back(std::fabs(v - s.median));
  s.noise = 1.4826 * median(distances);
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  s.lowest = *lowest;
  s.highest = *highest;
  return s;
}

// A figure that was 697 in every run has no noise, so the 1 % floor gives a band of 6.97: 703
// stays within it, 704 does not.
double bandOf(const Spread& s) { return std::max(3 * s.noise, 0.01 * std::fabs(s.median)); }

bool movedBeyond(const Spread& s, double value) {
  // Both tests must hold. With runs from 10 to 30, median 11 and band 4.45, 7 is outside the runs
  // but too near the median, while 6 has moved.
  return (value > s.highest || value < s.lowest) && std::fabs(value - s.median) > bandOf(s);
}

json makeBaseline(const std::vector<Run>& runs, const std::string& how) {
  // Suites and their figures in the order they first appear.
  std::vector<std::string> keys;
  // Holds pointers into `runs`, which must stay unchanged until the result is built.
  std::map<std::string, std::vector<const Run*>> bySuite;
  for (const Run& r : runs) {
    const std::string key = suiteKey(r);
    // Must come before the next line, whose operator[] creates the entry.
    if (!bySuite.contains(key)) keys.push_back(key);
    bySuite[key].push_back(&r);
  }
  json suites = json::array();
  for (const std::string& key : keys) {
    const std::vector<const Run*>& of = bySuite[key];
    std::vector<std::string> names;
    std::map<std::string, const Figure*> first;
    std::map<std::string, std::vector<double>> values;
    json commits = json::array();
    for (const Run* r : of) {
      if (std::find(commits.begin(), commits.end(), r->commit) == commits.end()) commits.push_back(r->commit);
      for (const Figure& f : r->figures) {
        // The first run to name a figure supplies its unit and yardstick, even if it has no value
        // there.
        if (!first.contains(f.name)) {
          names.push_back(f.name);
          first[f.name] = &f;
        }
        if (f.value) values[f.name].push_back(*f.value);
      }
    }
    json figures = json::array();
    for (const std::string& name : names) {
      const Figure& f = *first[name];
      json entry = {{"name", name}, {"unit", f.unit}, {"yardstick", f.yardstick}};
      // A figure that was never taken gets an empty list here, and so a null median and noise.
      const std::vector<double>& v = values[name];
      if (v.empty()) {
        entry["median"] = nullptr;
        entry["noise"] = nullptr;
      } else {
        const Spread spread = spreadOf(v);
        entry["median"] = spread.median;
        entry["noise"] = spread.noise;
      }
      // The comparison works its spread out afresh from these values; it does not read the stored
      // median and noise.
      entry["values"] = v;
      figures.push_back(entry);
    }
    // Parameters and machine are those of the suite's first run, and "first" and "last" follow the
    // order the runs were given in, not their dates.
    suites.push_back({{"key", key},
                      {"suite", of.front()->suite},
                      {"params", of.front()->params},
                      {"runs", of.size()},
                      {"machine", of.front()->machine},
                      {"machine_key", machineKey(of.front()->machine)},
                      {"commits", commits},
                      {"first", of.front()->date},
                      {"last", of.back()->date},
                      {"figures", figures}});
  }
  return {{"made", how},
          {"noise", "1.4826 times the median distance of the runs from their median; a later run moved when it "
                    "lies outside every run and more than three times that from the median (and 1 % of it)"},
          {"suites", suites}};
}

ErrorOr<std::string, BadFigures> compare(const json& baseline, const std::vector<Run>& runs) {
  if (!baseline.is_object() || !baseline.contains("suites") || !baseline["suites"].is_array())
    return BadFigures("the baseline holds no suites");
  // Each suite's last run, in the order the suites first appear.
  std::vector<std::string> keys;
  std::map<std::string, const Run*> last;
  for (const Run& r : runs) {
    const std::string key = suiteKey(r);
    if (!last.contains(key)) keys.push_back(key);
    // A later run replaces an earlier one but keeps its suite's place: runs of A, B, A compare the
    // second A, then B.
    last[key] = &r;
  }
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : "\n") + compareSuite(baseline, *last[key]);
  return text;
}

}  // namespace veldra::bench
