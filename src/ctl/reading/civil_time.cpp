// Civil dates as day numbers (Howard Hinnant's algorithms), and their texts.
#include "ctl/reading/civil_time.h"

#include <algorithm>
#include <cstdio>

namespace veldra::ctl {

namespace {

// Days from 1970-01-01, negative before it. Years are counted from March, which puts the leap day
// at the year's end, where it shifts no other month.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since March 1: for April 1 the month index is 1, and (153 + 2) / 5 gives 31, March's
  // length.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::int64_t civilSeconds(const ClockReading& t) {
  return daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

ClockReading civilTime(std::int64_t seconds) {
  // Rounds down, not toward zero, so the time of day stays within 0 to 86399: -1 second is day -1
  // at 23:59:59.
  std::int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t s = seconds - z * 86400;
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The divisions take out the leap days before dividing by 365. The last one keeps the era's
  // final day, 146096, in year 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  ClockReading t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the next calendar year, so the month must be set first.
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(s / 3600);
  t.minute = static_cast<int>(s / 60 % 60);
  t.second = static_cast<int>(s % 60);
  return t;
}

// From 01:59:50 to 01:00:10 is -3580, which becomes 20 s. A larger step back counts as 0.
std::int64_t elapsed(std::int64_t from, std::int64_t to) {
  const std::int64_t d = to - from;
  if (d < 0 && d >= -3600) return d + 3600;
  return std::max<std::int64_t>(d, 0);
}

// Units are cut off, not rounded: 3599 gives "59 min", 3900 "1 h 05 min".
std::string durationText(std::int64_t seconds) {
  char text[48];
  if (seconds < 0) seconds = 0;
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%lld min", static_cast<long long>(seconds / 60));
  else
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  return text;
}

std::string dateText(std::int64_t seconds) {
  const ClockReading t = civilTime(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month, t.day, t.year);
  return text;
}

std::string clockText(std::int64_t seconds) {
  const ClockReading t = civilTime(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::string whenText(std::int64_t seconds, std::int64_t today) {
  if (dateText(seconds) == dateText(today)) return clockText(seconds);
  return dateText(seconds) + " " + clockText(seconds);
}

}  // namespace veldra::ctl
