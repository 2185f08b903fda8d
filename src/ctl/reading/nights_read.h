#pragma once
// The log read into nights: what status, report and check all start from.
// A night that begins in an earlier log (the log was rotated while it ran)
// is read on from the rotated log beside it, where there is one.
#include <cstdint>
#include <functional>

#include "ctl/reading/log_file.h"
#include "ctl/reading/night.h"
#include "ctl/reading/problem.h"

namespace veldra::ctl {

// status reads no more than this of the log's end, whatever its size;
// the nights in it before tonight (up to kRecentNights) are the recent
// nights whose nodes tonight should have seen.
inline constexpr std::int64_t kStatusTail = 256 * 1024;
// Every night, newest first, in memory bounded by a window of this many
// nights and one kept state per window.
inline constexpr std::size_t kNightsAWindow = 1024;

// What a reading went through.
struct LogSummary {
  std::int64_t lines = 0, junk = 0, strays = 0, pending = 0, bytes = 0;
};

// Called now and then while reading: bytes read, bytes in all.
using Progress = std::function<void(std::int64_t, std::int64_t)>;
using TakeNight = std::function<void(Night&&)>;

// The whole log, night by night in log order: its newest `newest` nights
// at least (every night, read line by line; a large log is read in blocks
// on several processors, of whose nights older ones may be passed over).
ErrorOr<LogSummary, Problem> readNewestNights(Files& files, const OpenLog& log, std::size_t newest,
                                              const TakeNight& take, const Progress& progress = nullptr);
// status and check: the log's tail, and the rotated log beside a log too
// short to hold the recent nights.
ErrorOr<LogSummary, Problem> readRecentNights(Files& files, const OpenLog& log, const TakeNight& take);
// Every night of the log, newest first: the log is read twice, the second
// time a window at a time from its end. `counting` is given each night in
// log order during the first reading, before the first is taken.
ErrorOr<LogSummary, Problem> readNightsNewestFirst(Files& files, const OpenLog& log, const TakeNight& counting,
                                                   const TakeNight& take, const Progress& progress = nullptr);

}  // namespace veldra::ctl
