#include "ctl/commands.h"
#include "ctl/log_reader.h"

#include <algorithm>

namespace veldra::ctl {

namespace {

std::string readFailure(const OpenLog& log, FileError e) { return log.fileSpec + ": " + std::string(fileErrorText(e)); }

// Every line from `from` to the end into `builder`, then what was read into
// the summary. `lineStart` holds where the line being taken began.
bool readThrough(Host& host, const OpenLog& log, std::int64_t from, NightBuilder& builder, LogSummary& summary,
                 std::string& error, const std::function<void(std::int64_t, std::int64_t)>& progress,
                 std::int64_t total, std::int64_t& lineStart) {
  LogReader reader(host, log.handle, from, log.size);
  LogLine line;
  std::int64_t count = 0;
  while (reader.next(line)) {
    lineStart = line.start;
    builder.take(line.bytes, line.cut);
    if (progress && ++count % 65536 == 0) progress(reader.position(), total);
  }
  if (reader.error() != FileError::None) {
    error = readFailure(log, reader.error());
    return false;
  }
  builder.finish();
  summary.lines = builder.lines();
  summary.junk = builder.junk();
  summary.strays = builder.strays();
  summary.pending = reader.pending();
  summary.bytes = log.size - from;
  return true;
}

}  // namespace

bool readNights(Host& host, const OpenLog& log, std::int64_t from, const std::function<void(Night&&)>& take,
                LogSummary& summary, std::string& error,
                const std::function<void(std::int64_t, std::int64_t)>& progress) {
  NightBuilder builder(take);
  std::int64_t lineStart = 0;
  return readThrough(host, log, from, builder, summary, error, progress, log.size, lineStart);
}

bool readNightsNewestFirst(Host& host, const OpenLog& log, const std::function<void(const Night&)>& counting,
                           const std::function<void(Night&&)>& take, LogSummary& summary, std::string& error,
                           const std::function<void(std::int64_t, std::int64_t)>& progress) {
  // First pass: where each window of nights begins, and the builder's state there.
  struct Window {
    std::int64_t offset;
    NightBuilder::State state;
  };
  std::vector<Window> windows;
  std::size_t opened = 0;
  std::int64_t lineStart = 0;
  const auto total = 2 * log.size;
  {
    NightBuilder builder([&](Night&& n) { counting(n); });
    builder.opening = [&](const NightBuilder::State& s) {
      if (opened++ % kNightsAWindow == 0) windows.push_back({lineStart, s});
    };
    if (!readThrough(host, log, 0, builder, summary, error, progress, total, lineStart)) return false;
  }
  // Second pass: each window again, from the last; its nights handed over newest first.
  std::int64_t done = 0;
  for (std::size_t w = windows.size(); w-- > 0;) {
    const bool last = w + 1 == windows.size();
    const std::int64_t end = last ? log.size : windows[w + 1].offset;
    const bool carried = windows[w].state.open.has_value();  // the window before's last night
    std::vector<Night> nights;
    NightBuilder builder([&](Night&& n) { nights.push_back(std::move(n)); }, windows[w].state);
    LogReader reader(host, log.handle, windows[w].offset, last ? log.size : std::min<std::int64_t>(log.size, end + static_cast<std::int64_t>(kLongestLine) + 2));
    LogLine line;
    while (reader.next(line)) {
      builder.take(line.bytes, line.cut);
      if (line.start >= end) break;  // the next window's first line closes this one's last night
    }
    if (reader.error() != FileError::None) {
      error = readFailure(log, reader.error());
      return false;
    }
    if (last) builder.finish();
    done += end - windows[w].offset;
    if (progress) progress(log.size + done, total);
    for (std::size_t i = nights.size(); i-- > (carried ? 1 : 0);) take(std::move(nights[i]));
  }
  return true;
}

}  // namespace veldra::ctl
