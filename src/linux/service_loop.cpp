// The service's wait: signalfd, timerfd and poll.
#include "linux/service_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace veldra::posix {

ErrorOr<ServiceLoop> ServiceLoop::start(unsigned beatMs) {
  sigset_t taken;
  sigemptyset(&taken);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&taken, s);
  if (::sigprocmask(SIG_BLOCK, &taken, nullptr) != 0) return HostError("sigprocmask", "signals", errno);
  ::signal(SIGPIPE, SIG_IGN);
  Descriptor signals(::signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals.ok()) return HostError("signalfd", "signals", errno);
  Descriptor timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer.ok()) return HostError("timerfd_create", "beat", errno);
  const timespec period{static_cast<time_t>(beatMs / 1000), static_cast<long>(beatMs % 1000) * 1'000'000L};
  const itimerspec every{period, period};
  if (::timerfd_settime(timer.get(), 0, &every, nullptr) != 0) return HostError("timerfd_settime", "beat", errno);
  return ServiceLoop(std::move(signals), std::move(timer));
}

ErrorOr<ServiceLoop::Woken> ServiceLoop::wait(std::span<const int> fds, std::span<bool> ready, int timeoutMs) {
  std::vector<pollfd> polled{{signals_.get(), POLLIN, 0}, {timer_.get(), POLLIN, 0}};
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) return HostError("poll", "service", errno);
  Woken woken;
  signalfd_siginfo info;
  while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) woken.childEnded = true;
    if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) woken.stop = true;
    if (info.ssi_signo == SIGHUP) woken.reload = true;
  }
  std::uint64_t expirations = 0;
  if (::read(timer_.get(), &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations))
    woken.beats = expirations;
  for (std::size_t i = 0; i < fds.size() && i < ready.size(); ++i)
    ready[i] = fds[i] >= 0 && (polled[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return woken;
}

}  // namespace veldra::posix
