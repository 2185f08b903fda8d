// The SVG file opened without following a link at its name, judged, cut to
// nothing, and written whole.
#include "ctl/svg_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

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

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool installationName(const std::string& entry) {
  const std::string name = asciiUpper(entry);
  return name == "TAVRIKON.DAT" || name == "PCBOARD.DAT" || name.starts_with(kEventLogName);
}

// The guarded file that `st` is, or nothing.
std::optional<std::string> guardedAs(const struct stat& st, const Guarded& guarded) {
  struct stat g;
  for (const std::string& file : guarded.files)
    if (::stat(file.c_str(), &g) == 0 && sameFile(st, g)) return file;
  for (const std::string& dir : guarded.directories) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    std::optional<std::string> found;
    while (const dirent* e = ::readdir(d)) {
      if (!installationName(e->d_name) || ::fstatat(::dirfd(d), e->d_name, &g, 0) != 0 || !sameFile(st, g)) continue;
      found = (dir.ends_with('/') ? dir : dir + "/") + e->d_name;
      break;
    }
    ::closedir(d);
    if (found) return found;
  }
  return std::nullopt;
}

// Why a file that is there may not be written, or empty.
std::string refusal(const std::string& path, const struct stat& st, const Guarded& guarded) {
  if (!S_ISREG(st.st_mode)) return path + ": not written, it is not a regular file (- writes to standard output)";
  if (const auto g = guardedAs(st, guarded)) return path + ": not written, it is " + *g + " under another name";
  if (st.st_nlink > 1) return path + ": not written, it has other names, and may be a file of the installation";
  return {};
}

}  // namespace

std::string SvgFile::open(const std::string& path, const Guarded& guarded) {
  path_ = path;
  if (installationName(baseName(path))) return path + ": not written, it is a file of the installation";
  // Looked at before the open, so that no device or FIFO is opened at all;
  // and once open, the file itself is judged (it may have been swapped
  // meanwhile), and only then cut to nothing.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0)
    if (std::string why = refusal(path, st, guarded); !why.empty()) return why;
  do fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0 && errno == ENXIO) return path + ": not written, it is not a regular file (- writes to standard output)";
  if (fd_ < 0) return failed(path, errno);
  if (::fstat(fd_, &st) != 0) return failed(path, errno);
  if (std::string why = refusal(path, st, guarded); !why.empty()) return why;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0 || ::ftruncate(fd_, 0) != 0) return failed(path, errno);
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
