// The command line as getopts reads it, into the one value the run acts on.
#include "rotatelog/command.h"

#include <optional>

namespace veldra::rotatelog {

// Turns the words after the program's name into one Command and holds the two texts its caller
// prints. parseCommand walks the option words from the left, has countOf read their values, and
// leaves through usage at the first fault, so a half-read line never comes back as Rotate.
const std::string_view kUsage =
    "Usage: veldra-rotate-log [-k KEEP] [-z] [-w SECONDS] LOG\n"
    "       veldra-rotate-log --help | --version\n";

const std::string_view kHelp =
    "\n"
    "Rotates VELDRA's event log LOG (TAVRIKON.LOG) under the log's own lock,\n"
    "the one every node takes: the old log becomes LOG.1, the older ones are\n"
    "numbered one up, and a new, empty log with the old one's owner, group\n"
    "and mode takes its name, which is never missing meanwhile.\n"
    "  -k KEEP     keep this many rotated logs, LOG.1 to LOG.KEEP (default 14)\n"
    "  -z          gzip the rotated logs but LOG.1 (LOG.2.gz, ...)\n"
    "  -w SECONDS  wait at most this long for the lock (default 30)\n"
    "\n"
    "Exit status: 0 rotated; 1 not rotated (or LOG.2 not compressed); 2 usage.\n";

namespace {

// A count of the command line: decimal digits, at most nine of them.
std::optional<unsigned> countOf(std::string_view text) {
  // Nine digits give at most 999999999, so the sum below cannot wrap a 32-bit unsigned. Zero
  // passes here; a caller that must not have it tests for it.
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The kind keeps its default, Usage, so only the fault has to be set.
Command usage(std::string fault) {
  Command c;
  c.fault = std::move(fault);
  return c;
}

}  // namespace

Command parseCommand(const std::vector<std::string_view>& args) {
  // With any other word beside it, --help reaches the option loop and is refused there as "no
  // option --".
  if (args.size() == 1 && args[0] == "--help") return Command{Command::Kind::Help, {}, {}};
  if (args.size() == 1 && args[0] == "--version") return Command{Command::Kind::Version, {}, {}};
  Command c{Command::Kind::Rotate, {}, {}};
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word == "--") {
      ++i;
      break;
    }
    // A lone "-" has no option letter and is taken as LOG. Options end at LOG: "LOG -z" is refused
    // as a second LOG.
    if (word.size() < 2 || word[0] != '-') break;
    for (std::size_t at = 1; at < word.size(); ++at) {
      const char option = word[at];
      if (option == 'z') {
        c.rotation.compress = true;
        continue;
      }
      if (option != 'k' && option != 'w') return usage(std::string("no option -") + option);
      // The option's value: the rest of this word, else the next one.
      std::string_view value = word.substr(at + 1);
      // For "-zk 3" the k ends its word, so i moves on and "3" is the value; for "-k3" it is the
      // rest of the word. A next word such as "-z" is taken as the value too, and countOf refuses
      // it.
      if (value.empty()) {
        if (++i == args.size()) return usage(std::string("-") + option + " needs a value");
        value = args[i];
      }
      const std::optional<unsigned> count = countOf(value);
      if (option == 'k') {
        if (!count || *count == 0) return usage("-k takes a count of logs from 1: " + std::string(value));
        c.rotation.keep = *count;
      } else {
        // Zero seconds is accepted, unlike a zero KEEP: the lock is then tried once.
        if (!count) return usage("-w takes a number of seconds: " + std::string(value));
        c.rotation.waitSeconds = *count;
      }
      // The value used up the rest of the word, so its characters must not be read as options.
      break;
    }
  }
  if (i == args.size()) return usage(args.empty() ? "" : "no LOG");
  if (i + 1 != args.size()) return usage("one LOG only: " + std::string(args[i + 1]));
  if (args[i].empty()) return usage("LOG is empty");
  c.rotation.log = std::string(args[i]);
  return c;
}

}  // namespace veldra::rotatelog
