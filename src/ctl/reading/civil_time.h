#pragma once
// The log's times as seconds of a civil date and time of day (no time
// zone: the nodes log local time), and the forms the sysop is shown.
#include <cstdint>
#include <string>

#include "host/host.h"

namespace veldra::ctl {

// Seconds of a civil date and time of day, for ordering and differences.
std::int64_t civilSeconds(const ClockReading& t);
ClockReading civilTime(std::int64_t seconds);

// Seconds from one line to a later one: a negative difference within an
// hour is a clock set back at the end of daylight saving time.
std::int64_t elapsed(std::int64_t from, std::int64_t to);

// "8 s", "14 min", "1 h 05 min".
std::string durationText(std::int64_t seconds);
// "12-23-2026" and "22:00:01" of a civil time.
std::string dateText(std::int64_t seconds);
std::string clockText(std::int64_t seconds);
// The clock time, with its date in front when it is not on `today`'s date.
std::string whenText(std::int64_t seconds, std::int64_t today);

}  // namespace veldra::ctl
