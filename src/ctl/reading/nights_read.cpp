// The log read into nights: what status, report and check all start from.
#include "ctl/reading/nights_read.h"
#include "ctl/reading/nights_in_blocks.h"

#include <algorithm>
#include <vector>


namespace veldra::ctl {

namespace {

// Every line of `reader` into `builder`. A read that ended early, or a log
// changed under it, is never taken for the log's end, so that no half a
// night or half a document is shown as whole.
ErrorOr<void, Problem> feed(const OpenLog& log, LogReader& reader, NightBuilder& builder,
                            const Progress& progress = nullptr, std::int64_t total = 0) {
  LogLine line;
  std::int64_t count = 0;
  while (reader.next(line)) {
    builder.take(line.bytes, line.cut);
    if (progress && ++count % 65536 == 0) progress(reader.position(), total);
  }
  return log.readWhole(reader);
}

// A builder that tells each night which expected nodes it lacks before
// handing it on.
NightBuilder annotating(RecentNodes& recent, TakeNight take, NightBuilder::State from, bool beginsInside) {
  NightBuilder builder([&recent, take = std::move(take)](Night&& n) {
    recent.annotate(n);
    take(std::move(n));
  }, std::move(from));
  builder.beginsInside = beginsInside;
  // Not a night of this log, but one of the recent nights before it.
  builder.earlierNight = [&recent](Night&& n) { recent.annotate(n); };
  return builder;
}

LogSummary summaryOf(const NightBuilder& builder, const LogReader& reader, std::int64_t bytes) {
  return LogSummary{builder.lines(), builder.junk(), builder.strays(), reader.pending(), bytes};
}

// The rotated log beside `log`, read from its tail: its nights to `take`,
// and the builder's state at its end. Nothing when there is none to read.
std::optional<NightBuilder::State> readBeside(Files& files, const OpenLog& log, const TakeNight& take) {
  if (log.fromStandardInput()) return std::nullopt;
  const std::vector<std::string> names = rotatedBeside(log.earliestPath());
  const auto beside = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return files.probe(n) == Entry::File; });
  if (beside == names.end()) return std::nullopt;
  const ErrorOr<OpenLog, Problem> earlier = OpenLog::open(files, LogChoice(*beside));
  if (!earlier) return std::nullopt;
  NightBuilder builder(take);
  LogReader reader = earlier->reader(std::max<std::int64_t>(0, earlier->size() - kStatusTail), earlier->size());
  if (!feed(*earlier, reader, builder)) return std::nullopt;
  return builder.state();
}

// How a reading of the whole log begins: with the night the rotated log
// beside it left open, which this log's first lines may go on with (a log
// rotated while a night ran); without one, the log may begin inside a
// night begun in an earlier log.
struct Start {
  NightBuilder::State state;
  bool beginsInside = false;
  RecentNodes recent;  // of the nights beside, which the nights here may expect
};
Start startOf(Files& files, const OpenLog& log) {
  Start s;
  std::optional<NightBuilder::State> beside = readBeside(files, log, [&](Night&& n) { s.recent.annotate(n); });
  if (beside) s.state = std::move(*beside);
  s.state.openFromEarlierLog = true;
  s.beginsInside = !s.state.open;
  return s;
}

// A window of nights for the newest-first reading: where it begins, and
// the builder's state there (and the recent nights' nodes, for the
// missing ones).
struct Window {
  std::int64_t offset;
  NightBuilder::State state;
  RecentNodes recent;
  bool ownsCarried;  // the night carried in is this window's to hand over
};

// The first reading: the windows, each night counted.
struct Counted {
  std::vector<Window> windows;
  LogSummary summary;
};
ErrorOr<Counted, Problem> windowsOf(const OpenLog& log, const Start& start, const TakeNight& counting,
                                    const Progress& progress) {
  std::vector<Window> windows;
  std::size_t opened = 0;
  RecentNodes recent = start.recent;
  if (start.state.open) {
    windows.push_back({0, start.state, recent, true});
    opened = 1;
  }
  NightBuilder builder = annotating(recent, counting, start.state, start.beginsInside);
  LogReader reader = log.reader(0, log.size());
  builder.opening = [&](const NightBuilder::State& s) {
    if (opened++ % kNightsAWindow == 0) windows.push_back({reader.lineStart(), s, recent, false});
  };
  if (auto fed = feed(log, reader, builder, progress, 2 * log.size()); !fed) return fed.error();
  builder.finish();
  return Counted{std::move(windows), summaryOf(builder, reader, log.size())};
}

