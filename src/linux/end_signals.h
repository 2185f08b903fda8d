#pragma once
// The end signals: every signal that can end or stop the process, but
// the faults (which must not be blocked) and the console's stall tick
// (which bounds a write). Held back, they wait and take effect at the
// release; that is the one hold of the host, for what must be done whole.
//
// Of them, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGTSTP are caught, so
// that what the run must give back is given back first: the terminal's
// mode, the cursor and the attributes, and a replacement file that has a
// name. One set of handlers per process; the values they use are plain
// data set here beforehand. SIGINT, SIGTERM, SIGHUP, SIGQUIT: restore,
// remove the file, then end by the same signal. SIGTSTP: restore the
// terminal, then stop; after the continue the next key read finds the mode
// lost and takes it again.
#include <signal.h>
#include <termios.h>

namespace veldra::end_signals {

// The timer signal whose tick breaks a blocked write to the console.
int stallSignal();

// Holds the end signals back; holds nest, and the last release gives the
// signal mask back as the first hold found it.
void hold();
void release();

// Installs the handlers unless they are in place; true when this call did
// (the caller then removes them). A signal the parent set to be ignored
// (nohup) stays ignored.
bool install();
void remove();

// The terminal mode to give back while key mode is on; -1 for none.
void keyMode(int fd, const termios* saved);
// The terminal the cursor is shown on; -1 for none.
void screen(int fd);
// A file name to remove; nullptr for none. Copied: at most 4095 bytes.
void temporaryFile(const char* path);

// The end signals held back while it lives; one that arrives meanwhile
// takes effect as it goes. A file made and registered under it is, as the
// handlers see it, made registered: none can be left between the two.
class Held {
 public:
  Held() { hold(); }
  ~Held() { release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

}  // namespace veldra::end_signals
