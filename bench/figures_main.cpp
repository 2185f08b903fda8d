// veldra_figures: the benchmarks' baseline and the comparison with it.
//
//   veldra_figures baseline HOW FIGURES.jsonl...
//       The baseline of the runs in the files (each line one run of a bench
//       script), as JSON on standard output; HOW says how they were made.
//   veldra_figures compare BASELINE.json FIGURES.jsonl
//       The last run of each suite in the file against the baseline: a
//       table a suite, and which figures moved beyond their noise.
//
// Status 0 whatever the figures say; 1 for a file that cannot be read or
// is not what the bench scripts write; 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "figures.h"

using namespace veldra::bench;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: veldra_figures baseline HOW FIGURES.jsonl...\n"
               "       veldra_figures compare BASELINE.json FIGURES.jsonl\n");
  return 2;
}

int fail(const BadFigures& e) {
  std::fprintf(stderr, "veldra_figures: %s\n", e.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "baseline") == 0) {
    std::vector<Run> runs;
    for (int i = 3; i < argc; ++i) {
      auto read = readRuns(argv[i]);
      if (!read) return fail(read.error());
      runs.insert(runs.end(), read->begin(), read->end());
    }
    std::cout << makeBaseline(runs, argv[2]).dump(1) << "\n";
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) {
    std::ifstream in(argv[2]);
    const nlohmann::json baseline = nlohmann::json::parse(in, nullptr, false);
    if (!in || baseline.is_discarded()) return fail(BadFigures(std::string(argv[2]) + ": no baseline (JSON) there"));
    auto runs = readRuns(argv[3]);
    if (!runs) return fail(runs.error());
    auto text = compare(baseline, *runs);
    if (!text) return fail(text.error());
    std::cout << *text;
    return 0;
  }
  return usage();
}
