#pragma once
// One node's bridge: serves the requests the DOS stub VELDRA.COM leaves in
// the node's bridge directory, one at a time, each by a run of veldra on a
// pseudo-terminal of the bridge's own, and hands back what veldra wrote and
// its exit status (exchange.h has the names). A heartbeat tells the stub
// that the bridge is alive while a step runs for hours.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/config.h"

namespace veldra::bridge {

struct Timing {
  unsigned beatMs = 1000;        // heartbeat period
  unsigned hangupGraceMs = 2000; // after veldra ended, how long its terminal may stay open
  unsigned stopGraceMs = 5000;   // after SIGTERM to veldra, before SIGKILL
};

class Bridge {
 public:
  Bridge(Config config, Timing timing);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Checks the directory and settles what an earlier bridge left there: a
  // request claimed or left and never answered is answered with status
  // 255. Empty, or why the bridge cannot serve this directory.
  std::string start();
  // Serves until SIGTERM, SIGINT or SIGHUP (0) or until the directory
  // fails (1, with the reason on standard error).
  int serve();

 private:
  struct Running {
    std::uint32_t number = 0;
    pid_t pid = -1;
    int master = -1;
    int output = -1;
    bool reaped = false;
    int status = 0;
    std::int64_t reapedAt = 0;  // monotonic ms
  };

  std::string settle();
  void beat();
  void takeRequests();
  bool begin(std::uint32_t number);
  void pump();
  void reap();
  bool finished() const;
  void finish();
  void answer(std::uint32_t number, int status, int output, std::string_view note = {});
  void passKey(const std::string& entry);
  void removeAllBut(std::uint32_t number);
  void stop();

  Config config_;
  Timing timing_;
  int dir_ = -1;
  int inotify_ = -1;
  int signals_ = -1;
  int timer_ = -1;
  std::uint32_t next_ = 1;
  std::uint32_t beats_ = 0;
  Running run_;
  bool running_ = false;
};

}  // namespace veldra::bridge
