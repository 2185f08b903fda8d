// Preloaded into a node: its first write into a cells store shorter than
// its two bytes (the file VELDRA_CELLS names), or its first change of that
// store's length, waits until the file named by SLOW_FILL_RELEASE exists,
// having made the file SLOW_FILL_PAUSED. The node is so held between its
// look at the store's size and its making the store two bytes long, as a
// node descheduled there would be. With SLOW_FILL_NO_FALLOCATE set its
// fallocate fails with EOPNOTSUPP, as on a filesystem that cannot allocate.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
using Ftruncate = int (*)(int, off_t);

bool held = false;

void waitIfTheStoreIsShort(int fd) {
  const char* store = std::getenv("VELDRA_CELLS");
  const char* paused = std::getenv("SLOW_FILL_PAUSED");
  const char* release = std::getenv("SLOW_FILL_RELEASE");
  if (held || !store || !paused || !release) return;
  struct stat open {}, named {};
  if (::fstat(fd, &open) != 0 || ::stat(store, &named) != 0) return;
  if (open.st_dev != named.st_dev || open.st_ino != named.st_ino || open.st_size >= 2) return;
  held = true;
  const int err = errno;
  ::close(::open(paused, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const timespec tick{0, 10'000'000};
  for (int i = 0; i < 6000 && ::access(release, F_OK) != 0; ++i) ::nanosleep(&tick, nullptr);
  errno = err;
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t size, off_t at) {
  static const auto real = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, "pwrite"));
  waitIfTheStoreIsShort(fd);
  return real(fd, buffer, size, at);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t at) {
  static const auto real = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, "pwrite64"));
  waitIfTheStoreIsShort(fd);
  return real(fd, buffer, size, at);
}

extern "C" int ftruncate(int fd, off_t length) {
  static const auto real = reinterpret_cast<Ftruncate>(::dlsym(RTLD_NEXT, "ftruncate"));
  waitIfTheStoreIsShort(fd);
  return real(fd, length);
}

extern "C" int ftruncate64(int fd, off_t length) {
  static const auto real = reinterpret_cast<Ftruncate>(::dlsym(RTLD_NEXT, "ftruncate64"));
  waitIfTheStoreIsShort(fd);
  return real(fd, length);
}

using Fallocate = int (*)(int, int, off_t, off_t);

// fallocate as the filesystem underneath answers it, or as one that cannot allocate.
static int allocated(Fallocate real, int fd, int mode, off_t at, off_t length) {
  if (std::getenv("SLOW_FILL_NO_FALLOCATE") == nullptr) return real(fd, mode, at, length);
  errno = EOPNOTSUPP;
  return -1;
}

extern "C" int fallocate(int fd, int mode, off_t at, off_t length) {
  static const auto real = reinterpret_cast<Fallocate>(::dlsym(RTLD_NEXT, "fallocate"));
  return allocated(real, fd, mode, at, length);
}

extern "C" int fallocate64(int fd, int mode, off_t at, off_t length) {
  static const auto real = reinterpret_cast<Fallocate>(::dlsym(RTLD_NEXT, "fallocate64"));
  return allocated(real, fd, mode, at, length);
}
