#pragma once
// Keys as the PC keyboard gave them: an ordinary key is one character, an
// extended key is a NUL and its scan code. Terminal bytes are decoded into
// that form; an escape sequence is always taken whole.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "host/host.h"

namespace veldra {

namespace scan {
inline constexpr unsigned char home = 71, up = 72, pageUp = 73, left = 75, right = 77, end = 79,
                               down = 80, pageDown = 81, insert = 82, del = 83;
inline constexpr unsigned char ctrlEnd = 117, ctrlHome = 119;
}  // namespace scan

struct DecodedKey {
  std::string key;           // empty when no bytes were given
  std::size_t consumed = 0;  // bytes the key took
  bool incomplete = false;   // an escape sequence that may still be arriving
  bool plainHomeOrEnd = false;  // Home or End that a console also sends with Ctrl
};

DecodedKey decodeKey(std::string_view bytes);

// Keys read from the terminal but not yet taken, and the bytes of a key
// still arriving.
struct KeyQueue {
  std::deque<std::string> keys;
  std::string bytes;
  bool empty() const { return keys.empty() && bytes.empty(); }
};

// Moves what the terminal has pending into the queue, decoded. Home and End
// are told from Ctrl+Home and Ctrl+End here, as they arrive, on a terminal
// that sends the same bytes for both: Ctrl is held at that moment.
void collectKeys(Console& console, KeyQueue& queue);

// Takes at most one key, never waiting; empty when none is there.
std::string readKey(Console& console, KeyQueue& queue);

}  // namespace veldra
