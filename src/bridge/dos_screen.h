#pragma once
// veldra's output made fit for a DOS screen. The emulators' ANSI drivers
// know colours, clearing and moving the cursor, but not its hiding and
// showing (ESC [ ? 25 l and ESC [ ? 25 h), which they print as text: "25l"
// at the top of the screen, "25h" after the last line. Those two go; every
// other byte passes as veldra wrote it. A sequence may come in two reads of
// the terminal: its beginning waits for the rest.
#include <string>
#include <string_view>

namespace veldra::bridge {

class DosScreenText {
 public:
  // What of `more` may go to the screen now.
  std::string pass(std::string_view more);
  // What is held back, at the step's end.
  std::string rest();

 private:
  std::string held_;
};

}  // namespace veldra::bridge
