#pragma once
// The benchmarks' figures over time: each run of a bench script leaves one
// JSON line (its suite, the machine, the commit, every figure with its
// unit and yardstick); a baseline is several such runs of each suite, kept
// with each figure's median and noise; a comparison says which figure of a
// later run moved beyond its noise.
//
// The noise of a figure is the spread of the baseline's runs about their
// median: the median of their distances from it, times 1.4826 (so that it
// is the standard deviation where the runs spread normally), which one wild
// run of a handful (a moment the machine was busy) does not move. A later
// value moved when it lies outside every baseline run and more than three
// times the noise from their median (and more than 1 % of it, so that a
// figure that never varied, a count of lines, still gets a floor): a wild
// baseline run widens the range on its own side only.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "host/result.h"

namespace veldra::bench {

// A line or a file that is not what these tools write.
class BadFigures {
 public:
  explicit BadFigures(std::string message) : message_(std::move(message)) {}
  const std::string& text() const { return message_; }

 private:
  std::string message_;
};

struct Figure {
  std::string name;                 // "start-up: veldra DISPLAY / /bin/true"
  std::optional<double> value;      // none when the run could not take it
  std::string unit;                 // "x" for a ratio to the yardstick, "us", "ms", "s", "KiB"
  std::string yardstick;            // what it was measured beside in the same run; empty for none
};

struct Run {
  std::string suite;       // "run", "share_run", "ctl_run", "dos_run"
  nlohmann::json params;   // what changes the figures: rounds, sizes
  nlohmann::json machine;  // processors, cpu, kernel, host, load
  std::string commit;
  bool dirty = false;
  std::string date;
  std::vector<Figure> figures;
};

// One line of a figures file.
ErrorOr<Run, BadFigures> parseRun(const std::string& line);
// Every line of a figures file, in order; empty lines are skipped.
ErrorOr<std::vector<Run>, BadFigures> readRuns(const std::string& path);

// The same suite with the same parameters: only such runs are compared.
std::string suiteKey(const Run& run);
// The machine as far as the absolute figures depend on it.
std::string machineKey(const nlohmann::json& machine);

struct Spread {
  double median = 0;
  double noise = 0;  // 1.4826 times the median distance of a value from the median
  double lowest = 0, highest = 0;
};
// The spread of a figure's values; at least one value.
Spread spreadOf(const std::vector<double>& values);
double median(std::vector<double> values);
// How far from the median a value must lie, at least, to have moved.
double bandOf(const Spread& s);
bool movedBeyond(const Spread& s, double value);

// The baseline of the runs given: for each suite key, its figures' values,
// median and noise, the machines and commits they came from. `how` says
// how the runs were made.
nlohmann::json makeBaseline(const std::vector<Run>& runs, const std::string& how);

// The comparison of runs with a baseline, as text: for each suite of
// `runs` (its last run), a table of its figures against the baseline's,
// and which moved beyond their noise.
ErrorOr<std::string, BadFigures> compare(const nlohmann::json& baseline, const std::vector<Run>& runs);

}  // namespace veldra::bench
