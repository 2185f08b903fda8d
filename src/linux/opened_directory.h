#pragma once
// A directory worked in through one descriptor of it, for a program that
// runs as root where others may write (the log's group directory): every
// file is opened without following a link, every file made is made new
// (O_EXCL) and then changed only through its own descriptor, and names are
// changed only relative to this descriptor, so a name that another user
// turns into a link between two calls leads nowhere but to that link.
#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"
#include "linux/posix.h"

namespace veldra::posix {

// What fstat says of a file, as far as a file made in its place keeps it.
struct FileFacts {
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // the permission bits, with set-id and sticky
  timespec accessed{};
  timespec modified{};
  bool sameFile(const FileFacts& other) const { return device == other.device && inode == other.inode; }
};

ErrorOr<FileFacts> factsOf(const Descriptor& file, std::string_view name);

// A file made new under a fresh name.
struct MadeFile {
  std::string name;
  Descriptor file;
};

class OpenedDirectory {
 public:
  // The directory at `path`, as its name leads to it.
  static ErrorOr<OpenedDirectory> open(const std::string& path);

  const std::string& path() const { return path_; }
  // The path of an entry, for messages.
  std::string pathOf(std::string_view name) const;

  enum class Access { Read, ReadWrite };
  // An entry opened: never through a link (ELOOP), never waiting on a
  // FIFO's or a device's open.
  ErrorOr<Descriptor> openEntry(std::string_view name, Access access) const;
  // What the entry itself is (a link is not followed); ENOENT when there is none.
  ErrorOr<FileFacts> entryFacts(std::string_view name) const;
  // A new file, mode 0600, named `prefix` and six random characters.
  ErrorOr<MadeFile> make(std::string_view prefix) const;
  // `file` given a second name; none may exist there.
  ErrorOr<void> link(const Descriptor& file, std::string_view name) const;
  ErrorOr<void> rename(std::string_view from, std::string_view to) const;
  ErrorOr<void> remove(std::string_view name) const;
  ErrorOr<std::vector<std::string>> names() const;

 private:
  OpenedDirectory(Descriptor dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}

  Descriptor dir_;
  std::string path_;
};

// The exclusive flock of `file`, not waited for: false while another holds it.
ErrorOr<bool> tryLock(const Descriptor& file, std::string_view name);
// Owner and group, then the mode (a change of owner clears set-id bits).
ErrorOr<void> giveOwnership(const Descriptor& file, std::string_view name, const FileFacts& like);
ErrorOr<void> giveTimes(const Descriptor& file, std::string_view name, const FileFacts& like);
ErrorOr<void> syncData(const Descriptor& file, std::string_view name);
// A pause of the caller's; a signal that interrupts it does not shorten it.
void sleepMilliseconds(unsigned milliseconds);

}  // namespace veldra::posix
