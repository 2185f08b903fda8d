#pragma once
// The console on Linux: standard output, and the screen sequences and keys
// of the controlling terminal.
//
// Terminal: screen sequences and keys use the controlling terminal
// (/dev/tty), opened at first use; without one they do nothing. While keys
// are read the terminal is in non-canonical no-echo mode, and its earlier
// mode comes back on every way out: the destructor, and
// SIGINT, SIGTERM, SIGHUP or SIGQUIT (after which the process dies by that
// signal). SIGTSTP gives it back before the stop; a key read that finds
// the mode lost (after the continue) takes key mode again, and never waits
// whatever the mode.
//
// Standard output: a text that standard output takes nothing of for 250 ms
// is dropped (the rest of it, when part went out), and so is every text
// after it, at once, until standard output takes writes again; the first
// text then written is preceded by CR LF when the dropped one was cut
// short, so that it starts a line of its own. A write that goes at once
// costs the write alone: the bound is waited for only when it would block. The screen sequences to the
// terminal have the same bound (the terminal stopped by Ctrl-S, or full):
// a stalled one is dropped, and so is every one after it until the
// terminal takes writes again.
#include <termios.h>

#include <string>
#include <string_view>

#include "host/host.h"
#include "linux/posix.h"

namespace veldra {

class LinuxConsole final : public Console {
 public:
  LinuxConsole() = default;
  ~LinuxConsole() override;
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;

  void writeOut(std::string_view text) override;
  void writeScreen(std::string_view control) override;

  std::string readKeyBytes(std::size_t max) override;
  int ctrlHeld() override;

 private:
  int terminal();  // the /dev/tty descriptor, or -1
  void leaveKeyMode();

  // How standard output is written within the bound: learnt at its first
  // write, a fact of the run from then on.
  enum class OutputWay {
    Unknown,
    NoWait,         // writes that do not wait, poll for room
    OwnDescriptor,  // a terminal: a non-blocking descriptor of our own on it, poll for room
    Timer,          // blocking writes, broken by a timer's tick
    Plain,          // a local regular file, which never stalls
  };
  // Writes `bytes` within the bound; true when standard output stalled,
  // with `taken` of them gone.
  bool stalledWriting(std::string_view bytes, std::size_t& taken);
  OutputWay otherWayOut();

  int tty_ = -1;
  bool ttyTried_ = false;
  bool keyMode_ = false;
  bool handlersOwned_ = false;  // this console installed the end-signal handlers
  bool screenOwned_ = false;    // the handlers show the cursor on our terminal
  termios savedMode_{};         // the terminal's mode before key mode
  bool outputStalled_ = false;  // standard output took nothing within the bound
  bool textCut_ = false;        // the stalled text went out in part
  bool screenStalled_ = false;  // the terminal took nothing within the bound
  OutputWay outWay_ = OutputWay::Unknown;
  posix::Descriptor ownOut_;    // OwnDescriptor's
};

}  // namespace veldra
