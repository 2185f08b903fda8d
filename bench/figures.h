#pragma once
// The benchmarks' figures over time: each run of a bench script leaves one
// JSON line (its suite, the machine, the commit, every figure with its
// unit and yardstick); a baseline is several such runs of each suite, kept
// with each figure's median and noise; a comparison says which figure of a
// later run moved beyond its noise.
//
// The noise of a figure is the largest distance of a baseline run from the
// baseline's median. A figure moved when it lies more than twice its noise
// from that median, and more than 1 % of it: a handful of runs shows only
// part of a figure's spread, and a figure that never varied (a peak memory
// in KiB) still gets a floor.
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

struct Noise {
  double median = 0;
  double noise = 0;  // the largest distance of a value from the median
};
Noise noiseOf(std::vector<double> values);
double median(std::vector<double> values);

// The baseline of the runs given: for each suite key, its figures' values,
// median and noise, the machines and commits they came from. `how` says
// how the runs were made.
nlohmann::json makeBaseline(const std::vector<Run>& runs, const std::string& how);

// The comparison of runs with a baseline, as text: for each suite of
// `runs` (its last run), a table of its figures against the baseline's,
// and which moved beyond their noise.
ErrorOr<std::string, BadFigures> compare(const nlohmann::json& baseline, const std::vector<Run>& runs);

}  // namespace veldra::bench
