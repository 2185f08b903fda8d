#pragma once
// Probes and the delay: the small services every part
// uses, on top of the host. They keep their routine form (0 or -1, a
// delay in seconds) even where a host call would do, so that
// every step asks the machine the same way and each is tested once.
#include <string_view>

#include "host/host.h"
#include "host/screen_codes.h"

namespace veldra {

// 0 when a directory or an ordinary file of that name exists, else -1.
int pathProbe(Files& files, std::string_view name);
// 0 when an ordinary file of that name exists, else -1.
int fileProbe(Files& files, std::string_view name);

// Waits the given number of seconds; 0 returns at once. Sleeps.
void delaySeconds(Clock& clock, unsigned seconds);

// Screen control sequences of the terminal.
using screen_codes::kHideCursor;
using screen_codes::kShowCursor;

}  // namespace veldra
