// veldractl: the sysop's view of VELDRA's event nights. It only reads:
// the cells, the event log and the schedule files.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ctl/commands.h"
#include "ctl/store.h"
#include "host/version.h"
#include "linux/linux_host.h"
#include "night/run_state.h"
#include "linux/posix.h"

namespace {

using namespace veldra::ctl;

constexpr const char* kVersion = "veldractl (VELDRA) " VELDRA_VERSION "\n";
constexpr const char* kUsage =
    "Usage: veldractl COMMAND [OPTION]...\n"
    "Show VELDRA's event nights: the cells, the event log and the schedule.\n"
    "Nothing is ever written to a cell, the log, PCBOARD.DAT or TAVRIKON.DAT.\n"
    "\n"
    "Commands:\n"
    "  status [--log LOG] [--watch] [--max-event TIME]\n"
    "                                    the cells and tonight's night; status as check\n"
    "  report [--log LOG] [--nights N] [--json] [--svg FILE] [--max-event TIME]\n"
    "                                    the nights in the log, newest first\n"
    "  schedule [DIR] [--day DAY]        what CHANGE would do, without writing\n"
    "  check [--log LOG] [--within HOURS] [--max-event TIME]\n"
    "                                    one line for monitoring; status 0 to 3\n"
    "\n"
    "LOG is a directory (its TAVRIKON.LOG), a log file (TAVRIKON.LOG.1), or -\n"
    "for standard input. TIME is seconds, or a number with s, m or h (default 4h).\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The cells are read from VELDRA_CELLS, else /dev/shm/veldra-cells.\n"
    "See veldractl(1).\n";

void toOut(std::string_view t) { veldra::posix::writeAll(STDOUT_FILENO, t); }
void toErr(std::string_view t) { veldra::posix::writeAll(STDERR_FILENO, t); }

int usageError(const std::string& text) {
  toErr("veldractl: " + text + "\nTry 'veldractl --help'.\n");
  return 2;
}

Style outputStyle() {
  const char* noColour = std::getenv("NO_COLOR");
  return Style{isatty(STDOUT_FILENO) == 1 && !(noColour && *noColour)};
}

volatile sig_atomic_t g_stop = 0;
extern "C" void onStop(int) { g_stop = 1; }

bool wholeNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return *text && !*end && errno == 0 && value >= low && value <= high;
}

// Options of one subcommand; `args` starts at the subcommand's name.
struct Parsed {
  std::string logDirectory;
  std::int64_t maxEvent = kDefaultMaxEvent;
  bool watch = false, json = false;
  std::size_t nights = 10;
  std::optional<std::string> svg, day;
  int within = kDefaultWithinHours;
  std::vector<std::string> operands;
  std::string error;  // a usage error
  bool help = false;
};

Parsed parse(const std::string& command, int argc, char** argv) {
  Parsed p;
  static const option kOptions[] = {{"log", required_argument, nullptr, 'l'},   {"watch", no_argument, nullptr, 'w'},
                                    {"nights", required_argument, nullptr, 'n'}, {"json", no_argument, nullptr, 'j'},
                                    {"svg", required_argument, nullptr, 's'},   {"day", required_argument, nullptr, 'd'},
                                    {"within", required_argument, nullptr, 'W'}, {"help", no_argument, nullptr, 'h'},
                                    {"max-event", required_argument, nullptr, 'm'},
                                    {nullptr, 0, nullptr, 0}};
  const std::string allowed = command == "status"     ? "lwmh"
                              : command == "report"   ? "lnjsmh"
                              : command == "schedule" ? "dh"
                                                      : "lWmh";
  optind = 1;
  opterr = 0;
  for (;;) {
    int index = 0;
    const int c = getopt_long(argc, argv, ":h", kOptions, &index);
    if (c == -1) break;
    if (c == '?') {
      p.error = std::string("unknown option '") + argv[optind - 1] + "' for " + command;
      return p;
    }
    if (c == ':') {
      p.error = std::string("option '") + argv[optind - 1] + "' needs a value";
      return p;
    }
    if (allowed.find(static_cast<char>(c)) == std::string::npos) {
      p.error = std::string("option '--") + kOptions[index].name + "' is not one of " + command + "'s";
      return p;
    }
    long value = 0;
    switch (c) {
      case 'l': p.logDirectory = optarg; break;
      case 'w': p.watch = true; break;
      case 'j': p.json = true; break;
      case 's': p.svg = optarg; break;
      case 'd': p.day = optarg; break;
      case 'h': p.help = true; break;
      case 'n':
        if (!wholeNumber(optarg, 0, 1000000, value)) p.error = std::string("--nights ") + optarg + ": not a count";
        p.nights = static_cast<std::size_t>(value);
        break;
      case 'm': {
        // Seconds, or a number of s, m or h.
        std::string t = optarg;
        long unit = 1;
        if (!t.empty() && (t.back() == 's' || t.back() == 'm' || t.back() == 'h')) {
          unit = t.back() == 'h' ? 3600 : t.back() == 'm' ? 60 : 1;
          t.pop_back();
        }
        if (!wholeNumber(t.c_str(), 1, 7 * 86400 / unit, value))
          p.error = std::string("--max-event ") + optarg + ": not a time (seconds, or with s, m or h)";
        p.maxEvent = value * unit;
        break;
      }
      case 'W':
        if (!wholeNumber(optarg, 1, 100000, value)) p.error = std::string("--within ") + optarg + ": not a number of hours";
        p.within = static_cast<int>(value);
        break;
    }
    if (!p.error.empty()) return p;
  }
  for (int i = optind; i < argc; ++i) p.operands.emplace_back(argv[i]);
  return p;
}

