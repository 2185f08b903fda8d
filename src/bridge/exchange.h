#pragma once
// The names and texts of the bridge directory, the one place the DOS stub
// VELDRA.COM and the bridge meet. Every name is upper-case 8.3, so that an
// emulator that sees files made after its start only by their exact name
// (DOSBox) finds each one when it opens it. Each exchange has names of its
// own, its number in eight hex digits: DOS cannot rename onto a name that
// is there.
//
//   ALIVE.TXT      the bridge's heartbeat, rewritten in place every second
//                  (it never needs new space): the number the next request
//                  must carry and a beat count, "NNNNNNNN BBBBBBBB" CR LF.
//                  The number moves on the moment a request is claimed,
//                  so it is handed out once.
//   n.RQT -> n.REQ the request (stub): the current drive and directory
//                  CR LF, then the command tail CR LF
//   n.RUN          the request claimed by the bridge (renamed from n.REQ)
//   n.PUL          the stub's pulse, written and closed every second while
//                  it waits: a stub that stops pulsing is gone
//   n.ABN          left by a stub that gave up on a silent bridge
//   n.OUT          veldra's output, appended as it comes
//   n.Jkk -> n.Kkk key kk (two hex digits) the operator pressed: 'E' for
//                  Ctrl+End, 'H' for Ctrl+Home (stub)
//   n.STT -> n.STA the exit status in decimal CR LF, then, for a status
//                  the bridge gave, the reason CR LF: renamed in last, it
//                  ends the exchange. Its space is taken when the request
//                  is claimed, so a disk that fills during the step keeps
//                  no status from the node.
// A temporary name is renamed in whole, so a reader never meets half a file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/problem.h"
#include "host/result.h"

namespace veldra::bridge {

inline constexpr std::string_view kAlive = "ALIVE.TXT";
// What an earlier bridge of another make left for its heartbeat.
inline constexpr std::string_view kAliveTemporary = "ALIVE.TMP";

enum class Part {
  RequestTemporary, Request, Claimed, Pulse, Abandoned, Output, KeyTemporary, Key, StatusTemporary, Status,
};

struct ExchangeName {
  std::uint32_t number = 0;
  Part part = Part::Request;
  unsigned key = 0;  // for the key parts
  bool operator==(const ExchangeName&) const = default;
};

std::string nameOf(const ExchangeName& name);
// The exchange file a directory entry is, or nothing.
std::optional<ExchangeName> exchangeNameOf(std::string_view entry);
// An exchange number as its file names show it.
std::string numberText(std::uint32_t number);

// The heartbeat's text, and the number a heartbeat hands out.
std::string aliveText(std::uint32_t next, std::uint32_t beat);
std::optional<std::uint32_t> handedOutBy(std::string_view aliveText);

// What a request holds.
struct Request {
  std::string directory;  // the DOS current drive and directory, "C:\BBS"
  std::string tail;       // the command tail, blanks at either end taken off
};
// A request read whole: two lines each ended by CR LF, the first a drive
// and directory; anything else is no request (never a default command).
ErrorOr<Request, Problem> parseRequest(std::string_view text);
// The command word of a tail, for the journal: the action it asks for
// (DISPLAY where it names none).
std::string commandWordOf(std::string_view tail);

// The status file's text: the status, and the reason for one the bridge
// gave (in the fatal stop's form, "What -- why", as the stub shows it).
std::string statusText(int status, std::string_view reason = {});

// The key sequence of a key file's text, as the host's key decoder takes
// it; empty for anything else.
std::string_view keySequence(std::string_view keyText);

}  // namespace veldra::bridge
