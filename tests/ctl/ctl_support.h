#pragma once
// Hand-made event logs for the veldractl tests.
#include <string>
#include <string_view>

#include "ctl/store.h"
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
  CellsView c;
  c.store = "/dev/shm/veldra-cells";
  c.flag = static_cast<std::uint8_t>(flag);
  c.count = static_cast<std::uint8_t>(count);
  return c;
}

}  // namespace veldra::ctl::testing
