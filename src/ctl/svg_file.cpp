// The SVG file opened without following a link at its name, truncated, and
// written whole.
#include "ctl/svg_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "night/run_state.h"
#include "text/ascii.h"

namespace veldra::ctl {

namespace {

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string failed(const std::string& path, int errnum) { return path + ": " + std::strerror(errnum); }

}  // namespace

SvgFile::~SvgFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SvgFile::open(const std::string& path) {
  path_ = path;
  const std::string name = asciiUpper(baseName(path));
  if (name == kEventLogName || name == "TAVRIKON.DAT" || name == "PCBOARD.DAT")
    return path + ": not written, it is a file of the installation";
  do fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return failed(path, errno);
  return {};
}

std::string SvgFile::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(path_, errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string SvgFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed(path_, errno);
  return {};
}

}  // namespace veldra::ctl
