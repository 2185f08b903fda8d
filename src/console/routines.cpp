// The probes and the delay, each a routine every step asks the same way.
#include "console/routines.h"

namespace veldra {

int pathProbe(Files& files, std::string_view name) {
  if (name.empty()) return -1;
  return files.probe(name) == Entry::None ? -1 : 0;
}

int fileProbe(Files& files, std::string_view name) {
  if (name.empty()) return -1;
  return files.probe(name) == Entry::File ? 0 : -1;
}

void delaySeconds(Clock& clock, unsigned seconds) {
  if (seconds == 0) return;
  clock.sleepMs(seconds * 1000u);
}

}  // namespace veldra
