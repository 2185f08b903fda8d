// veldractl: the sysop's view of VELDRA's event nights. It only reads:
// the cells, the event log and the schedule files.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ctl/outputs/commands.h"
#include "host/version.h"
#include "linux/inflating_files.h"
#include "linux/linux_host.h"
#include "linux/local_zone.h"
#include "linux/output_file.h"
#include "linux/posix.h"
#include "night/run_state.h"

namespace {

using namespace veldra::ctl;
using veldra::ErrorOr;

// Turns one command line into one of four read-only commands and ends with that command's exit
// status. main checks the command's name, parse fills a Parsed through takes and take, and run
// sets up the machine, chooses the log and calls the command. Commands get their output as
// functions, normally toOut and toErr, so the watch loop can collect a frame before showing it.
// What is wrong with a command line goes through refused, which gives check its own wording,
// stream and status. Signal handlers share only a stop flag and a message prepared beforehand.
constexpr const char* kVersion = "veldractl (VELDRA) " VELDRA_VERSION "\n";
// The defaults quoted here are written by hand: 4h must match kDefaultMaxEvent, and the 10 of -t
// must match Parsed::timeout. An option added to kOptions needs its line here too.
constexpr const char* kUsage =
    "Usage: veldractl COMMAND [OPTION]...\n"
    "Show VELDRA's event nights: the cells, the event log and the schedule.\n"
    "Nothing is ever written to a cell, the log, PCBOARD.DAT or TAVRIKON.DAT.\n"
    "\n"
    "Commands:\n"
    "  status [--log LOG] [--cells FILE] [--watch] [--max-event TIME]\n"
    "                                    the cells and tonight's night; status as check\n"
    "  report [--log LOG] [--cells FILE] [--rotated] [--nights N] [--json] [--svg FILE]\n"
    "         [--max-event TIME]         the nights in the log (with --rotated in the\n"
    "                                    rotated logs beside it too), newest first\n"
    "  schedule [DIR] [--day DAY]        what CHANGE would do, without writing\n"
    "  check [--log LOG] [--cells FILE] [--within HOURS] [--max-event TIME]\n"
    "        [-w RANGE[,RANGE]] [-c RANGE[,RANGE]] [-t SECONDS]\n"
    "                                    one line for monitoring; status 0 to 3\n"
    "\n"
    "LOG is a directory (its TAVRIKON.LOG), a log file (TAVRIKON.LOG.1, a .gz one),\n"
    "or - for standard input. FILE is the cells' store, in place of VELDRA_CELLS.\n"
    "TIME is seconds, or a number with s, m or h (default 4h). check's -w and -c\n"
    "take a range of such times as monitoring plugins do ([@]START:END, or END\n"
    "from 0): the event's length, then the main node's wait, each while it runs;\n"
    "-c defaults to --max-event and the longest wait. -t: UNKNOWN after SECONDS (10).\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The cells are read from --cells, else VELDRA_CELLS, else /dev/shm/veldra-cells.\n"
    "See veldractl(1).\n";

void toOut(std::string_view t) { veldra::posix::writeAll(STDOUT_FILENO, t); }
void toErr(std::string_view t) { veldra::posix::writeAll(STDERR_FILENO, t); }

// A command line refused: check says so as a plugin does (UNKNOWN, on
// standard output), the others on standard error with status 2.
int refused(const std::string& command, const std::string& text) {
  // An empty command, as main passes before it knows a valid name, takes the other branch:
  // standard error and status 2.
  if (command == "check") {
    toOut("VELDRA UNKNOWN - " + text + "\n");
    return 3;
  }
  toErr("veldractl: " + text + "\nTry 'veldractl --help'.\n");
  return 2;
}

// Colour needs a terminal on standard output and no NO_COLOR. A NO_COLOR that is set but empty
// counts as not set, because its first character is tested as well.
Style outputStyle() {
  const char* noColour = std::getenv("NO_COLOR");
  return Style{isatty(STDOUT_FILENO) == 1 && !(noColour && *noColour)};
}

// status --watch draws the view again this often.
constexpr int kWatchSeconds = 2;

// A handler may portably write only a volatile sig_atomic_t, so onStop does nothing else; the
// watch loop sees the flag and does the cleaning up in ordinary code.
volatile sig_atomic_t g_stop = 0;
extern "C" void onStop(int) { g_stop = 1; }

// Takes the text only if all of it is a number within low to high: "12x" leaves end at the x, ""
// fails on its first character, and a number too large for a long sets errno, which is why errno
// is cleared first. The value is written even when the answer is false, so use it only after true.
bool wholeNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return *text && !*end && errno == 0 && value >= low && value <= high;
}

