#pragma once
// What the subcommands share: where their output goes, colours, the cells
// as read, and the event log opened for reading.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace veldra::ctl {

using Sink = std::function<void(std::string_view)>;

struct Style {
  bool colour = false;  // a terminal, and no NO_COLOR
  std::string_view paint(std::string_view sgr) const { return colour ? sgr : std::string_view(); }
};

namespace sgr {
inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view cyan = "\x1b[36m";
}  // namespace sgr

// The two cells as a reader sees them: the store may be missing or short.
struct CellsView {
  std::string store;    // its path
  std::string problem;  // empty when both bytes were read
  bool missing = false;
  std::uint8_t flag = 0;
  std::uint8_t count = 0;
};

// ASCII letters upper-cased, as veldra's command tail is.
std::string upperCased(std::string_view s);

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
