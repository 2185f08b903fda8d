// The write-all loop, the one every Linux host file writes through, the
// monotonic clock, and the process's user.
#include "linux/posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "linux/paths.h"

namespace veldra::posix {

namespace {

// Wraps a few system calls for the other Linux host code. The only state kept is the user id:
// g_user counts only while g_userKnown is true, and a handler run in a forked child clears that
// flag.
bool g_userKnown = false;
uid_t g_user = 0;

}  // namespace

bool leadsTo(const std::string& path, const struct stat& file) {
  struct statx now {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &now) != 0) return false;
  // statx gives the device in two halves, joined here to compare with st_dev.
  return makedev(now.stx_dev_major, now.stx_dev_minor) == file.st_dev && now.stx_ino == file.st_ino;
}

uid_t effectiveUser() {
  static const bool forgottenInChildren = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { g_userKnown = false; }) == 0;
  }();
  // Without the fork handler nothing is kept and geteuid is asked on each call, since a child
  // would inherit its parent's answer.
  if (!g_userKnown || !forgottenInChildren) {
    g_user = ::geteuid();
    g_userKnown = forgottenInChildren;
  }
  return g_user;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retried([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

long long monotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345,678,901 ns give 2345.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace veldra::posix
