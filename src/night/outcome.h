#pragma once
// How a step hands control back to the run. Errors are values: a step
// that gives up says so here, and the run ends by one of its three ways
// out, the exit status decided by the run from the outcome alone. A step
// is chained to the next with
//   if (Outcome stop = step()) return stop;
#include <cstdint>
#include <string>
#include <string_view>

#include "host/result.h"

namespace veldra {

struct Outcome {
  enum Kind { Proceed, End, Fail, Fatal };
  Kind kind = Proceed;
  std::int16_t status = 0;  // End: what the exit status tells the script
  std::string report;       // the fatal stop's report line

  // The next step runs; after the last one the run ends with status 0.
  static Outcome proceed() { return {}; }
  // The run ends through the end sequence now, telling the script `status`.
  static Outcome end(std::int16_t status) { return {End, status, {}}; }
  // The run ends through the end sequence as a failed run.
  static Outcome fail() { return {Fail, 0, {}}; }
  // The run ends at once with the report.
  static Outcome fatal(std::string report) { return {Fatal, 0, std::move(report)}; }

  // True when the run stops here.
  explicit operator bool() const { return kind != Proceed; }
};

// The fatal stop for a failure of a file: the message of its DOS error
// code, then where the run stopped.
inline Outcome fileStop(const HostError& e, std::string_view where) {
  return Outcome::fatal(std::string(fileErrorText(e.code())) + " -- " + std::string(where));
}

}  // namespace veldra
