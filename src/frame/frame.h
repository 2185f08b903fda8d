#pragma once
// The run frame: start-up, the keyword loop, preparation, dispatch and the
// three ways a run ends.
#include <string>
#include <string_view>

#include "frame/outcome.h"
#include "frame/run_state.h"
#include "host/host.h"

namespace veldra {

inline constexpr std::string_view kTitle = "VELDRA Version 1.0 - Multi-Node PCBoard Event Manager";
inline constexpr std::string_view kStartText = "VELDRA Event Manager Version 1.0 Started";
inline constexpr std::string_view kEndText = "VELDRA Event Manager Version 1.0 Ended";

// The command tail as the program takes it: leading blanks skipped, cut at
// the first CR or NUL, a to z upper-cased, parentheses made blanks, and an
// empty tail made "DISPLAY".
std::string takeCommandTail(std::string_view raw);

// The start-up display: reset text, screen cleared, title and start lines.
void showStartUp(Host& host);

// Runs one command line and ends the process through the host. Returns the
// process return code (for hosts whose exit returns, as in the tests).
int runVeldra(Host& host, std::string_view rawTail);

}  // namespace veldra