// "-": the log is standard input, read whole before anything is shown.
bool logChoice(const Parsed& p, LogChoice& choice) {
  choice.typed = p.logDirectory;
  if (p.logDirectory != "-") return true;
  auto bytes = std::make_shared<std::string>();
  char buffer[65536];
  for (;;) {
    const ssize_t n = veldra::posix::retried([&] { return ::read(STDIN_FILENO, buffer, sizeof buffer); });
    if (n < 0) {
      toErr(std::string("veldractl: standard input: ") + std::strerror(errno) + "\n");
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
  choice.standardInput = std::move(bytes);
  return true;
}

LookOptions lookOptions(const Parsed& p, const LogChoice& choice) {
  LookOptions o(choice);
  o.maxEvent = p.maxEvent;
  o.withinHours = p.within;
  return o;
}

int watchStatus(veldra::LinuxHost& host, const Parsed& p, const LogChoice& choice) {
  struct sigaction sa {};
  sa.sa_handler = onStop;  // no SA_RESTART: the sleep ends at once
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  if (terminal) toOut("\x1b[?1049h\x1b[?25l");  // a screen of its own, no cursor
  int status = 0;
  while (!g_stop) {
    std::string frame = terminal ? "\x1b[H\x1b[2J" : "";
    const veldra::ClockReading now = host.now();
    char clock[64];
    std::snprintf(clock, sizeof clock, "%02d-%02d-%04d %02d:%02d:%02d, every 2 s (Ctrl+C ends)\n", now.month, now.day,
                  now.year, now.hour, now.minute, now.second);
    frame += clock;
    status = statusCommand(host, lookOptions(p, choice), readCellsStore(host), outputStyle(),
                           [&](std::string_view t) { frame += t; }, toErr);
    toOut(frame + (terminal ? "" : "\n"));
    timespec pause{2, 0};
    while (!g_stop && nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  if (terminal) toOut("\x1b[?25h\x1b[?1049l");
  return status;
}

// "reading ... 42%" on a terminal while a large log is read.
std::function<void(std::int64_t, std::int64_t)> progressLine(const std::string& what) {
  if (isatty(STDERR_FILENO) != 1) return nullptr;
  auto last = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  return [what, last](std::int64_t done, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - *last < std::chrono::milliseconds(250) || total <= 0) return;
    *last = now;
    toErr("\rveldractl: reading " + what + " " + std::to_string(done * 100 / total) + "%\x1b[K");
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("a command is needed: status, report, schedule or check");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    toOut(kUsage);
    return 0;
  }
  if (command == "--version" || command == "-V") {
    toOut(kVersion);
    return 0;
  }
  if (command != "status" && command != "report" && command != "schedule" && command != "check")
    return usageError("unknown command '" + command + "'");

  const Parsed p = parse(command, argc - 1, argv + 1);
  if (!p.error.empty()) {
    if (command == "check") {
      toOut("VELDRA UNKNOWN - " + p.error + "\n");
      return 3;
    }
    return usageError(p.error);
  }
  if (p.help) {
    toOut(kUsage);
    return 0;
  }
  const std::size_t operandsAllowed = command == "schedule" ? 1 : 0;
  if (p.operands.size() > operandsAllowed) {
    const std::string e = "unexpected argument '" + p.operands[operandsAllowed] + "'";
    if (command == "check") {
      toOut("VELDRA UNKNOWN - " + e + "\n");
      return 3;
    }
    return usageError(e);
  }

  veldra::LinuxHost host;
  LogChoice choice;
  if (command != "schedule" && !logChoice(p, choice)) {
    if (command == "check") {
      toOut("VELDRA UNKNOWN - standard input could not be read\n");
      return 3;
    }
    return 1;
  }
  if (command == "status") {
    if (p.watch) {
      if (choice.standardInput) return usageError("--watch reads the log again and again: not from standard input");
      return watchStatus(host, p, choice);
    }
    return statusCommand(host, lookOptions(p, choice), readCellsStore(host), outputStyle(), toOut, toErr);
  }
  if (command == "report") {
    if (p.svg && *p.svg == "-" && p.json) return usageError("--svg - and --json both write to standard output");
    const CellsView cells = readCellsStore(host);
    ReportOptions options;
    options.logDirectory = choice;
    options.maxEvent = p.maxEvent;
    options.cells = &cells;
    options.nights = p.nights;
    options.json = p.json;
    options.svgFile = p.svg;
    options.progress = progressLine(p.logDirectory.empty() ? std::string(veldra::kEventLogName) : p.logDirectory);
    const Style style = p.json ? Style{} : outputStyle();
    const int status = reportCommand(host, options, style, toOut, toErr);
    if (options.progress) toErr("\r\x1b[K");
    return status;
  }
  if (command == "schedule")
    return scheduleCommand(host, p.operands.empty() ? "." : p.operands[0], p.day, outputStyle(), toOut, toErr);
  const CellsView cells = readCellsStore(host);
  return checkCommand(host, lookOptions(p, choice), &cells, toOut);
}
