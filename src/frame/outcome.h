#pragma once
// How a step hands control back to the frame. Errors are values: a step
// that gives up says so here and the frame ends the run by one of its
// three ways out.
#include <string>
#include <string_view>

#include "host/file_error.h"

namespace veldra {

struct Outcome {
  enum Kind { Continue, End, Fail, Fatal };
  Kind kind = Continue;
  std::string report;  // the fatal stop's report line

  static Outcome next() { return {}; }
  static Outcome end() { return {End, {}}; }
  static Outcome fail() { return {Fail, {}}; }
  static Outcome fatal(std::string report) { return {Fatal, std::move(report)}; }
  bool goesOn() const { return kind == Continue; }
};

// The fatal stop for a failure of the text-file layer: its message, then
// where the run stopped.
inline Outcome fileStop(FileError e, std::string_view where) {
  return Outcome::fatal(std::string(fileErrorText(e)) + " -- " + std::string(where));
}

}  // namespace veldra
