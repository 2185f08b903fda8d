#pragma once
// The names of the bridge directory, the one place the DOS stub VELDRA.COM
// and the bridge meet. Every name is upper-case 8.3, so that an emulator
// that sees files made after its start only by their exact name (DOSBox)
// finds each one when it opens it. Each exchange has names of its own, its
// number in eight hex digits: DOS cannot rename onto an existing name.
//
//   ALIVE.TXT     the bridge's heartbeat, rewritten every beat: the next
//                 exchange number and a beat count, "NNNNNNNN BBBBBBBB" CR LF
//   n.RQT -> n.REQ  the request (stub): the current drive and directory
//                 CR LF, then the command tail CR LF
//   n.RUN         the request claimed by the bridge (renamed from n.REQ)
//   n.OUT         VELDRA's output, appended as it comes
//   n.Jkk -> n.Kkk  key kk (two hex digits) the operator pressed: 'E' for
//                 Ctrl+End, 'H' for Ctrl+Home (stub)
//   n.STT -> n.STA  the exit status in decimal, CR LF: renamed in last,
//                 it ends the exchange
// A temporary name is renamed in whole, so a reader never meets half a file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldra::bridge {

inline constexpr std::string_view kAlive = "ALIVE.TXT";
inline constexpr std::string_view kAliveTemporary = "ALIVE.TMP";

enum class Part { RequestTemporary, Request, Claimed, Output, KeyTemporary, Key, StatusTemporary, Status };

struct ExchangeName {
  std::uint32_t number = 0;
  Part part = Part::Request;
  unsigned key = 0;  // for the key parts
  bool operator==(const ExchangeName&) const = default;
};

std::string nameOf(const ExchangeName& name);
// The exchange file a directory entry is, or nothing.
std::optional<ExchangeName> exchangeNameOf(std::string_view entry);

// The heartbeat's text.
std::string aliveText(std::uint32_t next, std::uint32_t beat);

// The key sequence of a key file's text, as the host's key decoder takes
// it; empty for anything else.
std::string_view keySequence(std::string_view keyText);

}  // namespace veldra::bridge
