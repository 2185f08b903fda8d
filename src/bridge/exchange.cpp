// The bridge directory's names and texts, made in one place for the stub
// and the bridge.
#include "bridge/exchange.h"

#include <array>

#include "text/ascii.h"

namespace veldra::bridge {

namespace {

// Builds and reads the names and small texts that the stub and the bridge exchange. One table ties
// each part to its extension and serves both directions, so a name built from an ExchangeName
// reads back as the same one. Readers are strict: a wrong length, a stray character or a
// lower-case hex digit gives nothing or a refusal, not a guess. The journal's command word is the
// exception, falling back to DISPLAY.
constexpr std::string_view kHex = "0123456789ABCDEF";

// Fills from the last digit back, four bits at a time, so short values get leading zeros and bits
// beyond the digits asked for are dropped: 26 in eight digits is "0000001A".
std::string hex(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kHex[value & 0xF];
  return text;
}

// Takes upper-case digits only and does not check for overflow: a ninth digit would push the first
// out. The callers here pass at most eight.
std::optional<std::uint32_t> hexValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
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
// The key letters J and K begin no other extension. Reading a name relies on that, since for keys
// it compares the first letter alone.
constexpr Extension kExtensions[] = {
    {Part::RequestTemporary, "RQT"}, {Part::Request, "REQ"},         {Part::Claimed, "RUN"},
    {Part::Pulse, "PUL"},            {Part::Abandoned, "ABN"},       {Part::Output, "OUT"},
    {Part::StatusTemporary, "STT"},  {Part::Status, "STA"},          {Part::KeyTemporary, "J"},
    {Part::Key, "K"},
};

bool isKey(Part part) { return part == Part::Key || part == Part::KeyTemporary; }

std::string_view withoutBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// One line ended by CR LF, taken off the front; nothing where it has none.
std::optional<std::string_view> takeLine(std::string_view& text) {
  // A lone CR or LF does not end a line; it stays in the text, where parseRequest refuses it.
  const std::size_t end = text.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 2);
  return line;
}

}  // namespace

std::string numberText(std::uint32_t number) { return hex(number, 8); }

std::string nameOf(const ExchangeName& name) {
  for (const Extension& e : kExtensions)
    if (e.part == name.part)
      return hex(name.number, 8) + "." + std::string(e.text) + (isKey(name.part) ? hex(name.key, 2) : "");
  return {};
}

std::optional<ExchangeName> exchangeNameOf(std::string_view entry) {
  // Eight digits, a dot and three characters make 12, so the extension is never empty when its
  // first letter is read below.
  if (entry.size() != 12 || entry[8] != '.') return std::nullopt;
  const auto number = hexValue(entry.substr(0, 8));
  if (!number) return std::nullopt;
  const std::string_view extension = entry.substr(9);
  for (const Extension& e : kExtensions) {
    if (isKey(e.part)) {
      if (extension[0] != e.text[0]) continue;
      // "0000001A.K45" gives number 26 and key 0x45. Bad digits after J or K end the search, as no
      // other entry could match.
      const auto key = hexValue(extension.substr(1));
      if (!key) return std::nullopt;
      return ExchangeName{*number, e.part, *key};
    }
    if (extension == e.text) return ExchangeName{*number, e.part, 0};
  }
  return std::nullopt;
}

std::string aliveText(std::uint32_t next, std::uint32_t beat) { return hex(next, 8) + " " + hex(beat, 8) + "\r\n"; }

std::optional<std::uint32_t> handedOutBy(std::string_view text) {
  // 19 is 8 + 1 + 8 + 2 for number, blank, beat and CR LF. The beat's value is not used, but its
  // digits must be valid, so a text cut short hands out no number.
  if (text.size() != 19 || text[8] != ' ' || text.substr(17) != "\r\n" || !hexValue(text.substr(9, 8)))
    return std::nullopt;
  return hexValue(text.substr(0, 8));
}

ErrorOr<Request, Problem> parseRequest(std::string_view text) {
  const auto directory = takeLine(text);
  // The tail is looked for only after a directory line. An empty tail is still a line: "C:\BBS",
  // CR LF, CR LF is a whole request.
  const auto tail = directory ? takeLine(text) : std::nullopt;
  if (!tail) return Problem{Problem::Refused, "the request is cut short"};
  if (!text.empty()) return Problem{Problem::Refused, "the request has more than its two lines"};
  const bool drive = directory->size() >= 3 && (*directory)[1] == ':' && (*directory)[2] == '\\' &&
                     (((*directory)[0] >= 'A' && (*directory)[0] <= 'Z') || ((*directory)[0] >= 'a' && (*directory)[0] <= 'z'));
  if (!drive) return Problem{Problem::Refused, "the request names no current drive and directory"};
  for (std::string_view line : {*directory, *tail})
    for (char c : line)
      if (c == '\0' || c == '\r' || c == '\n') return Problem{Problem::Refused, "the request holds a control character"};
  return Request{std::string(*directory), std::string(withoutBlanks(*tail))};
}

std::string commandWordOf(std::string_view tail) {
  constexpr std::array<std::string_view, 8> kActions = {"DISPLAY", "END", "EVENT", "RESET", "SET", "SYSOP", "WAIT", "CHANGE"};
  // In "LOG SET WAIT" the word SET is taken as the directory and skipped, so the answer is WAIT.
  bool parameter = false;  // the word after LOG or PCBOARD is a directory
  std::string word;
  const auto judge = [&]() -> std::optional<std::string> {
    // Blanks and parentheses in a row give empty words. Returning before the flag is touched keeps
    // them from using up the directory LOG or PCBOARD waits for.
    if (word.empty()) return std::nullopt;
    const std::string upper = asciiUpper(word);
    word.clear();
    if (parameter) {
      parameter = false;
      return std::nullopt;
    }
    if (upper == "LOG" || upper == "PCBOARD") parameter = true;
    for (std::string_view action : kActions)
      if (upper == action) return upper;
    return std::nullopt;
  };
  for (char c : tail) {
    if (c == ' ' || c == '(' || c == ')') {
      if (auto action = judge()) return *action;
    } else {
      word += c;
    }
  }
  // The last word has no separator after it, so it is judged here.
  if (auto action = judge()) return *action;
  return "DISPLAY";
}

std::string statusText(int status, std::string_view reason) {
  std::string text = std::to_string(status) + "\r\n";
  if (!reason.empty()) text += std::string(reason) + "\r\n";
  return text;
}

// Only the first character decides; whatever follows it is ignored.
std::string_view keySequence(std::string_view keyText) {
  if (keyText.empty()) return {};
  if (keyText[0] == 'E') return "\x1b[1;5F";  // Ctrl+End
  if (keyText[0] == 'H') return "\x1b[1;5H";  // Ctrl+Home
  return {};
}

}  // namespace veldra::bridge
