// veldra: one step of a multi-node PCBoard event night per run.
#include <unistd.h>

#include <string>

#include "linux/linux_host.h"
#include "linux/posix.h"
#include "run/run.h"
#include "run/usage.h"

int main(int argc, char** argv) {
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
