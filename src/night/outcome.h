#pragma once
// How a step hands control back to the run. Errors are values: a step
// that gives up says so here, and the run ends by one of its three ways
// out. A step is chained to the next with
//   if (Outcome stop = step()) return stop;
#include <string>
#include <string_view>

#include "host/file_error.h"

namespace veldra {

struct Outcome {
  enum Kind { Proceed, End, Fail, Fatal };
  Kind kind = Proceed;
  std::string report;  // the fatal stop's report line

  // The next step runs.
  static Outcome proceed() { return {}; }
  // The run ends through the end sequence now, with the status it holds.
  static Outcome end() { return {End, {}}; }
  // The run ends through the end sequence as a failed run.
  static Outcome fail() { return {Fail, {}}; }
  // The run ends at once with the report.
  static Outcome fatal(std::string report) { return {Fatal, std::move(report)}; }

  // True when the run stops here.
  explicit operator bool() const { return kind != Proceed; }
};

// The fatal stop for a failure of the text-file layer: its message, then
// where the run stopped.
inline Outcome fileStop(FileError e, std::string_view where) {
  return Outcome::fatal(std::string(fileErrorText(e)) + " -- " + std::string(where));
}

}  // namespace veldra
