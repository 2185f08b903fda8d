#pragma once
// What a service waits for, in one poll: its beat (a timer of its own),
// the end of a child, a signal to stop (SIGTERM, SIGINT) or to read its
// configuration again (SIGHUP), and descriptors of its own. The signals
// are taken through a descriptor, so none cuts into the service's work;
// SIGPIPE is ignored (a reader gone is a failed write, not an end).
#include <cstdint>
#include <span>

#include "host/result.h"
#include "linux/posix.h"

namespace veldra::posix {

class ServiceLoop {
 public:
  static ErrorOr<ServiceLoop> start(unsigned beatMs);

  struct Woken {
    std::uint64_t beats = 0;  // beats due since the last wait (more than 1: the service was held up)
    bool childEnded = false;
    bool stop = false;
    bool reload = false;
  };
  // Waits until something is there, at most `timeoutMs` (-1: no limit);
  // `ready[i]` says whether `fds[i]` (-1: none) may be read.
  ErrorOr<Woken> wait(std::span<const int> fds, std::span<bool> ready, int timeoutMs);

 private:
  ServiceLoop(Descriptor signals, Descriptor timer) : signals_(std::move(signals)), timer_(std::move(timer)) {}
  Descriptor signals_;
  Descriptor timer_;
};

}  // namespace veldra::posix
