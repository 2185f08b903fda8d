// The bridge's names and settings: what the DOS stub and the sysop write,
// read back exactly, and nothing else taken for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/config.h"
#include "bridge/dos_screen.h"
#include "bridge/exchange.h"

namespace veldra::bridge {
namespace {

TEST(ExchangeNames, EachPartHasItsUpperCase83NameAndNothingElseIsOne) {
  struct Case { ExchangeName name; const char* text; };
  // The index counts only for the two key parts, where it becomes two hex digits after K or J:
  // 0xFE gives KFE. The other parts carry index 0, and reading a name back must give that same 0
  // for the comparison to hold.
  const Case cases[] = {
      {{0x2A, Part::RequestTemporary, 0}, "0000002A.RQT"}, {{0x2A, Part::Request, 0}, "0000002A.REQ"},
      {{0x2A, Part::Claimed, 0}, "0000002A.RUN"},          {{0x2A, Part::Output, 0}, "0000002A.OUT"},
      {{0x2A, Part::StatusTemporary, 0}, "0000002A.STT"},  {{0x2A, Part::Status, 0}, "0000002A.STA"},
      {{0xFFFFFFFF, Part::Key, 0xFE}, "FFFFFFFF.KFE"},     {{1, Part::KeyTemporary, 0}, "00000001.J00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameOf(c.name), c.text);
    EXPECT_EQ(exchangeNameOf(c.text), c.name) << c.text;
  }
  // Each of these breaks one rule of the form: lower case, a trailing space, seven digits, an
  // unknown extension, a key index that is not hex, the dot out of place, a digit that is not hex.
  for (const char* other : {"ALIVE.TXT", "0000002a.req", "0000002A.REQ ", "000002A.REQ", "0000002A.XYZ",
                            "0000002A.KZZ", "0000002AREQ.", "G000002A.REQ", ""})
    EXPECT_EQ(exchangeNameOf(other), std::nullopt) << other;
}

TEST(ExchangeNames, HeartbeatAndKeys) {
  // Two zero-padded numbers of eight digits, a space and CR LF make 19 characters, the length
  // StubSide tests for before it believes a heartbeat.
  EXPECT_EQ(aliveText(0x10, 0xABC), "00000010 00000ABC\r\n");
  // These are xterm's sequences for Ctrl+End and Ctrl+Home; a key without a sequence gives an
  // empty string.
  EXPECT_EQ(keySequence("E"), "\x1b[1;5F");
  EXPECT_EQ(keySequence("H"), "\x1b[1;5H");
  EXPECT_EQ(keySequence("X"), "");
  EXPECT_EQ(keySequence(""), "");
}

TEST(BridgeConfig, SettingsAndTheirFaults) {
  const auto parsed = parseConfig(
      "# node 1\n\n  directory =  /srv/dosbox/node1/bridge \r\ndrive C = /srv/dosbox/c\ndrive d=/srv/d\n"
      "cells = /srv/cells\nveldra = /opt/veldra\n");
  ASSERT_TRUE(parsed) << parsed.error().text;
  const Config& c = *parsed;
  EXPECT_EQ(c.directory, "/srv/dosbox/node1/bridge");
  EXPECT_EQ(c.drives, (std::map<char, std::string>{{'C', "/srv/dosbox/c"}, {'D', "/srv/d"}}));
  EXPECT_EQ(c.cells, "/srv/cells");
  EXPECT_EQ(c.veldra, "/opt/veldra");

  struct Case { const char* what; const char* text; const char* error; };
  const Case faults[] = {
      {"no directory", "drive C = /c\n", "no directory = setting"},
      {"no drive", "directory = /b\n", "no drive setting (drive C = /host/directory)"},
      {"not a setting", "directory = /b\ndrive C /c\n", "line 2: not a setting (name = value)"},
      {"no value", "directory =\n", "line 1: no value"},
      {"unknown", "directory = /b\nport = 1\n", "line 2: unknown setting \"port\""},
      {"not a drive letter", "directory = /b\ndrive 1 = /c\n", "line 2: unknown setting \"drive 1\""},
  };
  for (const Case& f : faults) {
    const auto faulty = parseConfig(f.text);
    ASSERT_FALSE(faulty) << f.what;
    EXPECT_EQ(faulty.error().text, f.error) << f.what;
    EXPECT_EQ(faulty.error().kind, Problem::Configuration) << f.what;
  }
}

// What DOS's ANSI drivers would print as text goes: the cursor's hide and
// show, in one read or cut between two; everything else passes as it was.
TEST(DosScreenText, TheCursorsHideAndShowGoEverythingElsePasses) {
  struct Case { const char* what; std::vector<std::string> reads; std::string shown; };
  // A possible start of a sequence has to be held until the next read decides it. ESC [ ? 2
  // followed by 5h is dropped whole, but followed by 6l it comes out whole as ESC [ ? 26l. In ESC
  // ESC the first can start nothing and passes, while the second begins the hide.
  const Case cases[] = {
      {"hide, colour, show", {"\x1b[H\x1b[2J\x1b[?25l\x1b[0;36;40m21:58  \x1b[?25h\x1b[0m\r\n"},
       "\x1b[H\x1b[2J\x1b[0;36;40m21:58  \x1b[0m\r\n"},
      {"cut after ESC", {"a\x1b", "[?25lb"}, "ab"},
      {"cut after ESC [ ? 2", {"a\x1b[?2", "5hb"}, "ab"},
      {"a private mode not the cursor's", {"\x1b[?7l"}, "\x1b[?7l"},
      {"a start that is not the cursor's", {"\x1b[?2", "6l"}, "\x1b[?26l"},
      {"ESC held at the end", {"x\x1b"}, "x\x1b"},
      {"ESC ESC", {"\x1b\x1b[?25l"}, "\x1b"},
  };
  for (const Case& c : cases) {
    // Held bytes live in the object, so each case needs its own.
    DosScreenText screen;
    std::string shown;
    for (const std::string& r : c.reads) shown += screen.pass(r);
    // Hands out what is still held when no more reads come; without it the lone ESC after "x"
    // would be lost.
    shown += screen.rest();
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

}  // namespace
}  // namespace veldra::bridge
