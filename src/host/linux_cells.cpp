// The coordination cells of the Linux host.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/linux_host.h"
#include "host/posix.h"

namespace veldra {

using posix::retried;

// --- Coordination cells ----------------------------------------------------

CellsOpened LinuxHost::openCells() {
  const char* path = std::getenv("VELDRA_CELLS");
  const bool ownFile = path != nullptr && *path != '\0';
  const std::string store = ownFile ? path : "/dev/shm/veldra-cells";
  if (cells_ != nullptr) return {store, {}};

  const int fd = ownFile ? retried([&] { return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666); })
                         : retried([] { return ::shm_open("/veldra-cells", O_RDWR | O_CREAT, 0666); });
  auto failed = [&](int err) {
    if (fd >= 0) ::close(fd);
    return CellsOpened{store, std::strerror(err)};
  };
  if (fd < 0) return failed(errno);
  struct stat st;
  if (::fstat(fd, &st) < 0) return failed(errno);
  if (st.st_size < 2 && retried([&] { return ::ftruncate(fd, 2); }) < 0) return failed(errno);
  void* map = ::mmap(nullptr, 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return failed(errno);
  ::close(fd);
  cells_ = static_cast<unsigned char*>(map);
  return {store, {}};
}

std::uint8_t LinuxHost::loadCell(int index) {
  if (cells_ == nullptr || index < 0 || index > 1) return 0;
  return std::atomic_ref<unsigned char>(cells_[index]).load();
}

void LinuxHost::storeCell(int index, std::uint8_t value) {
  if (cells_ == nullptr || index < 0 || index > 1) return;
  std::atomic_ref<unsigned char>(cells_[index]).store(value);
}

void LinuxHost::closeCells() {
  if (cells_ != nullptr) ::munmap(cells_, 2);
  cells_ = nullptr;
}

}  // namespace veldra
