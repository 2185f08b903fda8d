// The --help and --version texts, answered before the run starts.
#include "run/usage.h"

#include "host/version.h"

namespace veldra {

namespace {

// Adjacent literals join at compile time into one text, and each line carries its own \n, so the
// text already ends with a line end. Its numbers are typed by hand: 16 and 255 repeat
// kFailedRunStatus and kFatalStatus in run.cpp, 1-15 repeats kMaxEvents in plan.h. A change there
// has to be made here too.
constexpr std::string_view kUsage =
    "Usage: veldra [KEYWORD [PARAMETER]...]\n"
    "One step of a multi-node PCBoard event night per run; the exit status tells\n"
    "the node's event script what to do next. Keywords in any letter case:\n"
    "\n"
    "  DISPLAY               show the event flag and the node count (also: no words)\n"
    "  SET flag count        store the low 8 bits of each, then show them\n"
    "  RESET                 clear both, then show them\n"
    "  EVENT minutes nodes   count this node down, wait up to minutes (1-60) for\n"
    "                        nodes (1-9) nodes, start the event\n"
    "  SYSOP minutes sysop-minutes nodes\n"
    "                        as EVENT, then the operator chooses: Ctrl+Home\n"
    "                        reactivates the board, Ctrl+End selects maintenance\n"
    "  WAIT minutes          count this node down, wait up to minutes for the event\n"
    "                        to start, then without limit for it to end\n"
    "  END                   end the event: clear both\n"
    "  LOG directory         where TAVRIKON.LOG is (default: the current directory)\n"
    "  PCBOARD directory     where this node's PCBOARD.DAT is\n"
    "  CHANGE directory      rotate item 113 of PCBOARD.DAT there through TAVRIKON.DAT\n"
    "\n"
    "  --help                show this help and exit (as the only argument)\n"
    "  --version             show the version and exit (as the only argument)\n"
    "\n"
    "Exit status: 0 done; 4 SYSOP: maintenance chosen; 1-15 CHANGE: tonight's event;\n"
    "16 a handled failure; 255 the fatal stop.\n"
    "The cells are kept in VELDRA_CELLS, else /dev/shm/veldra-cells. NO_COLOR set\n"
    "and not empty leaves out the colours. See veldra(1).\n";

// VELDRA_VERSION has to expand to a string literal: it is joined to its neighbours by the
// compiler, which a number or a variable would not allow.
constexpr std::string_view kVersion = "veldra (VELDRA) " VELDRA_VERSION "\n";

}  // namespace

// The match is exact, so "--HELP" gets no answer. That the argument stands alone is left to the
// caller to check. The views returned point at static text and stay valid for the whole run.
std::optional<std::string_view> answerBeforeStartUp(std::string_view argument) {
  if (argument == "--help") return kUsage;
  if (argument == "--version") return kVersion;
  return std::nullopt;
}

}  // namespace veldra