// One window read again: its nights, oldest first.
ErrorOr<std::vector<Night>, Problem> nightsOf(const OpenLog& log, Window& window, std::int64_t end, bool last,
                                              bool beginsInside) {
  std::vector<Night> nights;
  NightBuilder builder =
      annotating(window.recent, [&](Night&& n) { nights.push_back(std::move(n)); }, window.state, beginsInside);
  LogReader reader = log.reader(
      window.offset, last ? log.size() : std::min<std::int64_t>(log.size(), end + static_cast<std::int64_t>(kLongestLine) + 2));
  LogLine line;
  while (reader.next(line)) {
    builder.take(line.bytes, line.cut);
    if (line.start >= end) break;  // the next window's first line closes this one's last night
  }
  if (auto whole = log.readWhole(reader); !whole) return whole.error();
  if (last) builder.finish();
  return nights;
}

}  // namespace

ErrorOr<LogSummary, Problem> readNewestNights(Files& files, const OpenLog& log, std::size_t newest,
                                              const TakeNight& take, const Progress& progress) {
  Start start = startOf(files, log);
  RecentNodes& recent = start.recent;
  const TakeNight annotated = [&](Night&& n) {
    recent.annotate(n);
    take(std::move(n));
  };
  NightBuilder builder = annotating(recent, take, std::move(start.state), start.beginsInside);
  LogReader reader = log.reader(0, log.size());
  // Standard input is held whole already, and a compressed log is read
  // through once: those line by line.
  const Blocks blocks = log.fromStandardInput() || log.path().ends_with(".gz") ? Blocks{} : blocksFor(log.size());
  if (blocks.workers > 0) {
    // The nights each block keeps: the newest, and the recent nights they expect.
    const auto read = [&](std::int64_t at) {
      if (progress) progress(at, log.size());
    };
    feedInBlocks(reader, builder, blocks, newest + kRecentNights + 1, annotated, read);
    if (auto whole = log.readWhole(reader); !whole) return whole.error();
  } else if (auto fed = feed(log, reader, builder, progress, log.size()); !fed) {
    return fed.error();
  }
  builder.finish();
  if (auto same = log.unchanged(); !same) return same.error();
  return summaryOf(builder, reader, log.size());
}

ErrorOr<LogSummary, Problem> readRecentNights(Files& files, const OpenLog& log, const TakeNight& take) {
  RecentNodes recent;
  const TakeNight annotated = [&](Night&& n) {
    recent.annotate(n);
    take(std::move(n));
  };
  const std::int64_t from = std::max<std::int64_t>(0, log.size() - kStatusTail);
  // A log this short may have been rotated lately: the nights before it are beside it.
  std::optional<NightBuilder::State> beside;
  if (from == 0) beside = readBeside(files, log, annotated);
  NightBuilder builder(annotated, beside.value_or(NightBuilder::State{}));
  builder.beginsInside = from == 0 && !(beside && beside->open);
  LogReader reader = log.reader(from, log.size());
  if (auto fed = feed(log, reader, builder); !fed) return fed.error();
  builder.finish();
  if (auto same = log.unchanged(); !same) return same.error();
  return summaryOf(builder, reader, log.size() - from);
}

ErrorOr<LogSummary, Problem> readNightsNewestFirst(Files& files, const OpenLog& log, const TakeNight& counting,
                                                   const TakeNight& take, const Progress& progress) {
  const Start start = startOf(files, log);
  ErrorOr<Counted, Problem> counted = windowsOf(log, start, counting, progress);
  if (!counted) return counted.error();
  std::vector<Window>& windows = counted->windows;
  // Each window again, from the last; its nights handed over newest first.
  std::int64_t done = 0;
  for (std::size_t w = windows.size(); w-- > 0;) {
    const bool last = w + 1 == windows.size();
    const std::int64_t end = last ? log.size() : windows[w + 1].offset;
    // The window before's last night, handed over by that window.
    const bool carried = windows[w].state.open.has_value() && !windows[w].ownsCarried;
    ErrorOr<std::vector<Night>, Problem> nights = nightsOf(log, windows[w], end, last, w == 0 && start.beginsInside);
    if (!nights) return nights.error();
    done += end - windows[w].offset;
    if (progress) progress(log.size() + done, 2 * log.size());
    for (std::size_t i = nights->size(); i-- > (carried ? 1 : 0);) take(std::move((*nights)[i]));
  }
  if (auto same = log.unchanged(); !same) return same.error();
  return counted->summary;
}

}  // namespace veldra::ctl