// The options without a letter of their own.
enum LongOption { kLog = 256, kWatch, kNights, kJson, kSvg, kDay, kWithin, kMaxEvent, kCells, kRotated };

// The values from 256 up cannot collide with the character codes getopt_long returns for short
// options. --warning, --critical and --timeout return the letters of -w, -c and -t, so both
// spellings share one case in takes and take. The row of nulls ends the table for getopt_long.
const option kOptions[] = {{"log", required_argument, nullptr, kLog},
                           {"watch", no_argument, nullptr, kWatch},
                           {"nights", required_argument, nullptr, kNights},
                           {"json", no_argument, nullptr, kJson},
                           {"svg", required_argument, nullptr, kSvg},
                           {"day", required_argument, nullptr, kDay},
                           {"within", required_argument, nullptr, kWithin},
                           {"max-event", required_argument, nullptr, kMaxEvent},
                           {"cells", required_argument, nullptr, kCells},
                           {"rotated", no_argument, nullptr, kRotated},
                           {"warning", required_argument, nullptr, 'w'},
                           {"critical", required_argument, nullptr, 'c'},
                           {"timeout", required_argument, nullptr, 't'},
                           {"help", no_argument, nullptr, 'h'},
                           {"version", no_argument, nullptr, 'V'},
                           {nullptr, 0, nullptr, 0}};

// Which subcommand takes which option.
bool takes(const std::string& command, int c) {
  // An option new to kOptions is refused for every command until it has a case here, since
  // whatever is not listed falls through to false.
  switch (c) {
    case 'h':
    case 'V': return true;
    case kLog:
    case kMaxEvent:
    // This is true for any name but "schedule", even an unknown one, so main must have checked the
    // command's name before.
    case kCells: return command != "schedule";
    case kWatch: return command == "status";
    case kNights:
    case kJson:
    case kSvg:
    case kRotated: return command == "report";
    case kDay: return command == "schedule";
    case kWithin:
    case 'w':
    case 'c':
    case 't': return command == "check";
  }
  return false;
}

// Options of one subcommand.
struct Parsed {
  std::string command;
  std::string log;
  std::optional<std::string> cells;
  std::int64_t maxEvent = kDefaultMaxEvent;
  bool watch = false, json = false, help = false, version = false, rotated = false;
  std::size_t nights = 10;
  std::optional<std::string> svg, day;
  int within = kDefaultWithinHours;
  Thresholds warning, critical;
  unsigned timeout = 10;  // check's seconds
  std::vector<std::string> operands;
};

ErrorOr<Parsed, Problem> usage(std::string text) { return Problem(ProblemKind::Usage, std::move(text)); }

// Names the option, the value as typed and the objection: --within 0 gives "--within 0: not a
// number of hours".
ErrorOr<void, Problem> refusedValue(const char* option, const char* value, const char* what) {
  return Problem(ProblemKind::Usage, std::string(option) + " " + value + ": " + what);
}

// One option's value into `p`.
ErrorOr<void, Problem> take(Parsed& p, int c, const char* value) {
  long n = 0;
  switch (c) {
    // An empty value passes here, unlike for --cells: openLog reads an empty name as the log in
    // the current directory.
    case kLog: p.log = value; break;
    case kWatch: p.watch = true; break;
    case kJson: p.json = true; break;
    case kRotated: p.rotated = true; break;
    case kSvg: p.svg = value; break;
    case kDay: p.day = value; break;
    case 'h': p.help = true; break;
    case 'V': p.version = true; break;
    case kCells:
      if (!*value) return refusedValue("--cells", value, "no file named");
      p.cells = value;
      break;
    case kNights:
      if (!wholeNumber(value, 0, 1000000, n)) return refusedValue("--nights", value, "not a count");
      p.nights = static_cast<std::size_t>(n);
      break;
    case kMaxEvent: {
      const ErrorOr<std::int64_t, Problem> t = lengthOfTime(value);
      // From one second to seven days (604800 s); a length that lengthOfTime cannot read gets the
      // same message as one out of range.
      if (!t || *t < 1 || *t > 7 * 86400) return refusedValue("--max-event", value, "not a time (seconds, or with s, m or h)");
      p.maxEvent = *t;
      break;
    }
    case kWithin:
      if (!wholeNumber(value, 1, 100000, n)) return refusedValue("--within", value, "not a number of hours");
      p.within = static_cast<int>(n);
      break;
    case 'w':
    case 'c': {
      const ErrorOr<Thresholds, Problem> t = thresholdsOf(c == 'w' ? "-w" : "-c", value);
      if (!t) return t.error();
      (c == 'w' ? p.warning : p.critical) = *t;
      break;
    }
    case 't':
      if (!wholeNumber(value, 1, 3600, n)) return refusedValue("-t", value, "not a number of seconds (1 to 3600)");
      p.timeout = static_cast<unsigned>(n);
      break;
  }
  return {};
}

