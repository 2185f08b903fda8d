// The coordination cells of the Linux host.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/followed_path.h"
#include "host/linux_host.h"
#include "host/posix.h"

namespace veldra {

using posix::retried;

// --- Coordination cells ----------------------------------------------------

CellsOpened LinuxHost::openCells() {
  // A variable that is set but empty counts as unset, and the default store is used.
  const char* path = std::getenv("VELDRA_CELLS");
  const bool ownFile = path != nullptr && *path != '\0';
  const std::string store = ownFile ? path : "/dev/shm/veldra-cells";
  if (cells_ != nullptr) return {store, {}};

  // shm_open is an open of this file; here it keeps to the link rule too.
  posix::Followed f = posix::openFollowed(store, O_RDWR | O_CREAT, 0666);
  const int fd = f.fd;
  // The reason is built before the descriptor is closed, so the close cannot change the errno it
  // describes.
  auto failed = [&](std::string reason) {
    if (fd >= 0) ::close(fd);
    return CellsOpened{store, std::move(reason)};
  };
  if (f.refusal == posix::Refusal::LinkOwner)
    return failed("a symbolic link on the way belongs to another user, and neither to root nor to the owner "
                  "of what it points to; it is not followed");
  if (f.refusal == posix::Refusal::DanglingLink) return failed("a symbolic link to nothing; no store is made through it");
  if (fd < 0) return failed(std::strerror(f.error));
  if (!S_ISREG(f.st.st_mode)) return failed("not a regular file");
  // A new file is empty and grows to two zero bytes, so both cells start at 0; touching a mapped
  // page wholly past the file's end would raise SIGBUS. A longer file keeps its length.
  if (f.st.st_size < 2 && retried([&] { return ::ftruncate(fd, 2); }) < 0) return failed(std::strerror(errno));
  // Shared, so that a store by one process is seen by the others; the mapping outlives the
  // descriptor closed below.
  void* map = ::mmap(nullptr, 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return failed(std::strerror(errno));
  ::close(fd);
  cells_ = static_cast<unsigned char*>(map);
  return {store, {}};
}

std::uint8_t LinuxHost::loadCell(int index) {
  // An unopened store or a bad index reads as 0, just like a cell that holds 0.
  if (cells_ == nullptr || index < 0 || index > 1) return 0;
  return std::atomic_ref<unsigned char>(cells_[index]).load();
}

void LinuxHost::storeCell(int index, std::uint8_t value) {
  if (cells_ == nullptr || index < 0 || index > 1) return;
  // Atomic for this one byte only: a loadCell followed by a storeCell is not one step.
  std::atomic_ref<unsigned char>(cells_[index]).store(value);
}

// May be called twice; the cleared pointer also lets openCells map the store anew.
void LinuxHost::closeCells() {
  if (cells_ != nullptr) ::munmap(cells_, 2);
  cells_ = nullptr;
}

}  // namespace veldra
