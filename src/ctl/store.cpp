#include "ctl/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctl/svg.h"
#include "linux/posix.h"
#include "linux/shared_filesystem.h"

namespace veldra::ctl {

namespace {

using posix::retried;

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string cellsStorePath() {
  const char* file = std::getenv("VELDRA_CELLS");
  return file && *file ? file : "/dev/shm/veldra-cells";
}

CellsView readCellsStore(const std::string& path) {
  CellsView v;
  v.store = path;
  const int fd = retried([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    v.missing = errno == ENOENT;
    v.problem = v.missing ? "missing (no node has used the cells since the machine started)"
                          : std::string("cannot be read: ") + std::strerror(errno);
    return v;
  }
  struct stat st {};
  unsigned char bytes[2] = {0, 0};
  if (fstat(fd, &st) != 0) {
    v.problem = std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    v.problem = "is not a regular file";
  } else {
    // On a share this client's cache may hold an old pair: read the server's.
    const ssize_t n = posix::onNetworkFilesystem(fd) ? posix::readFresh(fd, bytes, 2, 0, true)
                                                     : retried([&] { return ::pread(fd, bytes, 2, 0); });
    if (n < 0)
      v.problem = std::string("cannot be read: ") + std::strerror(errno);
    else if (n < 2)
      v.problem = "short: " + std::to_string(n) + " of its 2 bytes";
    else {
      v.flag = bytes[0];
      v.count = bytes[1];
    }
  }
  ::close(fd);
  return v;
}

SvgFile::~SvgFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SvgFile::open(const std::string& path) {
  path_ = path;
  const std::string name = upperCased(baseName(path));
  if (name == "TAVRIKON.LOG" || name == "TAVRIKON.DAT" || name == "PCBOARD.DAT")
    return path + ": not written, it is a file of the installation";
  fd_ = retried([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666); });
  if (fd_ < 0) return path + ": " + std::strerror(errno);
  return {};
}

std::string SvgFile::write(std::string_view text) {
  if (const int e = posix::writeAll(fd_, text); e != 0) return path_ + ": " + std::strerror(e);
  return {};
}

std::string SvgFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return path_ + ": " + std::strerror(errno);
  return {};
}

}  // namespace veldra::ctl