// `argv` starts at the subcommand's name.
ErrorOr<Parsed, Problem> parse(const std::string& command, int argc, char** argv) {
  Parsed p;
  p.command = command;
  // argv[0] is the subcommand's name here, which getopt skips as it would a program's name, so
  // scanning starts at 1.
  optind = 1;
  // Silences getopt's own messages on standard error; the refusal is worded below, and for check
  // it must go to standard output.
  opterr = 0;
  // The leading colon in the option string makes a missing value come back as ':' instead of '?'.
  // getopt_long sets index only for a long option, so it is put back to -1 each round; a stale
  // index would name the wrong option in the refusal below.
  for (int index = -1, c; (c = getopt_long(argc, argv, ":hVw:c:t:", kOptions, &index)) != -1; index = -1) {
    if (c == '?') return usage(std::string("unknown option '") + argv[optind - 1] + "' for " + command);
    if (c == ':') return usage(std::string("option '") + argv[optind - 1] + "' needs a value");
    // Asked before take, so an option that belongs to another command is refused as such, whatever
    // its value.
    if (!takes(command, c)) {
      // Names the option in the form it was typed: for report, --warning is refused as '--warning'
      // and -w as '-w'.
      const std::string name = index >= 0 ? std::string("--") + kOptions[index].name : std::string("-") + static_cast<char>(c);
      return usage("option '" + name + "' is not one of " + command + "'s");
    }
    if (auto taken = take(p, c, optarg); !taken) return taken.error();
  }
  // getopt_long has moved the operands behind the options by now, so "schedule DIR --day DAY"
  // finds DIR here as well.
  for (int i = optind; i < argc; ++i) p.operands.emplace_back(argv[i]);
  // The first operand too many is the one named: "schedule a b" complains of 'b', "status a" of
  // 'a'. With help or version asked for, operands are not counted.
  const std::size_t operandsAllowed = command == "schedule" ? 1 : 0;
  if (!p.help && !p.version && p.operands.size() > operandsAllowed)
    return usage("unexpected argument '" + p.operands[operandsAllowed] + "'");
  return p;
}

