#pragma once
// Names and files on Linux: each operation is one or a few system calls,
// their result checked and their errno mapped onto what the program
// expects. There is no program logic here.
//
// Names: the program hands over DOS-style names (upper-cased, '\' or '/'
// between components); they are found as a case-insensitive DOS file system
// would find them, so /SRV/BBS/PCBOARD.DAT opens /srv/bbs/pcboard.dat and a
// new file keeps the letters it was given. Where veldra runs for a node in
// a DOS emulator, the drives of the emulator come from VELDRA_DRIVE_<letter>
// and VELDRA_DIRECTORY, and a name is a DOS path on them.
//
// The files (linux_files.cpp), the names (linux_names.cpp) and the
// whole-file replacement (linux_replacement.cpp) each have a file of their
// own.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_names.h"
#include "dos/drive_map.h"
#include "host/host.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"

namespace veldra {

// The file system as the name mapping sees it.
class LinuxDirectories final : public DirectorySource {
 public:
  bool exists(const std::string& path) override;
  void list(const std::string& directory, const std::function<void(std::string_view)>& visit) override;
};

class LinuxFiles final : public Files {
 public:
  LinuxFiles() = default;
  // A locked file still open holds the end signals: closed here, a signal
  // that came meanwhile still takes effect.
  ~LinuxFiles() override;
  LinuxFiles(const LinuxFiles&) = delete;
  LinuxFiles& operator=(const LinuxFiles&) = delete;

  // Wildcards in the last component: a matching regular file is reported
  // as File even when a directory (such as ".") matches too, so the file
  // probe finds what a DOS search for ordinary files would find.
  Entry probe(std::string_view name) override;
  // '\\' where a drive map is given, else '/'.
  char separator() override;

  // A name that finds nothing (empty, ending in a separator, "/" alone)
  // cannot be opened: PathFileAccess.
  ErrorOr<int> openInput(std::string_view name) override;
  // From the lock to the close the end signals are held: what is done
  // under the lock (a line and its count) is done whole.
  ErrorOr<int> openExclusive(std::string_view name) override;
  ErrorOr<std::size_t> read(int handle, char* buffer, std::size_t size) override;
  ErrorOr<void> write(int handle, std::string_view bytes) override;
  ErrorOr<void> seek(int handle, std::int64_t position) override;
  ErrorOr<std::int64_t> size(int handle) override;
  // On a network filesystem the size as size() asks it, then a read past
  // the cache; elsewhere the size this machine's page cache knows.
  ErrorOr<FileTail> tail(int handle, char* buffer, std::size_t size) override;
  ErrorOr<void> truncate(int handle, std::int64_t length) override;
  ErrorOr<void> sync(int handle) override;
  // fdatasync on a network filesystem, nothing on a local one.
  ErrorOr<void> publish(int handle) override;
  ErrorOr<void> close(int handle) override;

  // The temporary file is created beside the final target of the name's
  // symbolic links, so a commit replaces the target and leaves the links.
  // A file of more than one hard link is refused (the access error): a
  // rename would split its names. The commit renames, then syncs the
  // directory; a failed directory sync is reported (the rename has then
  // taken place, but may not survive a crash).
  ErrorOr<std::unique_ptr<Replacement>> openReplacement(std::string_view name) override;
  // Builds replacements under a temporary name, as on a filesystem that
  // refuses O_TMPFILE, so that the tests can see that way too.
  void useNamedReplacements() { namedReplacements_ = true; }

 private:
  // The host name of a DOS-style name, or nothing when the name cannot
  // name an entry. Every probe and open goes through it.
  std::optional<std::string> hostName(std::string_view dosName);
  // The error of a name that hostName finds nothing for: a drive the map
  // does not hold is a missing directory part, anything else an access
  // error.
  FileError unnamedError(std::string_view dosName) const;
  // The name mapped afresh after an open found `before` missing; nothing
  // when that maps to the same path again.
  std::optional<std::string> remapped(std::string_view dosName, const std::string& before);
  // An open at the mapped name, tried once more at a fresh mapping when
  // it finds the entry missing (ENOENT).
  ErrorOr<int> openMapped(std::string_view name, const std::function<ErrorOr<int>(const std::string&)>& openAt);
  // The open file behind an output-type open (output, exclusive), after
  // the name checks and the read-only check.
  ErrorOr<int> openWritable(std::string_view name, int flags);

  // An exclusive open: the end signals are held while one is open. On a
  // network filesystem its reads bypass the cache.
  struct Exclusive {
    int fd;
    bool shared;
    posix::FreshReads fresh;
  };
  Exclusive* exclusive(int handle);
  std::vector<Exclusive> exclusive_;
  // The open file of the last exclusive open refused by a held lock: not
  // locked, no signal held for it, taken by the next attempt at its name.
  struct Refused {
    std::string name;
    posix::Descriptor fd;
    bool shared;
  };
  std::optional<Refused> refused_;
  bool namedReplacements_ = false;
  bool handlersOwned_ = false;   // these files installed the end-signal handlers
  LinuxDirectories directories_;
  DosNames names_{directories_};
  // The drives of a node's DOS emulator; without any, names are host paths.
  std::optional<DriveMap> drives_ = drivesFromEnvironment();
  static std::optional<DriveMap> drivesFromEnvironment();
};

}  // namespace veldra
