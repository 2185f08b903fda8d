// Terminal bytes decoded into PC keys, an escape sequence always taken
// whole, so that no key half-read is lost between two polls.
#include "console/key_decoder.h"

namespace veldra {

namespace {

constexpr char kEsc = 0x1b;

std::string extended(unsigned char code) { return std::string{'\0', static_cast<char>(code)}; }

struct Csi {
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  char final = 0;
};

// Ctrl is bit 2 of the xterm modifier parameter minus one.
bool ctrlModifier(const Csi& c) { return c.count >= 2 && ((c.params[1] - 1) & 4) != 0; }

unsigned char tildeKey(int n, bool ctrl) {
  switch (n) {
    case 1: case 7: return ctrl ? scan::ctrlHome : scan::home;
    case 4: case 8: return ctrl ? scan::ctrlEnd : scan::end;
    case 2: return ctrl ? 146 : scan::insert;
    case 3: return ctrl ? 147 : scan::del;
    case 5: return ctrl ? 132 : scan::pageUp;
    case 6: return ctrl ? 118 : scan::pageDown;
    case 11: case 12: case 13: case 14: case 15: return static_cast<unsigned char>(59 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<unsigned char>(64 + n - 17);
    case 23: return 133;
    case 24: return 134;
    default: return 0;
  }
}

unsigned char letterKey(char f, bool ctrl) {
  switch (f) {
    case 'A': return ctrl ? 141 : scan::up;
    case 'B': return ctrl ? 145 : scan::down;
    case 'C': return ctrl ? 116 : scan::right;
    case 'D': return ctrl ? 115 : scan::left;
    case 'H': return ctrl ? scan::ctrlHome : scan::home;
    case 'F': return ctrl ? scan::ctrlEnd : scan::end;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<unsigned char>(59 + f - 'P');
    default: return 0;
  }
}

DecodedKey finish(unsigned char code, std::size_t consumed) {
  DecodedKey k;
  k.key = extended(code);
  k.consumed = consumed;
  k.plainHomeOrEnd = code == scan::home || code == scan::end;
  return k;
}

}  // namespace

DecodedKey decodeKey(std::string_view b) {
  DecodedKey k;
  if (b.empty()) return k;
  if (b[0] != kEsc) {
    k.key = std::string(1, b[0]);
    k.consumed = 1;
    return k;
  }
  if (b.size() == 1) {  // Escape alone, or the start of a sequence
    k.key = std::string(1, kEsc);
    k.consumed = 1;
    k.incomplete = true;
    return k;
  }
  // Escape pressed just before a sequence: the Escape alone, so that the
  // sequence behind it is still read as its key.
  if (b[1] == kEsc) return {std::string(1, kEsc), 1, false, false};
  if (b[1] == 'O') {  // SS3: ESC O <final>
    if (b.size() < 3) return {extended(0), b.size(), true, false};
    return finish(letterKey(b[2], false), 3);
  }
  if (b[1] != '[') return {extended(0), 2, false, false};  // Alt and a key

  // The linux console's function keys: ESC [ [ A .. E.
  if (b.size() >= 3 && b[2] == '[') {
    if (b.size() < 4) return {extended(0), b.size(), true, false};
    const char f = b[3];
    return finish(f >= 'A' && f <= 'E' ? static_cast<unsigned char>(59 + f - 'A') : 0, 4);
  }

  // CSI: parameters, intermediates, one final byte.
  Csi c;
  std::size_t i = 2;
  for (; i < b.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(b[i]);
    if (ch >= '0' && ch <= '9') {
      if (c.count == 0) c.count = 1;
      if (c.count <= 4 && c.params[c.count - 1] < 10000) c.params[c.count - 1] = c.params[c.count - 1] * 10 + (ch - '0');
    } else if (ch == ';') {
      if (c.count == 0) c.count = 1;
      ++c.count;
    } else if (ch == '$' && c.count >= 1) {
      c.final = '$';  // rxvt: ESC [ n $ is the key with Shift
      break;
    } else if (ch >= 0x20 && ch <= 0x3F) {
      // other parameter or intermediate bytes: part of the sequence
    } else if (ch >= 0x40 && ch <= 0x7E) {
      c.final = static_cast<char>(ch);
      break;
    } else {
      // Not part of a sequence: what came so far is one unknown key.
      return {extended(0), i, false, false};
    }
  }
  if (c.final == 0) return {extended(0), b.size(), true, false};
  const std::size_t used = i + 1;
  if (c.final == '~') return finish(tildeKey(c.params[0], ctrlModifier(c)), used);
  // rxvt: "^" with Ctrl, "@" with Ctrl and Shift, "$" with Shift.
  if (c.final == '^' || c.final == '@') return finish(tildeKey(c.params[0], true), used);
  if (c.final == '$') return finish(tildeKey(c.params[0], false), used);
  return finish(letterKey(c.final, ctrlModifier(c)), used);
}

void collectKeys(Console& console, KeyQueue& queue) {
  for (std::string more = console.readKeyBytes(64); !more.empty(); more = console.readKeyBytes(64))
    queue.bytes += more;
  while (!queue.bytes.empty()) {
    DecodedKey k = decodeKey(queue.bytes);
    if (k.incomplete) {
      // The rest of a sequence is normally in the same read; look once more.
      queue.bytes += console.readKeyBytes(64);
      k = decodeKey(queue.bytes);
    }
    queue.bytes.erase(0, k.consumed);
    if (k.plainHomeOrEnd && console.ctrlHeld() == 1)
      k.key[1] = static_cast<char>(static_cast<unsigned char>(k.key[1]) == scan::home ? scan::ctrlHome
                                                                                       : scan::ctrlEnd);
    queue.keys.push_back(std::move(k.key));
  }
}

std::string readKey(Console& console, KeyQueue& queue) {
  collectKeys(console, queue);
  if (queue.keys.empty()) return {};
  std::string key = std::move(queue.keys.front());
  queue.keys.pop_front();
  return key;
}

}  // namespace veldra
