#pragma once
// The run: the top of the program. It parses the command tail, acts on the
// command, and ends the run by one of its three ways out, whose exit status
// it returns. Nothing below it includes it.
#include <string_view>

#include "host/host.h"

namespace veldra {

// Runs one command line and returns the process's exit status (0 to 255);
// main returns it.
int runVeldra(Host& host, std::string_view rawTail);

}  // namespace veldra
