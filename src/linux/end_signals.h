#pragma once
// What a signal that ends or stops the process must give back first: the
// terminal's mode, the cursor and the attributes, and a replacement file
// that has a name. One set of handlers per process; the values they use
// are plain data set here beforehand.
//
// SIGINT, SIGTERM, SIGHUP, SIGQUIT: restore, remove the file, then end by
// the same signal. SIGTSTP: restore the terminal, then stop; after the
// continue the next key read finds the mode lost and takes it again.
#include <signal.h>
#include <termios.h>

namespace veldra::end_signals {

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
  Held();
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace veldra::end_signals
