// inotify on a directory descriptor, through /proc/self/fd: no path is
// looked up again after the directory was checked.
#include "linux/directory_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veldra::posix {

// The path only labels errors; the watch itself is placed through the caller's open descriptor,
// and the new inotify descriptor closes itself on a failed return.
ErrorOr<DirectoryWatch> DirectoryWatch::on(int directory, const std::string& path) {
  Descriptor fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.ok()) return HostError("inotify_init1", path, errno);
  // For descriptor 7 this gives /proc/self/fd/7, a link the kernel follows to the open directory
  // even if it was renamed since.
  const std::string held = "/proc/self/fd/" + std::to_string(directory);
  constexpr std::uint32_t mask =
      IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
  if (::inotify_add_watch(fd.get(), held.c_str(), mask) < 0) return HostError("inotify_add_watch", path, errno);
  return DirectoryWatch(std::move(fd));
}

std::vector<DirectoryEvent> DirectoryWatch::take() {
  std::vector<DirectoryEvent> events;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = retried([&] { return ::read(fd_.get(), buffer, sizeof buffer); });
    // With IN_NONBLOCK an empty queue fails with EAGAIN, which ends the loop; any other read error
    // ends it just as quietly.
    if (n <= 0) break;
    for (char* at = buffer; at < buffer + n;) {
      inotify_event event;
      std::memcpy(&event, at, sizeof event);
      const char* name = at + sizeof(inotify_event);
      // len counts the name's NUL padding: a 16-byte header with len 16 moves on 32 bytes.
      at += sizeof(inotify_event) + event.len;
      if (event.mask & IN_Q_OVERFLOW) {
        events.push_back({DirectoryEvent::Overflow, {}});
      } else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // IN_IGNORED comes unasked when the watch is dropped, so one removal can report Lost
        // twice.
        events.push_back({DirectoryEvent::Lost, {}});
      } else if (event.len > 0) {
        // A file created and written here gives Made, then Arrived at its close.
        const bool arrived = (event.mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) != 0;
        events.push_back({arrived ? DirectoryEvent::Arrived : DirectoryEvent::Made, std::string(name)});
      }
    }
  }
  return events;
}

}  // namespace veldra::posix
