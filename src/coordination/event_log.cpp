#include "coordination/event_log.h"

#include <cstdio>

#include "coordination/cells.h"
#include "frame/console.h"
#include "support/text_file.h"

namespace veldra {

namespace {

// Any failure of the log but a held lock: the run stops at once.
Outcome logStop(const RunState& run) { return Outcome::fatal("STOP -- event log " + run.logSpec); }

Outcome closeAndStop(Host& host, TextFile& file, const RunState& run) {
  close(host, file);
  return logStop(run);
}

}  // namespace

Outcome readNodeLabel(Host& host, RunState& run) {
  const std::string where = "reading " + run.boardSpec;
  if (FileError e = open(host, run.file1, run.boardSpec, "I"); e != FileError::None)
    return fileStop(e, where);
  Field item;
  for (int i = 0; i < 91; ++i) {
    item = readField(host, run.file1);
    if (item.error != FileError::None) {
      close(host, run.file1);
      return fileStop(item.error, where);
    }
  }
  close(host, run.file1);
  run.nodeLabel = "Node " + item.text;
  return Outcome::next();
}

std::string composeLogLine(const ClockReading& date, const ClockReading& time,
                           std::string_view label, std::string_view message) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d ", date.month % 100, date.day % 100,
                date.year % 10000);
  std::string line(stamp);
  line.append(timeOfDay(time)).append(" ").append(label).append(" - ").append(message);
  return line;
}

Outcome logMessage(Host& host, RunState& run, std::string_view message) {
  const bool nodeDown = message == kNodeDownMessage;
  // The store must be at hand before the line goes in, so that a line
  // is never left without its count.
  if (nodeDown)
    if (Outcome o = openCells(host); !o.goesOn()) return o;

  TextFile& log = run.file2;
  for (int retries = 0;; ++retries) {
    FileError e = openAppendExclusive(host, log, run.logSpec);
    if (e == FileError::None) break;
    if (e != FileError::PermissionDenied) return logStop(run);
    if (retries == kLogRetries) {
      showLine(host, colour::red, "Unrecoverable error --" + numberText(static_cast<int>(e)));
      return Outcome::fail();
    }
    // Another node is writing its line: give it a moment.
    host.sleepMs(kLogRetryPauseMs);
  }

  const ClockReading date = host.now();
  const ClockReading time = host.now();
  if (writeLine(host, log, composeLogLine(date, time, run.nodeLabel, message)) != FileError::None)
    return closeAndStop(host, log, run);
  // The line is on its way to the disk before the count goes up: a write
  // that fails leaves the count alone.
  if (flush(host, log) != FileError::None) return closeAndStop(host, log, run);
  if (nodeDown)
    if (Outcome o = countNodeDown(host, run); !o.goesOn()) return o;
  if (close(host, log) != FileError::None) return logStop(run);
  return Outcome::next();
}

}  // namespace veldra
