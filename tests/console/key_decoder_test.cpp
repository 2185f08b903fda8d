#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/fake_host.h"

namespace veldra {
namespace {

// Terminal bytes or a key, readable: ESC as "ESC", other control bytes in hex.
std::string shown(std::string_view bytes) {
  std::string s;
  for (char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == 0x1b) {
      s += "ESC";
    } else if (u < 0x20 || u >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", u);
      s += hex;
    } else {
      s += c;
    }
  }
  return s;
}

std::string ext(unsigned char code) { return std::string{'\0', static_cast<char>(code)}; }

TEST(DecodeKey, TakesOneKeyFromTheBytes) {
  struct Case { std::string_view bytes; std::string key; std::size_t consumed; };
  const Case cases[] = {
      // Ordinary bytes are one-character keys, one at a time.
      {"a", "a", 1}, {"ab", "a", 1}, {"\r", "\r", 1}, {"\x03", "\x03", 1}, {"\xE9", "\xE9", 1},
      {"a\x1b[1;5F", "a", 1},
      // Ctrl+Home and Ctrl+End as the common terminals send them.
      {"\x1b[1;5H", ext(119), 6}, {"\x1b[1;5F", ext(117), 6},
      {"\x1b[7^", ext(119), 4}, {"\x1b[8^", ext(117), 4},
      {"\x1b[1;5~", ext(119), 6}, {"\x1b[4;5~", ext(117), 6},
      {"\x1b[7;5~", ext(119), 6}, {"\x1b[8;5~", ext(117), 6},
      {"\x1b[1;5Fa", ext(117), 6}, {"\x1b[1;5H\x1b[1;5F", ext(119), 6},
      // Other modifiers: Ctrl counts together with Shift or Alt, and only then.
      {"\x1b[1;6F", ext(117), 6}, {"\x1b[1;7H", ext(119), 6},
      {"\x1b[1;2H", ext(71), 6}, {"\x1b[1;3F", ext(79), 6},
      // Home and End in their plain forms.
      {"\x1b[H", ext(71), 3}, {"\x1b[F", ext(79), 3}, {"\x1b[1~", ext(71), 4},
      {"\x1b[4~", ext(79), 4}, {"\x1b[7~", ext(71), 4}, {"\x1b[8~", ext(79), 4},
      {"\x1bOH", ext(71), 3}, {"\x1bOF", ext(79), 3},
      // Cursor keys, with and without Ctrl.
      {"\x1b[A", ext(72), 3}, {"\x1b[B", ext(80), 3}, {"\x1b[C", ext(77), 3}, {"\x1b[D", ext(75), 3},
      {"\x1bOA", ext(72), 3}, {"\x1bOB", ext(80), 3}, {"\x1bOC", ext(77), 3}, {"\x1bOD", ext(75), 3},
      {"\x1b[1;5A", ext(141), 6}, {"\x1b[1;5B", ext(145), 6},
      {"\x1b[1;5C", ext(116), 6}, {"\x1b[1;5D", ext(115), 6},
      // The editing block.
      {"\x1b[5~", ext(73), 4}, {"\x1b[6~", ext(81), 4}, {"\x1b[2~", ext(82), 4},
      {"\x1b[3~", ext(83), 4}, {"\x1b[5;5~", ext(132), 6}, {"\x1b[6;5~", ext(118), 6},
      // Function keys F1 to F12.
      {"\x1bOP", ext(59), 3}, {"\x1bOQ", ext(60), 3}, {"\x1bOR", ext(61), 3}, {"\x1bOS", ext(62), 3},
      {"\x1b[11~", ext(59), 5}, {"\x1b[12~", ext(60), 5}, {"\x1b[13~", ext(61), 5},
      {"\x1b[14~", ext(62), 5}, {"\x1b[15~", ext(63), 5}, {"\x1b[17~", ext(64), 5},
      {"\x1b[18~", ext(65), 5}, {"\x1b[19~", ext(66), 5}, {"\x1b[20~", ext(67), 5},
      {"\x1b[21~", ext(68), 5}, {"\x1b[23~", ext(133), 5}, {"\x1b[24~", ext(134), 5},
      // The linux console's F1 to F5.
      {"\x1b[[A", ext(59), 4}, {"\x1b[[B", ext(60), 4}, {"\x1b[[C", ext(61), 4},
      {"\x1b[[D", ext(62), 4}, {"\x1b[[E", ext(63), 4},
      // rxvt's Shift and Ctrl+Shift forms end in "$" and "@".
      {"\x1b[7$", ext(71), 4}, {"\x1b[8$a", ext(79), 4}, {"\x1b[7@", ext(119), 4},
      {"\x1b[8@", ext(117), 4},
      // Unknown sequences are one extended key with scan code 0, taken whole.
      {"\x1b[99~", ext(0), 5}, {"\x1b[99~x", ext(0), 5}, {"\x1b[1;5Z", ext(0), 6},
      {"\x1b[?1;2c", ext(0), 7}, {"\x1b[[Z", ext(0), 4}, {"\x1bOZ", ext(0), 3},
      {"\x1b[2 q", ext(0), 5},
      // A sequence cut short by another one ends where that one begins.
      {"\x1b[1\x1b[A", ext(0), 3},
      // Escape alone, and Escape in front of another sequence.
      {"\x1b", "\x1b", 1}, {"\x1b\x1b[1;5F", "\x1b", 1}, {"\x1b\x1b", "\x1b", 1},
  };
  for (const Case& c : cases) {
    const DecodedKey k = decodeKey(c.bytes);
    EXPECT_EQ(shown(k.key), shown(c.key)) << shown(c.bytes);
    EXPECT_EQ(k.consumed, c.consumed) << shown(c.bytes);
  }
}

TEST(DecodeKey, NoBytesNoKey) {
  const DecodedKey k = decodeKey("");
  EXPECT_TRUE(k.key.empty());
  EXPECT_EQ(k.consumed, 0u);
}

// Every key read from the fake terminal until none is left.
std::vector<std::string> readAll(testing::FakeHost& host) {
  std::vector<std::string> keys;
  KeyQueue pending;
  for (int i = 0; i < 200; ++i) {
    std::string key = readKey(host, pending);
    if (key.empty()) break;
    keys.push_back(std::move(key));
  }
  return keys;
}

TEST(ReadKey, TakesOneKeyPerCallLeavingTheRestPending) {
  struct Case { std::string typed; std::vector<std::string> keys; };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\x1b[1;5F", {"a", ext(117)}},
      {"\x1b[1;5H\x1b[1;5F", {ext(119), ext(117)}},
      {"\x1b[7^xy", {ext(119), "x", "y"}},
      {"\x1b", {"\x1b"}},
      // An Escape pressed just before the operator's choice does not eat it.
      {"\x1b\x1b[1;5F", {"\x1b", ext(117)}},
      // A sequence that never ends is one unknown key.
      {"\x1b[1;5", {ext(0)}},
      // A sequence cut by the size of a terminal read is joined up again.
      {std::string(63, 'a') + "\x1b[1;5F", [] {
         std::vector<std::string> k(63, "a");
         k.push_back(ext(117));
         return k;
       }()},
  };
  for (const Case& c : cases) {
    testing::FakeHost host;
    host.type(c.typed);
    const std::vector<std::string> keys = readAll(host);
    ASSERT_EQ(keys.size(), c.keys.size()) << shown(c.typed);
    for (std::size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(shown(keys[i]), shown(c.keys[i])) << shown(c.typed) << ", key " << i + 1;
  }
}

TEST(ReadKey, KeysTypedLaterArriveLater) {
  testing::FakeHost host;
  host.typeAt(2000, "\x1b[1;5H");
  KeyQueue pending;
  EXPECT_EQ(readKey(host, pending), "");
  host.sleepMs(2000);
  EXPECT_EQ(shown(readKey(host, pending)), shown(ext(119)));
  EXPECT_EQ(readKey(host, pending), "");
}

TEST(ReadKey, WithoutATerminalThereIsNoKey) {
  testing::FakeHost host;
  host.hasTerminal = false;
  host.type("a");
  KeyQueue pending;
  EXPECT_EQ(readKey(host, pending), "");
}

// Consoles that send Home and End the same with and without Ctrl: the Ctrl
// state, where the host knows it, decides.
TEST(ReadKey, PlainHomeAndEndAskForTheCtrlState) {
  struct Case { std::string_view typed; int ctrl; std::string key; };
  const Case cases[] = {
      {"\x1b[1~", 1, ext(119)}, {"\x1b[1~", 0, ext(71)}, {"\x1b[1~", -1, ext(71)},
      {"\x1b[4~", 1, ext(117)}, {"\x1b[4~", 0, ext(79)}, {"\x1b[4~", -1, ext(79)},
      {"\x1b[H", 1, ext(119)},  {"\x1bOF", 1, ext(117)},
      // Keys that are already Ctrl keys, or not Home or End, stay as they are.
      {"\x1b[1;5H", 0, ext(119)}, {"\x1b[1;5F", -1, ext(117)},
      {"\x1b[A", 1, ext(72)},     {"a", 1, "a"}, {"\x1b[99~", 1, ext(0)},
  };
  for (const Case& c : cases) {
    testing::FakeHost host;
    host.ctrlState = c.ctrl;
    host.type(std::string(c.typed));
    KeyQueue pending;
    EXPECT_EQ(shown(readKey(host, pending)), shown(c.key)) << shown(c.typed) << " with Ctrl state " << c.ctrl;
    EXPECT_TRUE(pending.empty()) << shown(c.typed);
  }
}

}  // namespace
}  // namespace veldra
