#pragma once
// An in-memory host for the tests: files and directories, the two cells, a
// clock that moves only when slept on, a terminal that records what was
// drawn, queued keys, and a switch that makes a chosen operation fail.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/file_error_printer.h"
#include "common/host_results.h"
#include "host/host.h"

namespace veldra::testing {

enum class Op { OpenInput, OpenExclusive, Read, Write, Seek, Size, Truncate, Sync, Publish, Close,
                OpenReplacement, CommitReplacement };

class FakeHost final : public Host {
 public:
  FakeHost();

  // --- what the program did -------------------------------------------
  std::string out;                 // standard output, every byte
  std::vector<std::string> writes; // standard output, one entry per write
  std::string screen;              // terminal control sequences
  // Standard output and terminal in order: "O:" or "T:" and the bytes.
  std::vector<std::string> transcript;
  std::vector<Op> calls;
  // The same calls with the file each was about, by the name the program
  // opened it with (upper-cased, as `files` keys it).
  std::vector<std::pair<Op, std::string>> touched;

  // --- the world --------------------------------------------------------
  std::map<std::string, std::string> files;  // upper-cased name -> bytes
  std::set<std::string> directories;         // upper-cased names
  std::set<std::string> readOnly;            // files that refuse output
  std::set<std::string> locked;              // files another program holds
  std::uint8_t cells[2] = {0, 0};
  std::string cellsProblem;                  // when set, why the store cannot be opened
  std::string cellsFailure;                  // when set, why each read and store of a cell fails
  bool hasTerminal = true;

  // Milliseconds since the start of the fake day; the date starts as below.
  long long clockMs = 0;
  ClockReading startDate{1991, 3, 15, 5, 0, 0, 0, 0};  // a Friday
  void setTime(int weekday, int hour, int minute, int second, int hundredths = 0);

  // Key bytes that arrive at a clock time (ms); typed ahead when 0.
  void typeAt(long long ms, std::string bytes);
  void type(std::string bytes) { typeAt(0, std::move(bytes)); }
  int ctrlState = -1;

  // Called after every sleep, with the clock already moved on: the other
  // nodes of a test act here.
  std::function<void(FakeHost&)> onSleep;

  // Makes the n-th next call of `op` (1 = the next one) fail with `error`.
  void failOn(Op op, FileError error, int nth = 1);
  // The same, counting only the calls about the file `name`: the 2nd read
  // of PCB/PCBOARD.DAT, the close of the replacement of PCB/PCBOARD.DAT.
  void failOn(Op op, const std::string& name, FileError error, int nth = 1);

  // Helpers for tests.
  void addFile(const std::string& name, std::string bytes);
  void addDirectory(const std::string& name);
  std::string file(const std::string& name) const;
  bool exists(const std::string& name) const;
  int sleeps = 0;
  long long sleptMs = 0;

  // --- Host ---------------------------------------------------------------
  void writeOut(std::string_view text) override;
  void writeScreen(std::string_view control) override;
  std::string readKeyBytes(std::size_t max) override;
  int ctrlHeld() override { return ctrlState; }
  ClockReading now() override;
  void sleepMs(unsigned milliseconds) override;
  ErrorOr<void> openCells() override;
  ErrorOr<std::uint8_t> loadCell(int index) override;
  ErrorOr<CellBytes> loadCells() override;
  ErrorOr<void> storeCell(int index, std::uint8_t value) override;
  ErrorOr<CellsReading> peekCells() override;
  Entry probe(std::string_view name) override;
  ErrorOr<int> openInput(std::string_view name) override;
  ErrorOr<int> openExclusive(std::string_view name) override;
  ErrorOr<std::size_t> read(int handle, char* buffer, std::size_t size) override;
  ErrorOr<void> write(int handle, std::string_view bytes) override;
  ErrorOr<void> seek(int handle, std::int64_t position) override;
  ErrorOr<std::int64_t> size(int handle) override;
  ErrorOr<void> truncate(int handle, std::int64_t length) override;
  ErrorOr<void> sync(int handle) override;
  ErrorOr<void> publish(int handle) override;
  ErrorOr<void> close(int handle) override;
  ErrorOr<std::unique_ptr<Replacement>> openReplacement(std::string_view name) override;

 private:
  class FakeReplacement;
  struct OpenFile {
    std::string name;
    std::int64_t position = 0;
    bool writable = false;
    std::string openedAs;  // the file the program asked for (a replacement's target)
  };
  struct Failure {
    Op op;
    std::string name;  // empty: any file
    FileError error;
    int countdown;
  };
  FileError injected(Op op, const std::string& name);
  std::string nameOf(int handle) const;
  FileError pathError(const std::string& name) const;
  int openHandle(OpenFile file);
  static std::string key(std::string_view name);
  std::map<int, OpenFile> open_;
  int nextHandle_ = 3;
  std::vector<Failure> failures_;
  std::vector<std::pair<long long, std::string>> keys_;
  std::string keysArrived_;
};

}  // namespace veldra::testing
