// veldra: one step of a multi-node PCBoard event night per run.
#include <string>

#include "run/run.h"
#include "linux/linux_host.h"

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail += argv[i];
  }
  veldra::LinuxHost host;
  return veldra::runVeldra(host, tail);
}
