#pragma once
// The run: the top of the program. It takes the command tail, reads the
// keywords and their parameters, prepares the action, dispatches it, and
// ends the run by one of its three ways out. Nothing below it includes it.
//
// It is the top of the run frame, in a folder of its own: frame/ keeps
// what every step shares (outcome, run state, console, parameters), so
// that the four folders of the program (frame, coordination, rotation,
// support) stay as they are and each includes only those below it.
#include <string>
#include <string_view>

#include "host/host.h"

namespace veldra {

// The command tail as the program takes it: leading blanks skipped, cut at
// the first CR or NUL, a to z upper-cased, parentheses made blanks, and an
// empty tail made "DISPLAY".
std::string takeCommandTail(std::string_view raw);

// Runs one command line and ends the process through the host. Returns the
// process return code (for hosts whose exit returns, as in the tests).
int runVeldra(Host& host, std::string_view rawTail);

}  // namespace veldra
