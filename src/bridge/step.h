#pragma once
// A step the bridge runs: one request's veldra, with everything it owns,
// from the claim to the answer.
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/dos_screen.h"
#include "linux/posix.h"
#include "linux/terminal_program.h"

namespace veldra::bridge {

struct Step {
  std::uint32_t number = 0;
  std::string word;  // the command word, for the journal
  std::string tail;
  posix::Descriptor status;  // the answer's file, its space taken at the claim
  posix::Descriptor output;
  DosScreenText screen;
  std::optional<posix::TerminalProgram> program;
  std::int64_t startedAt = 0;
  std::int64_t pulsedAt = 0;  // the stub's last pulse
  bool outputCut = false;     // a write of the output failed: the rest is dropped
  // Why the bridge ends it, once it has asked it to end.
  std::optional<std::string> ending;
  std::int64_t endingSince = 0;
  bool killed = false;
  std::optional<posix::TerminalProgram::Ended> ended;
  std::int64_t endedAt = 0;
};

}  // namespace veldra::bridge
