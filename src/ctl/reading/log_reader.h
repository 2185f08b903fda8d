#pragma once
// The event log read as it grows: whole lines only, each at most a
// bounded length, no lock taken. Nodes append whole lines under the log's
// lock, so an unterminated last line is one still being written: it is
// left for the next reading.
#include <cstdint>
#include <memory>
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
  std::int64_t start = 0;  // its position
};

// An open file of a log, and how much of it is read. The files of a log
// kept in several (rotated ones, oldest first) are read as one.
struct LogPart {
  int handle = -1;
  std::int64_t size = 0;
};

// Bytes of whole lines read in one piece, into room kept from block to
// block (no byte of it cleared first).
struct LogBlock {
  std::unique_ptr<char[]> room;
  std::size_t size = 0, capacity = 0;
  std::string_view bytes() const { return {room.get(), size}; }
  // Room for `n` bytes, those held kept.
  void reserve(std::size_t n);
};

class LogReader {
 public:
  // Reads the parts from `from` up to `to` (at most their sizes when they
  // were opened, so that a log growing meanwhile does not keep a reading
  // going). A start inside a line skips the rest of it.
  LogReader(Files& files, std::vector<LogPart> parts, std::int64_t from, std::int64_t to);
  // The same over bytes held in memory (a log read from standard input, a
  // block of a log): its lines are views of them.
  LogReader(std::string_view memory, std::int64_t from, std::int64_t to);
  // One file.
  LogReader(Files& files, int handle, std::int64_t from, std::int64_t to)
      : LogReader(files, std::vector<LogPart>{{handle, to}}, from, to) {}

  // The next whole line; false at the end or on a read error.
  bool next(LogLine& line);
  // In place of lines: the next bytes of whole lines, `size` or a little
  // more (up to a line end), read into `block`; false at the end or on a
  // read error. From the start of the log only.
  bool nextBlock(LogBlock& block, std::size_t size);
  // The read (or seek) that failed, if one did.
  const std::optional<HostError>& error() const { return error_; }
  std::int64_t position() const { return consumed_; }
  // Where the line last handed out begins.
  std::int64_t lineStart() const { return lineStart_; }
  // Bytes after the last whole line (a line still being written).
  std::int64_t pending() const { return to_ - consumed_; }
  // A file ended before its size: it was cut short while it was read.
  bool shrank() const { return shrank_; }
  // The part being read (where an error or the shrinking was).
  std::size_t part() const { return part_; }

 private:
  bool fill();
  // Up to `want` bytes at readTo_ into `at`: 0 at the end or on an error.
  std::size_t readSome(char* at, std::size_t want);
  bool seekTo(std::int64_t position);
  // The line of `bytes` as handed out: its CR dropped, cut to kLongestLine.
  bool handOut(LogLine& line, std::string_view bytes, bool cut, std::int64_t start);
  Files* files_ = nullptr;
  std::vector<LogPart> parts_;
  std::size_t part_ = 0;       // the part being read
  std::int64_t partFrom_ = 0;  // its first byte's position
  std::int64_t to_;
  std::int64_t readTo_;    // position after the buffer's bytes
  std::int64_t consumed_;  // position after the last line handed out
  std::int64_t lineStart_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::string long_;  // the first bytes of a line longer than the buffer
  bool inLong_ = false;
  std::int64_t longStart_ = 0;
  bool skipFirst_ = false;
  bool shrank_ = false;
  const char* bytes() const { return inMemory_ ? memory_.data() : buffer_.data(); }
  std::string_view memory_;
  bool inMemory_ = false;
  std::optional<HostError> error_;
};

}  // namespace veldra::ctl
