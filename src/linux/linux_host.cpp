// The Linux host: the process-wide settings it makes once it is made.
#include "linux/linux_host.h"

#include <signal.h>

namespace veldra {

LinuxHost::LinuxHost() : AssembledHost(console, clock, cells, files) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace veldra
