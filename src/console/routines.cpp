// The probes and the delay, each a routine every step asks the same way.
#include "console/routines.h"

namespace veldra {

int pathProbe(Host& host, std::string_view name) {
  if (name.empty()) return -1;
  return host.probe(name) == Entry::None ? -1 : 0;
}

int fileProbe(Host& host, std::string_view name) {
  if (name.empty()) return -1;
  return host.probe(name) == Entry::File ? 0 : -1;
}

void delaySeconds(Host& host, unsigned seconds) {
  if (seconds == 0) return;
  host.sleepMs(seconds * 1000u);
}

}  // namespace veldra
