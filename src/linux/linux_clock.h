#pragma once
// The clock on Linux: the local time of day, and sleeps on the monotonic
// clock that signals do not cut short.
#include "host/host.h"

namespace veldra {

class LinuxClock final : public Clock {
 public:
  ClockReading now() override;
  void sleepMs(unsigned milliseconds) override;
};

}  // namespace veldra
