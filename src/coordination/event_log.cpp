// The node label, and the event log's lines: composed, taken apart, and
// appended under the log's lock, never left half-written.
#include "coordination/event_log.h"

#include <cstdio>

#include "coordination/cells.h"
#include "console/console.h"
#include "files/text_file.h"

namespace veldra {

namespace {

// Any failure of the log but a held lock: the run stops at once.
Outcome logStop(const RunState& run) { return Outcome::fatal("STOP -- event log " + run.logPath); }

// Cuts the log back to where this line began, dropping what the buffer
// still holds: the log only ever gains whole lines. Whatever fails here,
// the run stops all the same, and the log is closed as it goes.
void takeBack(TextFile& log) {
  log.dropUnwritten();
  (void)log.truncate(log.offset());
  (void)log.publish();
}

Outcome takeBackAndStop(TextFile& log, const RunState& run) {
  takeBack(log);
  return logStop(run);
}

}  // namespace

Outcome readNodeLabel(Files& files, const std::string& boardPath, RunState& run) {
  const std::string where = "reading " + boardPath;
  TextFile board;
  if (const ErrorOr<void> opened = board.open(files, boardPath, "I"); !opened) return fileStop(opened.error(), where);
  std::string item;
  for (int i = 0; i < 91; ++i) {
    ErrorOr<std::string> field = board.readField();
    if (!field) return fileStop(field.error(), where);
    item = std::move(*field);
  }
  run.nodeLabel = "Node " + item;
  return Outcome::proceed();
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

namespace {

// n decimal digits at `at`, or -1.
int digitsAt(std::string_view s, std::size_t at, std::size_t n) {
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<LogEntry> parseLogLine(std::string_view line) {
  // mm-dd-yyyy hh:mm:ss Node <item> - <message>
  constexpr std::string_view kForm = "nn-nn-nnnn nn:nn:nn ";
  if (line.size() < kForm.size()) return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i)
    if (kForm[i] != 'n' && line[i] != kForm[i]) return std::nullopt;
  LogEntry entry;
  ClockReading& t = entry.stamp;
  t.month = digitsAt(line, 0, 2);
  t.day = digitsAt(line, 3, 2);
  t.year = digitsAt(line, 6, 4);
  t.hour = digitsAt(line, 11, 2);
  t.minute = digitsAt(line, 14, 2);
  t.second = digitsAt(line, 17, 2);
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.year < 0 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59 || t.second < 0 || t.second > 59)
    return std::nullopt;
  // The days of the month: 02-30 is no date (and is not 03-02).
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
  if (t.day > kDays[t.month - 1] || (t.month == 2 && t.day == 29 && !leap)) return std::nullopt;
  const std::string_view rest = line.substr(kForm.size());
  // The label is any bytes, " - " included: the message is found from the end.
  for (std::string_view message : logged::all) {
    if (rest.size() < message.size() + 3 || !rest.ends_with(message)) continue;
    const std::string_view label = rest.substr(0, rest.size() - message.size() - 3);
    if (rest.substr(label.size(), 3) != " - " || !label.starts_with("Node ")) continue;
    entry.label = label;
    entry.message = message;
    return entry;
  }
  return std::nullopt;
}

namespace {

// The log opened under its lock. A lock held past every retry is the red
// line and Fail; any other failure stops the run.
Outcome lockLog(Host& host, const RunState& run, TextFile& log) {
  for (int retries = 0;; ++retries) {
    const ErrorOr<void> opened = log.openAppendExclusive(host, run.logPath);
    if (opened) return Outcome::proceed();
    const FileError e = opened.error().code();
    if (e != FileError::PermissionDenied) return logStop(run);
    if (retries == kLogRetries) {
      showLine(host, colour::red, "Unrecoverable error --" + numberText(static_cast<int>(e)));
      return Outcome::fail();
    }
    // Another node is writing its line: give it a moment.
    host.sleepMs(kLogRetryPauseMs);
  }
}

// One line appended under the log's lock. It is in the file, and on a
// network filesystem at its server, before `whileHeld` (if any) runs, still
// under the lock: a write that fails leaves what it would do undone, and a
// stop of its own takes the line back with it.
Outcome appendLine(Host& host, RunState& run, std::string_view message, Outcome (*whileHeld)(Cells&, RunState&)) {
  TextFile log;
  if (Outcome stop = lockLog(host, run, log)) return stop;
  const ClockReading date = host.now();
  const ClockReading time = host.now();
  if (!log.writeLine(composeLogLine(date, time, run.nodeLabel, message))) return takeBackAndStop(log, run);
  if (!log.flush() || !log.publish()) return takeBackAndStop(log, run);
  if (whileHeld != nullptr) {
    if (Outcome stop = whileHeld(host, run)) {
      takeBack(log);
      return stop;
    }
  }
  if (!log.close()) return logStop(run);
  return Outcome::proceed();
}

}  // namespace

Outcome logMessage(Host& host, RunState& run, std::string_view message) {
  return appendLine(host, run, message, nullptr);
}

Outcome logNodeDown(Host& host, RunState& run) {
  // The store must be at hand before the line goes in, so that a line is
  // never left without its count.
  if (Outcome stop = openCells(host)) return stop;
  return appendLine(host, run, logged::nodeDown, countNodeDown);
}

}  // namespace veldra
