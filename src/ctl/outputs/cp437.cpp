// The code page 437 table, and DOS text turned into UTF-8 by it.
#include "ctl/outputs/cp437.h"

#include <array>

namespace veldra::ctl {

namespace {

// The 256 characters in byte order. 00h shows as a blank cell on a PC;
// it is given as the symbol for NUL so that it stays visible (and is no
// NUL in the output).
constexpr std::string_view kCharacters =
    "␀☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    " !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmnopqrstuvwxyz{|}~⌂"
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

struct Table {
  std::array<std::string_view, 256> of;
  Table() {
    std::size_t at = 0;
    for (std::string_view& c : of) {
      std::size_t length = 1;
      const auto lead = static_cast<unsigned char>(kCharacters[at]);
      if (lead >= 0xF0) length = 4;
      else if (lead >= 0xE0) length = 3;
      else if (lead >= 0xC0) length = 2;
      c = kCharacters.substr(at, length);
      at += length;
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

std::string_view cp437Char(unsigned char byte) { return table().of[byte]; }

std::string toUtf8(std::string_view dosText) {
  std::string out;
  out.reserve(dosText.size());
  for (char c : dosText) out += cp437Char(static_cast<unsigned char>(c));
  return out;
}

}  // namespace veldra::ctl
