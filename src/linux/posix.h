#pragma once
// Small pieces every Linux host file uses: the descriptor that closes
// itself, the one EINTR retry, the one write-all loop and the one
// monotonic clock in milliseconds.
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace veldra::posix {

// An open descriptor, closed when its owner goes: no path of a function
// can leave one open. Moved, never copied; release() hands it on.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // The descriptor, no longer owned here.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held (after EINTR it is gone on Linux: never twice).
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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

// Milliseconds of the monotonic clock: for bounds and intervals, which a
// change of the time of day must not move.
long long monotonicMs();

}  // namespace veldra::posix
