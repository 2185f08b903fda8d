#pragma once
// What happens in a directory, as inotify tells it: an entry moved in, an
// entry made, an entry closed after writing, and the directory itself
// removed or moved away. Watched through the descriptor of the directory,
// never by its path.
#include <string>
#include <vector>

#include "host/result.h"
#include "linux/posix.h"

namespace veldra::posix {

struct DirectoryEvent {
  enum Kind {
    Arrived,   // moved in under this name, or closed after writing
    Made,      // created (its writing may still follow)
    Lost,      // the directory itself was removed or moved away
    Overflow,  // events were lost: look at the entries again
  };
  Kind kind;
  std::string name;  // the entry; empty for Lost and Overflow
};

class DirectoryWatch {
 public:
  static ErrorOr<DirectoryWatch> on(int directory, const std::string& path);
  int fd() const { return fd_.get(); }
  // The events there are now, without waiting.
  std::vector<DirectoryEvent> take();

 private:
  explicit DirectoryWatch(Descriptor fd) : fd_(std::move(fd)) {}
  Descriptor fd_;
};

}  // namespace veldra::posix
