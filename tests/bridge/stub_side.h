#pragma once
// The DOS side of the bridge directory, as VELDRA.COM speaks it, for tests
// that drive the bridge without an emulator: the number taken from the
// heartbeat (two reads that agree), the request renamed in whole, the
// pulse every second while it waits, the bridge's heartbeat watched and
// given up on after its bound (leaving the mark) or at once when it names
// neither this exchange nor the next, the status and its reason read when
// the bridge renames them in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldra::bridge::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  bool answered = false;  // false: the stub gave up on a silent bridge
  bool lost = false;      // it gave up on a bridge that does not know its step
  int status = 255;       // as VELDRA.COM exits
  std::string reason;     // the second line of the status file
  std::string output;     // what veldra wrote
  double seconds = 0;     // from the request to the answer or the give-up
};
std::ostream& operator<<(std::ostream& os, const Answer& a);

struct Waiting {
  bool pulse = true;                             // false: a stub whose emulator froze
  std::chrono::milliseconds silence = 10'000ms;  // the stub's bound for a silent bridge
  std::chrono::milliseconds longest = 120'000ms; // the test's own bound
};

class StubSide {
 public:
  explicit StubSide(fs::path directory) : dir_(std::move(directory)) {}

  // The number the heartbeat hands out, read twice alike; none within `within`.
  std::optional<std::uint32_t> takeNumber(std::chrono::milliseconds within = 10s) const;
  // The request of exchange `n`, renamed in whole as DOS renames it.
  void request(std::uint32_t n, std::string_view tail, std::string_view directory = "C:\\") const;
  // A request file's text exactly as given.
  void requestText(std::uint32_t n, std::string_view text) const;
  void pulse(std::uint32_t n) const;
  void giveUp(std::uint32_t n) const;
  void key(std::uint32_t n, unsigned index, char key) const;
  // Waits for the answer of `n` as VELDRA.COM waits.
  Answer await(std::uint32_t n, const Waiting& waiting = {}) const;
  // A whole step: number, request, answer.
  Answer step(std::string_view tail, const Waiting& waiting = {}) const;

  fs::path file(std::uint32_t n, std::string_view extension) const;
  std::string alive() const;

 private:
  fs::path dir_;
};

}  // namespace veldra::bridge::testing
