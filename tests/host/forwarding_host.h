#pragma once
// A host that passes every call on to another host. A host that changes
// one or two calls of another (short reads, a timer around the lock)
// derives from it and overrides only those.
#include "host/host.h"

namespace veldra::testing {

class ForwardingHost : public Host {
 public:
  explicit ForwardingHost(Host& inner) : inner_(inner) {}

  void writeOut(std::string_view text) override { inner_.writeOut(text); }
  void writeScreen(std::string_view control) override { inner_.writeScreen(control); }
  std::string readKeyBytes(std::size_t max) override { return inner_.readKeyBytes(max); }
  int ctrlHeld() override { return inner_.ctrlHeld(); }
  ClockReading now() override { return inner_.now(); }
  void sleepMs(unsigned milliseconds) override { inner_.sleepMs(milliseconds); }
  ErrorOr<void> openCells() override { return inner_.openCells(); }
  ErrorOr<std::uint8_t> loadCell(int index) override { return inner_.loadCell(index); }
  ErrorOr<CellsReading> peekCells() override { return inner_.peekCells(); }
  ErrorOr<void> storeCell(int index, std::uint8_t value) override { return inner_.storeCell(index, value); }
  Entry probe(std::string_view name) override { return inner_.probe(name); }
  ErrorOr<int> openInput(std::string_view name) override { return inner_.openInput(name); }
  ErrorOr<int> openExclusive(std::string_view name) override { return inner_.openExclusive(name); }
  ErrorOr<std::size_t> read(int handle, char* buffer, std::size_t size) override { return inner_.read(handle, buffer, size); }
  ErrorOr<void> write(int handle, std::string_view bytes) override { return inner_.write(handle, bytes); }
  ErrorOr<void> seek(int handle, std::int64_t position) override { return inner_.seek(handle, position); }
  ErrorOr<std::int64_t> size(int handle) override { return inner_.size(handle); }
  ErrorOr<void> truncate(int handle, std::int64_t length) override { return inner_.truncate(handle, length); }
  ErrorOr<void> sync(int handle) override { return inner_.sync(handle); }
  ErrorOr<void> publish(int handle) override { return inner_.publish(handle); }
  ErrorOr<void> close(int handle) override { return inner_.close(handle); }
  ErrorOr<std::unique_ptr<Replacement>> openReplacement(std::string_view name) override {
    return inner_.openReplacement(name);
  }

 private:
  Host& inner_;
};

}  // namespace veldra::testing
