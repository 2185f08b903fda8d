// veldra_log_hold: how long one log operation holds the event log.
//
// The lock between the nodes is the exclusive open of the event log: it is
// taken when openExclusive succeeds and given back when that handle is
// closed. This program runs the program's own log operation (the node-down
// line, with its count) over the Linux host, through a host that passes
// every call on and reads the monotonic clock right after the exclusive
// open returns and right after the close of that handle returns. The time
// between is the hold, as another node waiting for the lock sees it, give
// or take the two clock reads (tens of nanoseconds).
//
//   veldra_log_hold DIRECTORY [OPERATIONS]
//
// The log and the cells (VELDRA_CELLS, set here unless given) live in
// DIRECTORY. Prints median, 99th percentile and maximum in microseconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coordination/event_log.h"
#include "night/run_state.h"
#include "host/forwarding_host.h"
#include "linux/linux_host.h"

namespace {

using Stopwatch = std::chrono::steady_clock;
using namespace veldra;

class HoldTimer final : public testing::ForwardingHost {
 public:
  explicit HoldTimer(Host& inner) : ForwardingHost(inner) {}
  std::vector<double> holds;  // microseconds

  ErrorOr<int> openExclusive(std::string_view n) override {
    ErrorOr<int> o = ForwardingHost::openExclusive(n);
    if (o) {
      lockedAt_ = Stopwatch::now();
      lockHandle_ = *o;
    }
    return o;
  }
  ErrorOr<void> close(int h) override {
    ErrorOr<void> e = ForwardingHost::close(h);
    if (h == lockHandle_) {
      holds.push_back(std::chrono::duration<double, std::micro>(Stopwatch::now() - lockedAt_).count());
      lockHandle_ = -1;
    }
    return e;
  }

 private:
  Stopwatch::time_point lockedAt_;
  int lockHandle_ = -1;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t at = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, at == 0 ? 0 : at - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: veldra_log_hold DIRECTORY [OPERATIONS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int operations = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int warmUp = 200;
  setenv("VELDRA_CELLS", (dir + "/cells").c_str(), 0);

  LinuxHost linux;
  HoldTimer host(linux);
  RunState run;
  run.logPath = dir + "/TAVRIKON.LOG";
  run.nodeLabel = "Node 1";
  for (int i = 0; i < warmUp + operations; ++i) {
    if (logNodeDown(host, run)) {
      std::fprintf(stderr, "veldra_log_hold: the log operation failed\n");
      return 1;
    }
  }
  std::vector<double> counted(host.holds.begin() + warmUp, host.holds.end());
  std::printf("median_us=%.1f p99_us=%.1f max_us=%.1f operations=%zu\n", percentile(counted, 50),
              percentile(counted, 99), percentile(counted, 100), counted.size());
  return 0;
}
