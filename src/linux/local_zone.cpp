// The zone's offset at a local time, from mktime.
#include "linux/local_zone.h"

#include <time.h>

namespace veldra {

std::optional<std::int64_t> utcOffsetAt(const ClockReading& local) {
  ::tzset();
  struct tm t {};
  t.tm_year = local.year - 1900;
  t.tm_mon = local.month - 1;
  t.tm_mday = local.day;
  t.tm_hour = local.hour;
  t.tm_min = local.minute;
  t.tm_sec = local.second;
  t.tm_isdst = -1;
  const time_t at = ::mktime(&t);
  if (at == static_cast<time_t>(-1)) return std::nullopt;
  // A time that is none (the hour a clock skips) comes back moved.
  if (t.tm_hour != local.hour || t.tm_min != local.minute || t.tm_mday != local.day) return std::nullopt;
  return static_cast<std::int64_t>(t.tm_gmtoff);
}

}  // namespace veldra
