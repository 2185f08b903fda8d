// The log read into nights: what status, report and check all start from.
#include "ctl/commands.h"
#include "ctl/log_reader.h"

#include <algorithm>

#include "coordination/event_log.h"

namespace veldra::ctl {

namespace {

std::string readFailure(const OpenLog& log, FileError e) { return log.fileSpec + ": " + std::string(fileErrorText(e)); }

LogReader readerOf(Host& host, const OpenLog& log, std::int64_t from, std::int64_t to) {
  return log.memory ? LogReader(host, log.memory, from, to) : LogReader(host, log.handle, from, to);
}

// A read that ended early, or a log changed under it: never taken for the
// log's end, so that no half a night or half a document is shown as whole.
bool readWhole(const OpenLog& log, const LogReader& reader, std::string& error) {
  if (reader.error() != FileError::None) {
    error = readFailure(log, reader.error());
    return false;
  }
  if (reader.shrank()) {
    error = log.fileSpec + ": the log was cut short while it was read (copytruncate?); read it again";
    return false;
  }
  return true;
}

// Every line from `from` to the end into `builder`, then what was read into
// the summary. `lineStart` holds where the line being taken began.
bool readThrough(Host& host, const OpenLog& log, std::int64_t from, NightBuilder& builder, LogSummary& summary,
                 std::string& error, const std::function<void(std::int64_t, std::int64_t)>& progress,
                 std::int64_t total, std::int64_t& lineStart, bool finish = true) {
  LogReader reader = readerOf(host, log, from, log.size);
  LogLine line;
  std::int64_t count = 0;
  while (reader.next(line)) {
    lineStart = line.start;
    builder.take(line.bytes, line.cut);
    if (progress && ++count % 65536 == 0) progress(reader.position(), total);
  }
  if (!readWhole(log, reader, error)) return false;
  if (finish) builder.finish();
  summary.lines = builder.lines();
  summary.junk = builder.junk();
  summary.strays = builder.strays();
  summary.pending = reader.pending();
  summary.bytes = log.size - from;
  return true;
}

// Whether the log's first line of the nodes is inside a night (a log
// rotated while a night ran): any line but a node-down.
bool beginsInsideANight(Host& host, const OpenLog& log) {
  LogReader reader = readerOf(host, log, 0, log.size);
  LogLine line;
  for (int looked = 0; looked < 1000 && reader.next(line); ++looked) {
    std::string_view bytes = line.bytes;
    while (!bytes.empty() && bytes.front() == '\x1a') bytes.remove_prefix(1);
    if (line.cut) continue;
    if (const std::optional<LogEntry> e = parseLogLine(bytes)) return e->message != logged::nodeDown;
  }
  return false;
}

// The rotated log beside `log`, read from its tail: its nights to `take`,
// and the builder's state at its end. False when there is none to read.
bool readBeside(Host& host, const OpenLog& log, const std::function<void(Night&&)>& take, NightBuilder::State& state) {
  if (log.memory) return false;
  const std::string beside = rotatedBeside(log.fileSpec);
  if (host.probe(beside) != Entry::File) return false;
  OpenLog earlier = openLog(host, beside);
  if (!earlier.ok()) return false;
  NightBuilder builder(take);
  LogSummary summary;
  std::string error;
  std::int64_t lineStart = 0;
  const bool read = readThrough(host, earlier, std::max<std::int64_t>(0, earlier.size - kStatusTail), builder, summary,
                                error, nullptr, 0, lineStart, false);
  closeLog(host, earlier);
  if (!read) return false;
  state = builder.state();
  return true;
}

// How a reading of the whole log begins: with the night the rotated log
// beside it left open when the log begins inside one, else with a night
// begun in an earlier log.
struct Start {
  NightBuilder::State state;
  bool beginsInside = false;
};
Start startOf(Host& host, const OpenLog& log) {
  Start s;
  if (!beginsInsideANight(host, log)) return s;
  if (!readBeside(host, log, [](Night&&) {}, s.state) || !s.state.open) s.beginsInside = true;
  return s;
}

}  // namespace

bool readNights(Host& host, const OpenLog& log, std::int64_t from, const std::function<void(Night&&)>& take,
                LogSummary& summary, std::string& error,
                const std::function<void(std::int64_t, std::int64_t)>& progress) {
  RecentNodes recent;
  const auto annotated = [&](Night&& n) {
    recent.annotate(n);
    take(std::move(n));
  };
  Start start;
  if (from == 0) start = startOf(host, log);
  NightBuilder builder(annotated, start.state);
  builder.beginsInside = start.beginsInside;
  std::int64_t lineStart = 0;
  return readThrough(host, log, from, builder, summary, error, progress, log.size, lineStart) &&
         (error = changedUnder(host, log)).empty();
}

bool readRecentNights(Host& host, const OpenLog& log, const std::function<void(Night&&)>& take, LogSummary& summary,
                      std::string& error) {
  RecentNodes recent;
  const auto annotated = [&](Night&& n) {
    recent.annotate(n);
    take(std::move(n));
  };
  const std::int64_t from = std::max<std::int64_t>(0, log.size - kStatusTail);
  NightBuilder::State state;
  bool beside = false;
  // A log this short may have been rotated lately: the nights before it are beside it.
  if (from == 0) beside = readBeside(host, log, annotated, state);
  NightBuilder builder(annotated, state);
  builder.beginsInside = from == 0 && !(beside && state.open);
  std::int64_t lineStart = 0;
  return readThrough(host, log, from, builder, summary, error, nullptr, log.size, lineStart) &&
         (error = changedUnder(host, log)).empty();
}

bool readNightsNewestFirst(Host& host, const OpenLog& log, const std::function<void(const Night&)>& counting,
                           const std::function<void(Night&&)>& take, LogSummary& summary, std::string& error,
                           const std::function<void(std::int64_t, std::int64_t)>& progress) {
  // First pass: where each window of nights begins, and the builder's
  // state there (and the recent nights' nodes, for the missing ones).
  struct Window {
    std::int64_t offset;
    NightBuilder::State state;
    RecentNodes recent;
    bool ownsCarried;  // the night carried in is this window's to hand over
  };
  std::vector<Window> windows;
  std::size_t opened = 0;
  std::int64_t lineStart = 0;
  const auto total = 2 * log.size;
  const Start start = startOf(host, log);
  {
    RecentNodes recent;
    if (start.state.open) {
      windows.push_back({0, start.state, recent, true});
      opened = 1;
    }
    NightBuilder builder([&](Night&& n) {
      recent.annotate(n);
      counting(n);
    }, start.state);
    builder.beginsInside = start.beginsInside;
    builder.opening = [&](const NightBuilder::State& s) {
      if (opened++ % kNightsAWindow == 0) windows.push_back({lineStart, s, recent, false});
    };
    if (!readThrough(host, log, 0, builder, summary, error, progress, total, lineStart)) return false;
  }
  // Second pass: each window again, from the last; its nights handed over newest first.
  std::int64_t done = 0;
  for (std::size_t w = windows.size(); w-- > 0;) {
    const bool last = w + 1 == windows.size();
    const std::int64_t end = last ? log.size : windows[w + 1].offset;
    // The window before's last night, handed over by that window.
    const bool carried = windows[w].state.open.has_value() && !windows[w].ownsCarried;
    std::vector<Night> nights;
    RecentNodes& recent = windows[w].recent;
    NightBuilder builder([&](Night&& n) {
      recent.annotate(n);
      nights.push_back(std::move(n));
    }, windows[w].state);
    builder.beginsInside = w == 0 && start.beginsInside;
    LogReader reader = readerOf(host, log, windows[w].offset,
                                last ? log.size : std::min<std::int64_t>(log.size, end + static_cast<std::int64_t>(kLongestLine) + 2));
    LogLine line;
    while (reader.next(line)) {
      builder.take(line.bytes, line.cut);
      if (line.start >= end) break;  // the next window's first line closes this one's last night
    }
    if (!readWhole(log, reader, error)) return false;
    if (last) builder.finish();
    done += end - windows[w].offset;
    if (progress) progress(log.size + done, total);
    for (std::size_t i = nights.size(); i-- > (carried ? 1 : 0);) take(std::move(nights[i]));
  }
  return (error = changedUnder(host, log)).empty();
}

}  // namespace veldra::ctl
