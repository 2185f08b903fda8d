#pragma once
// Hand-made event logs for the veldractl tests.
#include <string>
#include <string_view>

#include <fstream>

#include "ctl/outputs/commands.h"
#include "ctl/reading/cells.h"
#include "host/fake_host.h"

namespace veldra::ctl::testing {

// "mm-dd-yyyy hh:mm:ss <label> - <message>" and CR LF.
inline std::string entry(std::string_view date, std::string_view time, std::string_view label,
                         std::string_view message) {
  return std::string(date) + " " + std::string(time) + " " + std::string(label) + " - " + std::string(message) +
         "\r\n";
}

// The fake machine at 12-23-2026 (a Wednesday) at the given time.
inline void atDecember23(veldra::testing::FakeHost& h, int hour, int minute, int second = 0) {
  h.startDate = ClockReading{2026, 12, 23, 3, 0, 0, 0, 0};
  h.setTime(3, hour, minute, second);
}

// The cells as veldractl read them from the nodes' usual store.
inline CellsView cellsOf(int flag, int count) {
  return CellsView{"/dev/shm/veldra-cells", CellBytes{static_cast<std::uint8_t>(flag), static_cast<std::uint8_t>(count)}};
}

// status and check on the log as --log names it.
inline LookOptions lookAt(std::string log) {
  LookOptions o;
  o.log = LogChoice(std::move(log));
  return o;
}

// The picture written to its file as given, as main's sink does it but
// without its guards.
inline ErrorOr<void, Problem> pictureToFile(const std::string& path, const Guarded&, std::string_view picture) {
  std::ofstream(path, std::ios::binary) << picture;
  return {};
}

}  // namespace veldra::ctl::testing
