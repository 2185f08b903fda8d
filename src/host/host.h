#pragma once
// The one seam between the program and the machine. Everything the program
// needs from DOS and the BIOS (command tail aside, which main hands over)
// goes through this interface, one role each: the console with its keys,
// the clock, the two coordination cells, names and files. The process ends
// by returning from main, never from inside the program.
// The Linux implementation is linux/linux_host.h, one part a role; the
// tests run the whole program against an in-memory fake of the same
// interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/result.h"

namespace veldra {

// One reading of the local clock.
struct ClockReading {
  int year = 1991;   // full year
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int weekday = 0;   // 0 = Sunday .. 6 = Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

enum class Entry { None, Directory, File };

// Where a file ends, and how many of the bytes before the end a read gave.
struct FileTail {
  std::int64_t end = 0;
  std::size_t bytes = 0;
};

// Both cells, as one read of the store found them.
struct CellBytes {
  std::uint8_t flag = 0;
  std::uint8_t count = 0;
};

// The two cells as a reader finds them.
struct CellsReading {
  std::string store;  // the store's name
  std::uint8_t flag = 0;
  std::uint8_t count = 0;
};

// A new file being written to replace an existing one whole (by rename).
// What it holds of the system (its descriptors, its temporary name) is its
// own: the program writes through handle(), closes that handle, then
// commits (the new file takes the old one's place) or discards (nothing of
// it stays). Destroyed without either, it is discarded.
class Replacement {
 public:
  virtual ~Replacement() = default;
  // The program's handle for writing; closed by the program (Files::close).
  virtual int handle() const = 0;
  virtual ErrorOr<void> commit() = 0;
  virtual void discard() = 0;
};

// The console and its keys.
class Console {
 public:
  virtual ~Console() = default;

  // Bytes to standard output, each call one write. Never fails.
  virtual void writeOut(std::string_view text) = 0;
  // Screen control sequences to the controlling terminal, if there is one.
  virtual void writeScreen(std::string_view control) = 0;

  // The bytes the terminal has pending, without waiting (at most `max`).
  // The first call puts the terminal into key mode.
  virtual std::string readKeyBytes(std::size_t max) = 0;
  // Whether Ctrl is held right now: 1 yes, 0 no, -1 unknown. Asked only
  // where the terminal sends the same bytes with and without Ctrl.
  virtual int ctrlHeld() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Local time of day and date; a sleep that uses no processor.
  virtual ClockReading now() = 0;
  virtual void sleepMs(unsigned milliseconds) = 0;
};

// The coordination cells' store. Its name, the rule for the links on the
// way, the file type and whose store may be used are the host's, the same
// for the nodes and for a reader. An error names the store and says why:
// the system's reason or the rule that refused it.
class Cells {
 public:
  virtual ~Cells() = default;

  // Opened (and made, where missing) at the first use and kept open, so
  // it is asked before every use; a store deleted or replaced since is
  // noticed there.
  virtual ErrorOr<void> openCells() = 0;
  virtual ErrorOr<std::uint8_t> loadCell(int index) = 0;
  // Both cells from one read: neither is kept from an earlier one.
  virtual ErrorOr<CellBytes> loadCells() = 0;
  virtual ErrorOr<void> storeCell(int index, std::uint8_t value) = 0;
  // Both cells read from a store opened read-only, and closed again:
  // nothing is made, grown or written. A store the nodes would refuse is
  // refused with their reason; one this user may read but not write is read.
  virtual ErrorOr<CellsReading> peekCells() = 0;
};

// Names and files. Names are DOS-style and mapped as the host maps them.
class Files {
 public:
  virtual ~Files() = default;

  // What an existing entry of that name is. Wildcards in the last
  // component match any entry of that directory.
  virtual Entry probe(std::string_view name) = 0;
  // What goes between a directory and a file name in a file path: '/'
  // for host paths, '\\' where names are DOS paths on the drives of a
  // node's emulator.
  virtual char separator() { return '/'; }

  // Each open gives the handle of the open file.
  virtual ErrorOr<int> openInput(std::string_view name) = 0;
  virtual ErrorOr<int> openExclusive(std::string_view name) = 0;  // read-write, locked, created
  // The count of bytes read; 0 at the end.
  virtual ErrorOr<std::size_t> read(int handle, char* buffer, std::size_t size) = 0;
  virtual ErrorOr<void> write(int handle, std::string_view bytes) = 0;
  virtual ErrorOr<void> seek(int handle, std::int64_t position) = 0;
  virtual ErrorOr<std::int64_t> size(int handle) = 0;
  // Where the file ends as its server has it (another machine may have
  // written last), and up to `size` of the bytes before the end, read into
  // `buffer` from the file itself. The position afterwards is unknown.
  // Files without a way of their own find it by size, seek and read.
  virtual ErrorOr<FileTail> tail(int handle, char* buffer, std::size_t size) {
    const ErrorOr<std::int64_t> end = this->size(handle);
    if (!end) return end.error();
    const std::int64_t from = *end > static_cast<std::int64_t>(size) ? *end - static_cast<std::int64_t>(size) : 0;
    if (from == *end) return FileTail{*end, 0};
    if (const ErrorOr<void> moved = seek(handle, from); !moved) return moved.error();
    const ErrorOr<std::size_t> n = read(handle, buffer, static_cast<std::size_t>(*end - from));
    if (!n) return n.error();
    return FileTail{from + static_cast<std::int64_t>(*n), *n};
  }
  virtual ErrorOr<void> truncate(int handle, std::int64_t length) = 0;  // cut to `length` bytes
  virtual ErrorOr<void> sync(int handle) = 0;
  // What was written has reached the file's server, where other machines
  // read it. On a local filesystem a returned write is what every process
  // sees already, and nothing needs to be done.
  virtual ErrorOr<void> publish(int handle) = 0;
  virtual ErrorOr<void> close(int handle) = 0;

  // Replace a file whole: write a temporary file beside it, sync it, then
  // commit it (rename over the old one) or discard it.
  virtual ErrorOr<std::unique_ptr<Replacement>> openReplacement(std::string_view name) = 0;
};

// The whole machine, as the program and veldractl are handed it.
class Host : public Console, public Clock, public Cells, public Files {};

}  // namespace veldra
