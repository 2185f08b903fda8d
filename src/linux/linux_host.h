#pragma once
// The host on Linux: each operation is one or a few system calls, their
// result checked and their errno mapped onto what the program expects.
// There is no program logic here.
//
// Names: the program hands over DOS-style names (upper-cased, '\' or '/'
// between components); they are found as a case-insensitive DOS file system
// would find them, so /SRV/BBS/PCBOARD.DAT opens /srv/bbs/pcboard.dat and a
// new file keeps the letters it was given.
//
// Terminal: screen sequences and keys use the controlling terminal
// (/dev/tty), opened at first use; without one they do nothing. While keys
// are read the terminal is in non-canonical no-echo mode, and its earlier
// mode comes back on every way out: the destructor, and
// SIGINT, SIGTERM, SIGHUP or SIGQUIT (after which the process dies by that
// signal). SIGTSTP gives it back before the stop; a key read that finds
// the mode lost (after the continue) takes key mode again, and never waits
// whatever the mode.
//
// Standard output: a text that standard output takes nothing of for 250 ms
// is dropped (the rest of it, when part went out), and so is every text
// after it, at once, until standard output takes writes again; the first
// text then written is preceded by CR LF when the dropped one was cut
// short, so that it starts a line of its own. The screen sequences to the
// terminal have the same bound (the terminal stopped by Ctrl-S, or full):
// a stalled one is dropped, and so is every one after it until the
// terminal takes writes again.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_names.h"
#include "dos/drive_map.h"
#include "host/host.h"
#include "linux/posix.h"

namespace veldra {

// The file system as the name mapping sees it.
class LinuxDirectories final : public DirectorySource {
 public:
  bool exists(const std::string& path) override;
  void list(const std::string& directory, const std::function<void(std::string_view)>& visit) override;
};

class LinuxHost final : public Host {
 public:
  // Ignores SIGPIPE and SIGXFSZ: a console that went away or a file-size
  // limit turns into an error result, never into the end of the process.
  LinuxHost();
  ~LinuxHost() override;
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  void writeOut(std::string_view text) override;
  void writeScreen(std::string_view control) override;

  std::string readKeyBytes(std::size_t max) override;
  int ctrlHeld() override;

  ClockReading now() override;
  void sleepMs(unsigned milliseconds) override;

  // The store is the file named by VELDRA_CELLS when that is set and not
  // empty, else the shared-memory object /veldra-cells.
  // It is opened with the links followed by the rule and must be a
  // regular file; in a world-writable sticky directory only a store of
  // this user or root is used. On a network filesystem (told by statfs)
  // reads bypass the client's cache and stores are synced.
  ErrorOr<void> openCells() override;
  ErrorOr<std::uint8_t> loadCell(int index) override;
  ErrorOr<void> storeCell(int index, std::uint8_t value) override;
  ErrorOr<CellsReading> peekCells() override;

  // Wildcards in the last component: a matching regular file is reported
  // as File even when a directory (such as ".") matches too, so the file
  // probe finds what a DOS search for ordinary files would find.
  Entry probe(std::string_view name) override;
  // '\\' where a drive map is given, else '/'.
  char separator() override;

  // A name that finds nothing (empty, ending in a separator, "/" alone)
  // cannot be opened: PathFileAccess.
  ErrorOr<int> openInput(std::string_view name) override;
  ErrorOr<int> openExclusive(std::string_view name) override;
  ErrorOr<std::size_t> read(int handle, char* buffer, std::size_t size) override;
  ErrorOr<void> write(int handle, std::string_view bytes) override;
  ErrorOr<void> seek(int handle, std::int64_t position) override;
  ErrorOr<std::int64_t> size(int handle) override;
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

  // The signal whose tick bounds a console write: never held.
  static int stallSignal();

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

  // From the log's lock to its close, the signals that end the run wait
  // (blocked, counted for nested holds) and take effect at the release.
  void holdEndSignals();
  void releaseEndSignals();
  int terminal();  // the /dev/tty descriptor, or -1
  void leaveKeyMode();
  void closeTerminal();
  // Opens the store `name` leads to and makes it the cells' store; with
  // `create`, a missing one is made.
  ErrorOr<void> openStore(const std::string& name, bool create);
  void closeCells();

  int tty_ = -1;
  bool ttyTried_ = false;
  bool keyMode_ = false;
  bool handlersOwned_ = false;  // this host installed the end-signal handlers
  bool screenOwned_ = false;    // the handlers show the cursor on our terminal
  termios savedMode_{};         // the terminal's mode before key mode
  bool outputStalled_ = false;  // standard output took nothing within the bound
  bool textCut_ = false;        // the stalled text went out in part
  bool screenStalled_ = false;  // the terminal took nothing within the bound
  bool namedReplacements_ = false;
  struct CellsStore {
    posix::Descriptor fd;
    bool shared = false;    // on a network filesystem
    struct stat opened {};  // what the store's name led to when it was opened
  };
  CellsStore cells_;
  std::vector<int> locked_;      // exclusive opens: the end signals wait while one is open
  int signalsHeld_ = 0;
  sigset_t beforeHold_{};       // the signal mask before the first hold
  std::vector<int> freshReads_;  // exclusive opens on a network filesystem: reads bypass the cache
  LinuxDirectories directories_;
  DosNames names_{directories_};
  // The drives of a node's DOS emulator, from VELDRA_DRIVE_<letter> and
  // VELDRA_DIRECTORY (linux_drives.cpp); without any, names are host paths.
  std::optional<DriveMap> drives_ = drivesFromEnvironment();
  static std::optional<DriveMap> drivesFromEnvironment();
};

}  // namespace veldra