// "-": the log is standard input, read whole before anything is shown.
ErrorOr<LogChoice, Problem> logChoice(const Parsed& p) {
  LogChoice choice(p.log);
  choice.withRotated = p.rotated;
  if (p.log != "-") return choice;
  // Shared, because the choice is copied into the commands' options while OpenLog keeps only a
  // bare pointer to these bytes; the copies keep them alive. The pointer is set even for empty
  // input, so openLog sees an empty log and does not look for a file named "-".
  auto bytes = std::make_shared<std::string>();
  char buffer[65536];
  for (;;) {
    const ssize_t n = veldra::posix::retried([&] { return ::read(STDIN_FILENO, buffer, sizeof buffer); });
    if (n < 0) return Problem(ProblemKind::Input, std::string("standard input: ") + std::strerror(errno));
    if (n == 0) break;
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
  choice.standardInput = std::move(bytes);
  return choice;
}

LookOptions lookOptions(const Parsed& p, const LogChoice& choice) {
  LookOptions o;
  o.log = choice;
  o.maxEvent = p.maxEvent;
  o.withinHours = p.within;
  o.warning = p.warning;
  o.critical = p.critical;
  return o;
}

// check's -t: a read that hangs (a share that stopped answering) ends the
// check as UNKNOWN, in one write, with the plugin's status.
char g_timeoutLine[160];
// Length of the prepared line, so that the handler has nothing to measure or format.
std::size_t g_timeoutLength = 0;
// Calls only write and _exit, both allowed in a signal handler. Formatting, buffered output or a
// normal exit could deadlock or corrupt state if the alarm interrupts an allocation or a library
// call.
extern "C" void onTimeout(int) {
  (void)!::write(STDOUT_FILENO, g_timeoutLine, g_timeoutLength);
  ::_exit(3);
}

// The order matters: the line and its length are ready before the handler is installed, and the
// handler is installed before the alarm starts. An alarm without the handler would kill the
// process with no line for the monitoring.
void armTimeout(unsigned seconds) {
  const int n = std::snprintf(g_timeoutLine, sizeof g_timeoutLine,
                              "VELDRA UNKNOWN - no answer within %u s (-t): the log or the cells' store does not answer\n",
                              seconds);
  g_timeoutLength = static_cast<std::size_t>(std::max(0, n));
  struct sigaction sa {};
  sa.sa_handler = onTimeout;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  ::alarm(seconds);
}

// The machine as veldractl reads it: rotated logs compressed with gzip
// read as the logs they hold.
struct Machine {
  // Declared before files, which is built on it; members are constructed in this order and
  // destroyed in the reverse one.
  veldra::LinuxHost host;
  veldra::InflatingFiles files{host};
};

// Judges the night anew each round, reading the cells' store again, until a signal sets g_stop.
// Returns the status of the last frame drawn, or 0 if there was none.
int watchStatus(Machine& m, const Parsed& p, const LogChoice& choice) {
  struct sigaction sa {};
  sa.sa_handler = onStop;  // no SA_RESTART: the sleep ends at once
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  if (terminal) toOut("\x1b[?1049h\x1b[?25l");  // a screen of its own, no cursor
  int status = 0;
  while (!g_stop) {
    // The frame is gathered whole and written in one go, so a terminal does not sit cleared while
    // the log is being read. Errors bypass it and go straight to standard error.
    std::string frame = terminal ? "\x1b[H\x1b[2J" : "";
    const veldra::ClockReading now = m.host.now();
    char clock[64];
    std::snprintf(clock, sizeof clock, "%02d-%02d-%04d %02d:%02d:%02d, every %d s (Ctrl+C ends)\n", now.month, now.day,
                  now.year, now.hour, now.minute, now.second, kWatchSeconds);
    frame += clock;
    status = statusCommand(m.files, m.host, lookOptions(p, choice), readCellsStore(m.host), outputStyle(),
                           [&](std::string_view t) { frame += t; }, toErr);
    // Without a terminal no screen codes are sent, and an empty line parts one frame from the
    // next.
    toOut(frame + (terminal ? "" : "\n"));
    timespec pause{kWatchSeconds, 0};
    // nanosleep writes the time left back into pause, so an interruption that did not set g_stop
    // sleeps only the remainder.
    while (!g_stop && nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  // Gives back the cursor and the normal screen. This is reached after Ctrl+C because onStop only
  // sets a flag and does not end the process.
  if (terminal) toOut("\x1b[?25h\x1b[?1049l");
  return status;
}

// "reading ... 42%" on a terminal while a large log is read.
Progress progressLine(const std::string& what) {
  // No function at all when standard error is no terminal, so logs and pipes get no control codes;
  // report tests for this before it erases the line.
  if (isatty(STDERR_FILENO) != 1) return nullptr;
  // Held by pointer so that copies of the function share one time. It starts at the present, so a
  // read finished within 250 ms shows no progress.
  auto last = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  return [what, last](std::int64_t done, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    // The test of total also guards the division below: an empty log has no percentage.
    if (now - *last < std::chrono::milliseconds(250) || total <= 0) return;
    *last = now;
    toErr("\rveldractl: reading " + what + " " + std::to_string(done * 100 / total) + "%\x1b[K");
  };
}

// The picture written to its file through the Linux owner of it.
ErrorOr<void, Problem> writePicture(const std::string& path, const Guarded& guarded, std::string_view picture) {
  // Translates the file owner's refusal into the command's own problem. Failed leaves the switch,
  // since it alone is reported with its error number.
  auto problem = [](const veldra::OutputRefusal& r) {
    using Why = veldra::OutputRefusal::Why;
    switch (r.why) {
      case Why::NotRegular: return pictureRefused(PictureRefusal::NotRegular, r.path);
      case Why::Guarded: return pictureRefused(PictureRefusal::GuardedFile, r.path, r.guardedAs);
      case Why::OtherNames: return pictureRefused(PictureRefusal::OtherNames, r.path);
      case Why::Failed: break;
    }
    return pictureFailed(r.path, r.errnum);
  };
  auto file = veldra::OutputFile::open(path, {guarded.files, guarded.directories, installationName});
  if (!file) return problem(file.error());
  if (auto written = file->write(picture); !written) return problem(written.error());
  // Closing is checked like writing: some errors, such as those of a network share, may appear
  // only now, and the picture must not count as written then.
  if (auto closed = file->close(); !closed) return problem(closed.error());
  return {};
}

int report(Machine& m, const Parsed& p, const LogChoice& choice) {
  // Two documents on one stream could not be told apart by whoever reads it.
  if (p.svg && *p.svg == "-" && p.json) return refused(p.command, "--svg - and --json both write to standard output");
  if (p.rotated && choice.standardInput) return refused(p.command, "--rotated reads the logs beside the log: not with standard input");
  // options.cells points at this local, so it must outlive the call of reportCommand.
  const CellsView cells = readCellsStore(m.host);
  ReportOptions options;
  options.log = choice;
  options.maxEvent = p.maxEvent;
  options.cells = &cells;
  options.nights = p.nights;
  options.json = p.json;
  options.svgFile = p.svg;
  options.picture = writePicture;
  options.utcOffset = veldra::utcOffsetAt;
  options.progress = progressLine(p.log.empty() ? std::string(veldra::kEventLogName) : p.log);
  const Style style = p.json ? Style{} : outputStyle();
  const int status = reportCommand(m.files, m.host, options, style, toOut, toErr);
  // Wipes the progress line, which ends without a line break, before the shell's prompt follows
  // it.
  if (options.progress) toErr("\r\x1b[K");
  return status;
}

int run(const Parsed& p) {
  // Armed before anything is read, so the limit also covers standard input, which logChoice reads
  // to its end.
  if (p.command == "check") armTimeout(p.timeout);
  // The store as veldra finds it, from VELDRA_CELLS: --cells names it.
  if (p.cells) ::setenv("VELDRA_CELLS", p.cells->c_str(), 1);
  Machine m;
  // Leaves before logChoice: schedule needs neither the log nor the cells.
  if (p.command == "schedule")
    return scheduleCommand(m.host, p.operands.empty() ? "." : p.operands[0], p.day, outputStyle(), toOut, toErr);
  const ErrorOr<LogChoice, Problem> choice = logChoice(p);
  if (!choice) {
    toErr("veldractl: " + choice.error().text() + "\n");
    // check prints the cause on standard error and still gives monitoring its one UNKNOWN line
    // with status 3; the other commands return 1, apart from the 2 of a refused command line.
    return p.command == "check" ? refused(p.command, "standard input could not be read") : 1;
  }
  if (p.command == "report") return report(m, p, *choice);
  if (p.command == "check") {
    const CellsView cells = readCellsStore(m.host);
    return checkCommand(m.files, m.host, lookOptions(p, *choice), &cells, toOut);
  }
  if (!p.watch)
    return statusCommand(m.files, m.host, lookOptions(p, *choice), readCellsStore(m.host), outputStyle(), toOut, toErr);
  if (choice->standardInput) return refused(p.command, "--watch reads the log again and again: not from standard input");
  return watchStatus(m, p, *choice);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return refused("", "a command is needed: status, report, schedule or check");
  const std::string command = argv[1];
  // Only as the first argument; after a command, parse handles the same options.
  if (command == "--help" || command == "-h") {
    toOut(kUsage);
    return 0;
  }
  if (command == "--version" || command == "-V") {
    toOut(kVersion);
    return 0;
  }
  if (command != "status" && command != "report" && command != "schedule" && command != "check")
    return refused("", "unknown command '" + command + "'");
  const ErrorOr<Parsed, Problem> p = parse(command, argc - 1, argv + 1);
  // Passing the command on lets a mistyped option of check reach monitoring as UNKNOWN.
  if (!p) return refused(command, p.error().text());
  // Answered before run, so help arms no alarm and reads no input. With both options given, the
  // help wins.
  if (p->help || p->version) {
    toOut(p->help ? kUsage : kVersion);
    return 0;
  }
  return run(*p);
}
