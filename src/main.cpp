// veldra: one step of a multi-node PCBoard event night per run.
#include <unistd.h>
#if VELDRA_STATIC_PIE
#include <nss.h>
#endif

#include <string>

#include "linux/linux_host.h"
#include "linux/posix.h"
#include "run/run.h"
#include "run/usage.h"

int main(int argc, char** argv) {
#if VELDRA_STATIC_PIE
  // A static C library must never load the machine's shared modules, a
  // C library of another version after an upgrade: the owners a refusal
  // names come from /etc/passwd and /etc/group, any other by its number.
  __nss_configure_lookup("passwd", "files");
  __nss_configure_lookup("group", "files");
#endif
  if (argc == 2) {
    if (const auto answer = veldra::answerBeforeStartUp(argv[1]))
      return veldra::posix::writeAll(STDOUT_FILENO, *answer) == 0 ? 0 : 1;
  }
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail += argv[i];
  }
  veldra::LinuxHost host;
  return veldra::runVeldra(host, tail);
}
