// The stub's side of the exchange, in the order VELDRA.COM takes it.
#include "bridge/stub_side.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace veldra::bridge::testing {

namespace {

// A file that is not there reads as an empty string, so callers may ask for an output or a
// heartbeat that does not exist yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& p, std::string_view text) {
  // The stream closes as the function returns, so the text is written out before a caller renames
  // the file.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string hex8(std::uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.answered ? "answered " : a.lost ? "lost its step, " : "gave up, ") << a.status << " after " << a.seconds << " s, reason '"
            << a.reason << "', output '" << a.output << "'";
}

fs::path StubSide::file(std::uint32_t n, std::string_view extension) const {
  return dir_ / (hex8(n) + "." + std::string(extension));
}

std::string StubSide::alive() const { return slurp(dir_ / "ALIVE.TXT"); }

std::optional<std::uint32_t> StubSide::takeNumber(std::chrono::milliseconds within) const {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    // Two equal reads of full length guard against a heartbeat caught while it is being rewritten.
    // "00000010 00000ABC" with its CR LF yields 0x10. Nothing is reserved by this: until the
    // heartbeat moves on, another call returns the same number.
    const std::string first = alive();
    const std::string second = alive();
    if (first == second && first.size() == 19 && first[8] == ' ')
      return static_cast<std::uint32_t>(std::stoul(first.substr(0, 8), nullptr, 16));
    std::this_thread::sleep_for(55ms);
  }
  return std::nullopt;
}

void StubSide::requestText(std::uint32_t n, std::string_view text) const {
  // Written under the temporary name first, then renamed, so that the request appears under REQ
  // only with its whole text.
  put(file(n, "RQT"), text);
  fs::rename(file(n, "RQT"), file(n, "REQ"));
}

void StubSide::request(std::uint32_t n, std::string_view tail, std::string_view directory) const {
  requestText(n, std::string(directory) + "\r\n" + std::string(tail) + "\r\n");
}

void StubSide::pulse(std::uint32_t n) const { put(file(n, "PUL"), "P"); }
// The mark is the file's existence; it has no content.
void StubSide::giveUp(std::uint32_t n) const { put(file(n, "ABN"), ""); }

void StubSide::key(std::uint32_t n, unsigned index, char key) const {
  char ext[8];
  // Two hex digits make the index fit a three-character extension: index 254 is written as JFE and
  // renamed to KFE. An index above 255 would need a third digit and no longer fit.
  std::snprintf(ext, sizeof ext, "%02X", index);
  const fs::path temporary = file(n, std::string("J") + ext);
  put(temporary, std::string(1, key));
  fs::rename(temporary, file(n, std::string("K") + ext));
}

Answer StubSide::await(std::uint32_t n, const Waiting& waiting) const {
  const auto start = std::chrono::steady_clock::now();
  // Both clocks start now, so the first pulse goes out a second into the wait, and a heartbeat
  // that never changes is silent from the start.
  auto lastBeat = start, lastPulse = start;
  std::string beat = alive().substr(0, 19);
  Answer answer;
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Looked for before any reason to give up, so an answer already there wins even when a time
    // limit has run out in the same round.
    if (fs::exists(file(n, "STA"))) {
      answer.output = slurp(file(n, "OUT"));
      const std::string text = slurp(file(n, "STA"));
      answer.answered = true;
      answer.status = 0;
      std::size_t at = 0;
      // The status is the leading digits, the reason the line after them. "255", CR LF, "Step
      // ended" gives 255 and that text; "9" with only its CR LF gives 9 and an empty reason. Text
      // that starts with no digit counts as 255.
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        answer.status = answer.status * 10 + (text[at] - '0');
      if (at == 0) answer.status = 255;
      if (text.compare(at, 2, "\r\n") == 0) {
        const std::size_t end = text.find('\r', at + 2);
        answer.reason = text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
      }
      answer.seconds = since();
      return answer;
    }
    if (waiting.pulse && now - lastPulse >= 1s) {
      pulse(n);
      lastPulse = now;
    }
    const std::string seen = alive();
    // A heartbeat that names neither this exchange nor the next (twice)
    // is a bridge that does not know the step: give up at once.
    const auto names = [&](const std::string& text) {
      // The heartbeat names n until the bridge claims the request and n + 1 afterwards, so both
      // belong to this step.
      return text.size() == 19 && (text.compare(0, 8, hex8(n)) == 0 || text.compare(0, 8, hex8(n + 1)) == 0);
    };
    if (seen.size() == 19 && !names(seen) && !names(alive())) {
      giveUp(n);
      answer.lost = true;
      answer.output = slurp(file(n, "OUT"));
      answer.seconds = since();
      return answer;
    }
    // Any change in the text counts as a sign of life; the same text read again does not.
    if (seen != beat) {
      beat = seen;
      lastBeat = now;
    }
    // Two separate bounds: how long the heartbeat may stand still, and how long the whole wait may
    // last even while it goes on. Either one leaves the mark for the bridge and returns with
    // answered not set.
    if (now - lastBeat >= waiting.silence || now - start >= waiting.longest) {
      giveUp(n);
      answer.output = slurp(file(n, "OUT"));
      answer.seconds = since();
      return answer;
    }
    std::this_thread::sleep_for(20ms);
  }
}

Answer StubSide::step(std::string_view tail, const Waiting& waiting) const {
  const auto n = takeNumber();
  // Without a number no request is written, and the caller gets an Answer as it is constructed.
  if (!n) return Answer{};
  request(*n, tail);
  return await(*n, waiting);
}

}  // namespace veldra::bridge::testing
