// The output file opened without following a link at its name, judged,
// cut to nothing, and written whole.
#include "linux/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "linux/paths.h"

namespace veldra {

namespace {

OutputRefusal refused(OutputRefusal::Why why, const std::string& path, std::string guardedAs = "") {
  return OutputRefusal{why, path, std::move(guardedAs), 0};
}

OutputRefusal failed(const std::string& path, int errnum) {
  return OutputRefusal{OutputRefusal::Why::Failed, path, "", errnum};
}

// The guarded file that `st` is, or nothing.
std::optional<std::string> guardedAs(const struct stat& st, const GuardedFiles& guarded) {
  struct stat g;
  for (const std::string& file : guarded.files)
    if (::stat(file.c_str(), &g) == 0 && posix::sameFile(st, g)) return file;
  for (const std::string& dir : guarded.directories) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    std::optional<std::string> found;
    while (const dirent* e = ::readdir(d)) {
      if (!guarded.guardedName(e->d_name) || ::fstatat(::dirfd(d), e->d_name, &g, 0) != 0 || !posix::sameFile(st, g))
        continue;
      found = host_path::joined(dir, e->d_name);
      break;
    }
    ::closedir(d);
    if (found) return found;
  }
  return std::nullopt;
}

// Why a file that is there may not be written, or nothing.
std::optional<OutputRefusal> refusal(const std::string& path, const struct stat& st, const GuardedFiles& guarded) {
  using Why = OutputRefusal::Why;
  if (!S_ISREG(st.st_mode)) return refused(Why::NotRegular, path);
  if (const auto g = guardedAs(st, guarded)) return refused(Why::Guarded, path, *g);
  if (st.st_nlink > 1) return refused(Why::OtherNames, path);
  return std::nullopt;
}

}  // namespace

ErrorOr<OutputFile, OutputRefusal> OutputFile::open(const std::string& path, const GuardedFiles& guarded) {
  // Looked at before the open, so that no device or FIFO is opened at all;
  // and once open, the file itself is judged (it may have been swapped
  // meanwhile), and only then cut to nothing.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0)
    if (std::optional<OutputRefusal> why = refusal(path, st, guarded)) return std::move(*why);
  posix::Descriptor fd(posix::retried(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666); }));
  if (!fd.ok() && errno == ENXIO) return refused(OutputRefusal::Why::NotRegular, path);
  if (!fd.ok()) return failed(path, errno);
  if (::fstat(fd.get(), &st) != 0) return failed(path, errno);
  if (std::optional<OutputRefusal> why = refusal(path, st, guarded)) return std::move(*why);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0 || ::ftruncate(fd.get(), 0) != 0)
    return failed(path, errno);
  return OutputFile(path, std::move(fd));
}

ErrorOr<void, OutputRefusal> OutputFile::write(std::string_view text) {
  if (const int err = posix::writeAll(fd_.get(), text); err != 0) return failed(path_, err);
  return {};
}

ErrorOr<void, OutputRefusal> OutputFile::close() {
  if (::close(fd_.release()) != 0) return failed(path_, errno);
  return {};
}

}  // namespace veldra
