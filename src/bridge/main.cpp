// veldra-bridge: runs veldra for one node that lives in a DOS emulator.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "host/version.h"
#include "linux/journal.h"
#include "linux/posix.h"
#include "linux/processes.h"

namespace {

// Starts the bridge for the one configuration named on the command line and turns its outcome into
// the exit status. The file is read and checked before the bridge is made, then the bridge must
// start before it serves. The same reading function is handed to the serving loop, so a later
// reread goes through the same checks and defaults as the first. Faults found before serving go to
// the journal, while a bad command line gets the usage text on standard error.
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
    "  veldra = /usr/bin/veldra               the program (optional: the one\n"
    "                                         beside veldra-bridge)\n"
    "SIGHUP reads CONFIG again for the steps that follow.\n"
    "\n"
    "Exit status: 0 after SIGTERM or SIGINT; 1 when the bridge directory is\n"
    "lost or fails while serving; 2 for a bad command line or configuration,\n"
    "a bridge directory it may not serve, or one another bridge serves.\n";

using veldra::bridge::Config;
using veldra::bridge::Problem;

// Each fault is given the path in front, so a parse error reads as path, line number and reason.
veldra::ErrorOr<Config, Problem> readConfig(const char* path) {
  veldra::posix::Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Problem{Problem::Configuration, std::string(path) + ": " + std::strerror(errno)};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = veldra::posix::retried([&] { return ::read(fd.get(), buffer, sizeof buffer); })) > 0 && text.size() < 65536)
    text.append(buffer, static_cast<std::size_t>(n));
  if (n < 0) return Problem{Problem::Configuration, std::string(path) + ": " + std::strerror(errno)};
  auto config = veldra::bridge::parseConfig(text);
  if (!config) return Problem{Problem::Configuration, std::string(path) + ": " + config.error().text};
  // The default program is filled in here because the parser leaves the setting empty. Rereads
  // pass through here too, so they get it as well.
  if (config->veldra.empty()) config->veldra = veldra::posix::besideThisProgram("veldra");
  return config;
}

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
  // An argument starting with '-' is taken for a mistyped option, not a file; a file so named can
  // be given as "./-name".
  if (argc != 2 || argv[1][0] == '-') {
    veldra::posix::writeAll(2, kUsage);
    return 2;
  }
  // Declared before the bridge, which keeps a reference to it, and so destroyed after it.
  const veldra::journal::Journal journal("veldra-bridge");
  auto config = readConfig(argv[1]);
  if (!config) {
    journal.error(config.error().text);
    return 2;
  }
  veldra::bridge::Bridge bridge(*config, veldra::bridge::Timing{}, journal);
  if (auto started = bridge.start(); !started) {
    journal.error(started.error().text);
    // Only a problem of kind Failed gives 1; any other kind of refusal to start gives 2, like a
    // bad configuration.
    return started.error().kind == Problem::Failed ? 1 : 2;
  }
  return bridge.serve([&] { return readConfig(argv[1]); });
}
