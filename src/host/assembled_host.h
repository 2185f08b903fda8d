/*
 * Forwards console, clock, cell and file calls to four objects held by reference, adding no
 * buffering, locking or error handling, so results and errors come back as the role gave them. A
 * derived class can override one call and leave the rest forwarded. Such an override sees only
 * calls made through this object: when a role calls one of its own methods, it does not pass
 * through here.
 */
#pragma once
// The whole machine put together from four roles, each call passed on to
// the role's own: the Linux host is made so of its four parts, and a test
// that changes one call of another host wraps that host so.
#include "host/host.h"

namespace veldra {

class AssembledHost : public Host {
 public:
  // Binds references only and makes no call on the roles. The caller keeps ownership, and all four
  // must outlive this object.
  AssembledHost(Console& console, Clock& clock, Cells& cells, Files& files)
      : console_(console), clock_(clock), cells_(cells), files_(files) {}

  void writeOut(std::string_view text) override { console_.writeOut(text); }
  void writeScreen(std::string_view control) override { console_.writeScreen(control); }
  std::string readKeyBytes(std::size_t max) override { return console_.readKeyBytes(max); }
  int ctrlHeld() override { return console_.ctrlHeld(); }

  ClockReading now() override { return clock_.now(); }
  void sleepMs(unsigned milliseconds) override { clock_.sleepMs(milliseconds); }

  ErrorOr<void> openCells() override { return cells_.openCells(); }
  ErrorOr<std::uint8_t> loadCell(int index) override { return cells_.loadCell(index); }
  ErrorOr<CellBytes> loadCells() override { return cells_.loadCells(); }
  ErrorOr<void> storeCell(int index, std::uint8_t value) override { return cells_.storeCell(index, value); }
  ErrorOr<CellsReading> peekCells() override { return cells_.peekCells(); }

  Entry probe(std::string_view name) override { return files_.probe(name); }
  char separator() override { return files_.separator(); }
  // The handle returned here is the number files_ gave, unchanged, so it has meaning only for that
  // same object; read, seek, close and the others hand it back there.
  ErrorOr<int> openInput(std::string_view name) override { return files_.openInput(name); }
  ErrorOr<int> openExclusive(std::string_view name) override { return files_.openExclusive(name); }
  ErrorOr<std::size_t> read(int handle, char* buffer, std::size_t size) override {
    return files_.read(handle, buffer, size);
  }
  ErrorOr<void> write(int handle, std::string_view bytes) override { return files_.write(handle, bytes); }
  ErrorOr<void> seek(int handle, std::int64_t position) override { return files_.seek(handle, position); }
  ErrorOr<std::int64_t> size(int handle) override { return files_.size(handle); }
  ErrorOr<FileTail> tail(int handle, char* buffer, std::size_t size) override {
    return files_.tail(handle, buffer, size);
  }
  ErrorOr<void> truncate(int handle, std::int64_t length) override { return files_.truncate(handle, length); }
  ErrorOr<void> sync(int handle) override { return files_.sync(handle); }
  ErrorOr<void> publish(int handle) override { return files_.publish(handle); }
  ErrorOr<void> close(int handle) override { return files_.close(handle); }
  // Ownership of the replacement goes straight to the caller; nothing of it is kept here.
  ErrorOr<std::unique_ptr<Replacement>> openReplacement(std::string_view name) override {
    return files_.openReplacement(name);
  }

 private:
  // As references these cannot be pointed at another role after construction.
  Console& console_;
  Clock& clock_;
  Cells& cells_;
  Files& files_;
};

}  // namespace veldra
