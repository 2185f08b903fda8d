#pragma once
// The rotation itself, acting on what parseCommand and planShift decided.
//
// Under the log's lock (flock, the one every node takes before it writes a
// line or counts itself down, and after which a node makes sure the name
// still names the file it locked): a new log is made under a temporary
// name with the old one's owner, group and mode, the rotated logs are
// numbered one up, the old log gets the second name LOG.1, and the new log
// is renamed onto LOG. The name is never missing, no node is between a line
// and its count meanwhile, and a node that opened the old log before finds,
// once it has the lock, that the name is the new log's. No line goes into
// a rotated log after its rotation, so LOG.2 is gzipped after the lock.
//
// As root in a directory the nodes' group may write, every file made or
// changed is reached through a descriptor opened without following a
// link; names change only relative to the directory's descriptor.
#include <string>

#include "host/result.h"
#include "rotatelog/command.h"

namespace veldra::rotatelog {

// Why a log was not rotated (or LOG.2 not compressed), as the sysop reads it.
class Problem {
 public:
  explicit Problem(std::string text) : text_(std::move(text)) {}
  // The failed call, on what, and why: "rename /srv/bbs/TAVRIKON.LOG.2 to ...: Is a directory".
  static Problem of(const HostError& e) { return Problem(e.call() + " " + e.name() + ": " + e.reason()); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

ErrorOr<void, Problem> rotateLog(const Rotation& rotation);

}  // namespace veldra::rotatelog
