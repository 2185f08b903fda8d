#pragma once
// A program run on a pseudo-terminal of its own, as a node's veldra runs on
// its console: its own session with the terminal as its controlling one,
// descriptors 0 to 2 on the terminal and no other descriptor of ours, the
// environment it is given and nothing else.
//
// Its leash: a keeper process beside it hangs it up when the caller has
// not pulled for `leashMs`. A caller held up (stopped, swapping) can no
// longer answer for the program, and whoever waits for that answer will
// give up on it: the program must not go on past that point. The hang-up
// is SIGHUP, which the program may hold back a moment (veldra holds its
// end signals while it holds the event log's lock), never SIGKILL. The
// keeper knows the program by a pidfd, so it can never signal another
// process that took the number of one that ended.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"
#include "linux/posix.h"

namespace veldra::posix {

class TerminalProgram {
 public:
  struct Launch {
    std::string program;
    std::vector<std::string> arguments;  // after the program's name
    std::vector<std::string> environment;
    unsigned short rows = 25;
    unsigned short columns = 80;
    unsigned leashMs = 0;  // 0: no keeper
  };
  struct Ended {
    bool bySignal = false;
    int code = 0;           // the exit status, or the signal's number
    bool leashed = false;   // hung up by the keeper: the caller was silent
    bool operator==(const Ended&) const = default;
  };

  // Started; refused when no terminal, process or exec could be had (the
  // exec's own failure included).
  static ErrorOr<TerminalProgram> start(const Launch& launch);
  TerminalProgram(TerminalProgram&& other) noexcept;
  TerminalProgram& operator=(TerminalProgram&&) = delete;
  TerminalProgram(const TerminalProgram&) = delete;
  // One still running is killed and reaped.
  ~TerminalProgram();

  // The terminal's side of ours, to poll for output; -1 once closed.
  int terminal() const { return master_.get(); }
  // What it wrote since the last read ("" for nothing yet); nothing at all
  // once every holder of the terminal closed it.
  std::optional<std::string> read();
  ErrorOr<void> type(std::string_view keys);
  // The caller is alive: the keeper's count starts again.
  void pull();

  void hangUp();     // SIGHUP, to its process group
  void terminate();  // SIGTERM
  void kill();       // SIGKILL
  // How it ended, once it has (never waits); reaps it and its keeper.
  std::optional<Ended> ended();

 private:
  TerminalProgram() = default;
  void signalGroup(int signo);

  pid_t pid_ = -1;
  pid_t keeper_ = -1;
  Descriptor master_;
  Descriptor leash_;  // our end of the keeper's pipe
  std::optional<Ended> ended_;
};

}  // namespace veldra::posix
