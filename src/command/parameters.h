#pragma once
// The parameter readers: each takes its words from the command tail,
// checks them and stores them in the run state. A rejection shows its red
// line and returns Fail; a number that cannot be converted stops the run
// (Fatal).
#include <string>

#include "night/outcome.h"
#include "night/run_state.h"
#include "host/host.h"

namespace veldra {

// Takes the next word into `word`; false when no word is left.
bool takeWord(RunState& run, std::string& word);

Outcome takeParameter(Host& host, RunState& run);
Outcome readWaitMinutes(Host& host, RunState& run);
Outcome readOperatorMinutes(Host& host, RunState& run);
Outcome readNumberOfNodes(Host& host, RunState& run);
Outcome readSetValues(Host& host, RunState& run);
// The directory in front of the file spec: LOG uses the log members, PCBOARD
// and CHANGE the PCBoard members.
Outcome readDirectory(Host& host, RunState& run, std::string& directory, SpecFront& front);
// Puts the directories read into their specs; once, after the keyword loop.
void settleFileSpecs(RunState& run);

// Shows a red single-message line; the run ends as a failed run.
Outcome reject(Host& host, std::string_view message);

}  // namespace veldra
