// The clock of the Linux host.
#include "linux/linux_clock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace veldra {

namespace {

// The zone taken in again where TZ's text differs from the last reading's
// (unset is not empty: a C library may read them as two zones), since
// localtime_r alone need not notice a changed TZ. Only then: with TZ unset
// each tzset looks at /etc/localtime again, a call a status line, though
// within a run only TZ's text changes. The zone is the process's, and so
// is what it was taken from.
void takeZone() {
  static bool taken = false;
  static std::optional<std::string> takenFrom;
  const char* tz = std::getenv("TZ");
  const std::optional<std::string> now = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
  if (taken && now == takenFrom) return;
  ::tzset();
  taken = true;
  takenFrom = now;
}

}  // namespace

ClockReading LinuxClock::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  takeZone();
  tm local{};
  const time_t seconds = ts.tv_sec;
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  ClockReading r;
  r.year = local.tm_year + 1900;
  r.month = local.tm_mon + 1;
  r.day = local.tm_mday;
  r.weekday = local.tm_wday;
  r.hour = local.tm_hour;
  r.minute = local.tm_min;
  r.second = local.tm_sec;
  r.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return r;
}

void LinuxClock::sleepMs(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

}  // namespace veldra
