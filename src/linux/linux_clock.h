#pragma once
// The clock on Linux: the local time of day, in the zone TZ names (taken in
// at the first reading and again whenever TZ's text changes; a zone file
// replaced while a run goes on is seen by the next run), and sleeps on the
// monotonic clock that signals do not cut short.
#include "host/host.h"

namespace veldra {

class LinuxClock final : public Clock {
 public:
  ClockReading now() override;
  void sleepMs(unsigned milliseconds) override;
};

}  // namespace veldra
