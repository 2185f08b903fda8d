// The bridge directory's names, made in one place for the stub and the bridge.
#include "bridge/exchange.h"

#include <cstdio>

namespace veldra::bridge {

namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

// Fills from the right, four bits a digit: 0x1A with 8 digits gives "0000001A". Bits beyond
// `digits` are dropped.
std::string hex(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kHex[value & 0xF];
  return text;
}

// Lower-case digits are refused, as the names are upper-case. Callers pass eight digits or two,
// which fit 32 bits.
std::optional<std::uint32_t> hexValue(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) {
    const std::size_t digit = kHex.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

struct Extension {
  Part part;
  std::string_view text;  // for the key parts, the letter before the key's digits
};
constexpr Extension kExtensions[] = {
    {Part::RequestTemporary, "RQT"}, {Part::Request, "REQ"}, {Part::Claimed, "RUN"},
    {Part::Output, "OUT"},           {Part::StatusTemporary, "STT"}, {Part::Status, "STA"},
    {Part::KeyTemporary, "J"},       {Part::Key, "K"},
};

bool isKey(Part part) { return part == Part::Key || part == Part::KeyTemporary; }

}  // namespace

// Number 0x1A, a Key part and key 0x45 ('E') give "0000001A.K45".
std::string nameOf(const ExchangeName& name) {
  for (const Extension& e : kExtensions)
    if (e.part == name.part)
      return hex(name.number, 8) + "." + std::string(e.text) + (isKey(name.part) ? hex(name.key, 2) : "");
  return {};
}

std::optional<ExchangeName> exchangeNameOf(std::string_view entry) {
  // Eight digits, a dot and three characters make 12. This turns away ".", ".." and ALIVE.TXT, and
  // lets the extension be indexed below.
  if (entry.size() != 12 || entry[8] != '.') return std::nullopt;
  const auto number = hexValue(entry.substr(0, 8));
  if (!number) return std::nullopt;
  const std::string_view extension = entry.substr(9);
  for (const Extension& e : kExtensions) {
    if (isKey(e.part)) {
      // No other extension starts with J or K, so the first letter alone decides and a bad key
      // digit can end the search.
      if (extension[0] != e.text[0]) continue;
      const auto key = hexValue(extension.substr(1));
      if (!key) return std::nullopt;
      return ExchangeName{*number, e.part, *key};
    }
    if (extension == e.text) return ExchangeName{*number, e.part, 0};
  }
  return std::nullopt;
}

// Both numbers have fixed width, so the text is always 19 bytes: 0x1B and 2 give "0000001B
// 00000002" and CR LF.
std::string aliveText(std::uint32_t next, std::uint32_t beat) { return hex(next, 8) + " " + hex(beat, 8) + "\r\n"; }

// Only the first byte counts, so a line end behind the letter does no harm.
std::string_view keySequence(std::string_view keyText) {
  if (keyText.empty()) return {};
  if (keyText[0] == 'E') return "\x1b[1;5F";  // Ctrl+End
  if (keyText[0] == 'H') return "\x1b[1;5H";  // Ctrl+Home
  return {};
}

}  // namespace veldra::bridge
