#pragma once
// One node's bridge: serves the requests the DOS stub VELDRA.COM leaves in
// the node's bridge directory, one at a time, each by a run of veldra on a
// pseudo-terminal of the bridge's own, and hands back what veldra wrote and
// its exit status (exchange.h has the names). Both sides show they are
// there while a step runs for hours: the bridge's heartbeat for the stub,
// the stub's pulse for the bridge. A step whose stub is gone, or whose
// stub gave it up, is ended as a hang-up ends a native node's veldra.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/config.h"
#include "bridge/exchange.h"
#include "bridge/problem.h"
#include "bridge/step.h"
#include "linux/directory_watch.h"
#include "linux/journal.h"
#include "linux/private_directory.h"
#include "linux/service_loop.h"

namespace veldra::bridge {

struct Timing {
  unsigned beatMs = 1000;          // the heartbeat's period
  unsigned stubSilenceMs = 10000;  // VELDRA.COM gives up on a bridge silent this long; so does the bridge on it
  unsigned leashMs = 8000;         // a bridge held up this long has its step hung up, before the stub gives up
  unsigned hangupGraceMs = 2000;   // after veldra ended, how long its terminal may stay open
  unsigned stopGraceMs = 5000;     // after SIGHUP or SIGTERM to veldra, before SIGKILL
};

class Bridge {
 public:
  Bridge(Config config, Timing timing, const journal::Journal& journal);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Checks and takes the directory, and settles what an earlier bridge
  // left there: a request claimed or left and never answered is answered
  // with status 255, never run.
  ErrorOr<void, Problem> start();
  // Serves until SIGTERM or SIGINT (0), or until the directory is lost or
  // no answer can be written (1). SIGHUP reads the configuration again.
  int serve(const std::function<ErrorOr<Config, Problem>()>& reread);

 private:
  void settle();
  void beat();
  void serveEvents();
  void takeRequest();
  void begin(std::uint32_t number);
  std::optional<std::string> launch(Step& step, const Request& request);
  void pump(Step& step);
  void show(Step& step, const std::string& text);
  void passKey(const std::string& entry, std::uint32_t number);
  void endStep(std::string reason);
  void watchStep();
  void finishStep();
  void answer(Step& step, int status, std::string_view reason);
  void refuse(std::uint32_t number, const std::string& from, std::string_view reason);
  void removeAllBut(std::uint32_t number);
  void stop(std::string_view reason);
  void reload(const std::function<ErrorOr<Config, Problem>()>& reread);
  std::string said(std::uint32_t number) const;

  Config config_;
  Timing timing_;
  const journal::Journal& journal_;
  std::optional<posix::PrivateDirectory> dir_;
  std::optional<posix::DirectoryWatch> watch_;
  std::optional<posix::ServiceLoop> loop_;
  posix::Descriptor alive_;
  std::uint32_t next_ = 1;
  std::uint32_t beats_ = 0;
  std::optional<Step> step_;
  bool lost_ = false;          // the directory is gone or no answer could be written
  bool heartbeatFailed_ = false;
};

}  // namespace veldra::bridge
