#pragma once
// The event log opened for reading as --log names it: a directory (its
// TAVRIKON.LOG), a log file, or standard input; and whether it changed
// under the reading.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ctl/reading/log_reader.h"
#include "ctl/reading/problem.h"
#include "host/host.h"

namespace veldra::ctl {

// What --log names, as typed: a directory (its TAVRIKON.LOG), a file (a
// rotated TAVRIKON.LOG.1), or "-" for standard input, whose bytes main
// has read into memory. Empty: the current directory.
struct LogChoice {
  LogChoice() = default;
  explicit LogChoice(std::string t) : typed(std::move(t)) {}
  std::string typed;
  std::shared_ptr<const std::string> standardInput;
  // The rotated logs beside it too, the oldest first, read as one log.
  bool withRotated = false;
};

// The log opened for input (no lock), and its size then; with the rotated
// logs beside it, their files one after the other. It owns its handles:
// closed when it goes, or by close(), which says how that went.
class OpenLog {
 public:
  static ErrorOr<OpenLog, Problem> open(Files& files, const LogChoice& choice);
  OpenLog(OpenLog&& other) noexcept;
  OpenLog& operator=(OpenLog&& other) noexcept;
  OpenLog(const OpenLog&) = delete;
  OpenLog& operator=(const OpenLog&) = delete;
  ~OpenLog();
  ErrorOr<void, Problem> close();

  // As typed, with TAVRIKON.LOG after a directory; "-" for standard input.
  const std::string& path() const { return path_; }
  // The file of its first line: the oldest rotated log read with it.
  const std::string& earliestPath() const { return members_.empty() ? path_ : members_.front().path; }
  std::vector<std::string> paths() const;
  std::int64_t size() const { return size_; }
  bool fromStandardInput() const { return memory_ != nullptr; }
  // A rotated log (TAVRIKON.LOG.1, TAVRIKON.LOG.2.gz), by its name: one no
  // node writes any more.
  bool rotated() const;
  // Its lines from `from` up to `to`.
  LogReader reader(std::int64_t from, std::int64_t to) const;
  // A read that ended early (the log cut short, or a failed read): never
  // taken for the log's end.
  ErrorOr<void, Problem> readWhole(const LogReader& reader) const;
  // After a read: a problem when the log was cut short or replaced
  // meanwhile (logrotate's copytruncate or create).
  ErrorOr<void, Problem> unchanged() const;

 private:
  struct Member {
    std::string path;
    int handle = -1;
    std::int64_t size = 0;
  };
  OpenLog(Files* files, std::shared_ptr<const std::string> memory, std::string path)
      : files_(files), memory_(std::move(memory)), path_(std::move(path)) {}
  ErrorOr<void, Problem> add(const std::string& path);
  Files* files_ = nullptr;
  std::vector<Member> members_;  // the oldest first
  std::shared_ptr<const std::string> memory_;  // standard input, held
  std::int64_t size_ = 0;
  std::string path_;
};

// The names the rotated log beside a log may have, as made by the
// rotation, which compresses the older ones: TAVRIKON.LOG.1 (or .1.gz)
// beside TAVRIKON.LOG, .2 (or .2.gz) beside .1 or .1.gz.
std::vector<std::string> rotatedBeside(const std::string& filePath);

}  // namespace veldra::ctl
