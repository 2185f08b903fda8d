#pragma once
// The coordination cells on Linux. The store is the file named by
// VELDRA_CELLS when that is set and not empty, else the shared-memory
// object /veldra-cells. It is opened with the links followed by the rule
// and must be a regular file; in a world-writable sticky directory only a
// store of this user or root is used. On a network filesystem (told by
// statfs) reads bypass the client's cache and stores are synced.
#include <sys/stat.h>

#include <optional>
#include <string>

#include "host/host.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"

namespace veldra {

class LinuxCells final : public Cells {
 public:
  ErrorOr<void> openCells() override;
  ErrorOr<std::uint8_t> loadCell(int index) override;
  ErrorOr<CellBytes> loadCells() override;
  ErrorOr<void> storeCell(int index, std::uint8_t value) override;
  ErrorOr<CellsReading> peekCells() override;

 private:
  // Opens the store `name` leads to and makes it the cells' store; with
  // `create`, a missing one is made.
  ErrorOr<void> openStore(const std::string& name, bool create);

  struct Store {
    posix::Descriptor fd;
    struct stat opened {};  // what the store's name led to when it was opened
    std::optional<posix::FreshReads> fresh;  // on a network filesystem: its reads past the cache
  };
  Store store_;
};

}  // namespace veldra
