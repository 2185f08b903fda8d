#pragma once
// Files that read as what they hold: a file that begins as gzip's do is
// inflated as it is read, so a reader takes TAVRIKON.LOG.2.gz as the log
// it compressed; one compressed another way (xz, bzip2, zstd) is refused
// at its open, named; any other is read as it is. For a reader: the
// writing calls go to the files underneath untouched. A compressed file
// has no positions of its own: a seek back reads it again from its start,
// and its size is known by reading it through once.
#include <map>
#include <memory>
#include <vector>

#include "host/host.h"

namespace veldra {

class InflatingFiles final : public Files {
 public:
  explicit InflatingFiles(Files& files);
  ~InflatingFiles() override;
  InflatingFiles(const InflatingFiles&) = delete;
  InflatingFiles& operator=(const InflatingFiles&) = delete;

  Entry probe(std::string_view name) override { return files_.probe(name); }
  char separator() override { return files_.separator(); }
  ErrorOr<int> openInput(std::string_view name) override;
  ErrorOr<int> openExclusive(std::string_view name) override { return files_.openExclusive(name); }
  ErrorOr<std::size_t> read(int handle, char* buffer, std::size_t size) override;
  ErrorOr<void> write(int handle, std::string_view bytes) override { return files_.write(handle, bytes); }
  ErrorOr<void> seek(int handle, std::int64_t position) override;
  ErrorOr<std::int64_t> size(int handle) override;
  ErrorOr<void> truncate(int handle, std::int64_t length) override { return files_.truncate(handle, length); }
  ErrorOr<void> sync(int handle) override { return files_.sync(handle); }
  ErrorOr<void> publish(int handle) override { return files_.publish(handle); }
  ErrorOr<void> close(int handle) override;
  ErrorOr<std::unique_ptr<Replacement>> openReplacement(std::string_view name) override {
    return files_.openReplacement(name);
  }

 private:
  class Inflated;
  Files& files_;
  std::map<int, std::unique_ptr<Inflated>> inflated_;  // by the handle underneath
};

}  // namespace veldra
