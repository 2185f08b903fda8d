#pragma once
// Small pieces every Linux host file uses: the one EINTR retry and the one
// write-all loop.
#include <cerrno>
#include <string_view>

namespace veldra::posix {

// Calls `call` again while it fails with EINTR; returns its last result.
// For calls that report failure as -1 and errno (open, read, flock, ...).
template <typename Call>
auto retried(Call call) {
  for (;;) {
    auto rc = call();
    if (!(rc == -1 && errno == EINTR)) return rc;
  }
}

// Every byte, continued after partial writes and EINTR. 0 when all went;
// else the errno of the refusal (or ENOSPC for a write that took nothing).
int writeAll(int fd, std::string_view bytes);

}  // namespace veldra::posix
