#pragma once
// The event log opened for reading as --log names it: a directory (its
// TAVRIKON.LOG), a log file, or standard input; and whether it changed
// under the reading.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace veldra::ctl {

// What --log names, as typed: a directory (its TAVRIKON.LOG), a file (a
// rotated TAVRIKON.LOG.1), or "-" for standard input, whose bytes main
// has read into memory. Empty: the current directory.
struct LogChoice {
  LogChoice() = default;
  LogChoice(std::string t) : typed(std::move(t)) {}
  LogChoice(const char* t) : typed(t) {}
  std::string typed;
  std::shared_ptr<const std::string> standardInput;
};

// The log opened for input (no lock), and its size then.
struct OpenLog {
  int handle = -1;
  const std::string* memory = nullptr;  // standard input, held
  std::int64_t size = 0;
  std::string fileSpec;  // as typed, with TAVRIKON.LOG after a directory
  std::string error;     // one line, when it could not be opened
  bool ok() const { return error.empty(); }
};
OpenLog openLog(Host& host, const LogChoice& choice);
void closeLog(Host& host, OpenLog& log);
// The rotated log beside a log: TAVRIKON.LOG.1 beside TAVRIKON.LOG, .2 beside .1.
std::string rotatedBeside(const std::string& fileSpec);
// After a read: a line when the log was cut short or replaced meanwhile
// (logrotate's copytruncate or create); empty when it is as it was.
std::string changedUnder(Host& host, const OpenLog& log);

}  // namespace veldra::ctl
