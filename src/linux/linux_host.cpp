// The Linux host: the process-wide settings, the clock, and what the
// destructor gives back. The terminal, the cells and the files each have a
// file of their own (linux_terminal.cpp, linux_cells.cpp, linux_files.cpp).
#include "linux/linux_host.h"

#include <signal.h>
#include <time.h>

namespace veldra {

LinuxHost::LinuxHost() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

LinuxHost::~LinuxHost() {
  // A locked file still open holds the end signals: closed here, a signal
  // that came meanwhile still takes effect.
  while (!locked_.empty()) (void)close(locked_.back());
  closeTerminal();
  closeCells();
}

// --- Clock -----------------------------------------------------------------

ClockReading LinuxHost::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  ::tzset();  // localtime_r alone need not notice a changed TZ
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

void LinuxHost::sleepMs(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

}  // namespace veldra
