#pragma once
// The event log read as it grows: whole lines only, each at most a
// bounded length, no lock taken. Nodes append whole lines under the log's
// lock, so an unterminated last line is one still being written: it is
// left for the next reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace veldra::ctl {

// Longer lines are cut here (and are no line a node writes).
inline constexpr std::size_t kLongestLine = 4096;

struct LogLine {
  std::string_view bytes;  // without its line end; valid until the next read
  bool cut = false;        // longer than kLongestLine
  std::int64_t start = 0;  // its file position
};

class LogReader {
 public:
  // Reads the open file from `from` up to `to`, its size when it was
  // opened, so that a log growing meanwhile does not keep a reading going.
  // A start inside the file skips the rest of the line it falls in.
  LogReader(Files& files, int handle, std::int64_t from, std::int64_t to);
  // The same over bytes held in memory (a log read from standard input).
  LogReader(const std::string* memory, std::int64_t from, std::int64_t to);

  // The next whole line; false at the end or on a read error.
  bool next(LogLine& line);
  // The read (or seek) that failed, if one did.
  const std::optional<HostError>& error() const { return error_; }
  std::int64_t position() const { return consumed_; }
  // Where the line last handed out begins.
  std::int64_t lineStart() const { return lineStart_; }
  // Bytes after the last whole line (a line still being written).
  std::int64_t pending() const { return to_ - consumed_; }
  // The file ended before `to`: it was cut short while it was read.
  bool shrank() const { return shrank_; }

 private:
  bool fill();
  Files* files_ = nullptr;
  int handle_ = -1;
  std::int64_t to_;
  std::int64_t readTo_;    // file position after the buffer's bytes
  std::int64_t consumed_;  // file position after the last line handed out
  std::int64_t lineStart_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::string line_;
  bool skipFirst_ = false;
  bool shrank_ = false;
  const std::string* memory_ = nullptr;
  std::optional<HostError> error_;
};

}  // namespace veldra::ctl
