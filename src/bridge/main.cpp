// veldra-bridge: runs veldra for one node that lives in a DOS emulator.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "host/version.h"
#include "linux/posix.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: veldra-bridge CONFIG\n"
    "       veldra-bridge --help | --version\n"
    "\n"
    "Serves the VELDRA.COM requests of one node in a DOS emulator: for each\n"
    "request left in the node's bridge directory it runs veldra with the\n"
    "node's drives and store, on a terminal of its own, and hands back\n"
    "veldra's output and exit status. CONFIG names the node's settings:\n"
    "  directory = /srv/dosbox/node1/bridge   the bridge directory (local, the\n"
    "                                         node user's, writable by no other)\n"
    "  drive C = /srv/dosbox/c                each drive the emulator mounts\n"
    "  cells = /srv/bbs/veldra-cells          VELDRA_CELLS (optional)\n"
    "  veldra = /usr/bin/veldra               the program (optional)\n"
    "\n"
    "Exit status: 0 after SIGTERM, SIGINT or SIGHUP; 1 when the bridge\n"
    "directory fails while serving; 2 for a bad command line or configuration.\n";

void err(const std::string& text) { veldra::posix::writeAll(2, "veldra-bridge: " + text + "\n"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    veldra::posix::writeAll(1, kUsage);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    veldra::posix::writeAll(1, "veldra-bridge " VELDRA_VERSION "\n");
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    veldra::posix::writeAll(2, kUsage);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err(std::string(argv[1]) + ": " + std::strerror(errno));
    return 2;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = veldra::posix::retried([&] { return ::read(fd, buffer, sizeof buffer); })) > 0 && text.size() < 65536)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  std::string fault;
  const veldra::bridge::Config config = veldra::bridge::parseConfig(text, fault);
  if (!fault.empty()) {
    err(std::string(argv[1]) + ": " + fault);
    return 2;
  }
  veldra::bridge::Bridge bridge(config, veldra::bridge::Timing{});
  if (const std::string refused = bridge.start(); !refused.empty()) {
    err(refused);
    return 2;
  }
  return bridge.serve();
}
