#pragma once
// The local time zone (TZ honoured), asked what it was at a local time:
// how far ahead of UTC the clock then stood.
#include <cstdint>
#include <optional>

#include "host/host.h"

namespace veldra {

// Seconds east of UTC at that local date and time; in the hour a clock set
// back repeats, the zone's first reading; nothing where the zone has no
// such time.
std::optional<std::int64_t> utcOffsetAt(const ClockReading& local);

}  // namespace veldra
