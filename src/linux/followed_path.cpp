#include "linux/followed_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include "linux/posix.h"

namespace veldra::posix {

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit

// Components of a path; empty ones (doubled slashes) dropped.
void prependComponents(std::deque<std::string>& todo, std::string_view path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The text of an absolute directory's parent.
std::string parentText(const std::string& dir) {
  const std::size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

int openDirectory(int at, const char* name) {
  return retried([&] { return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

// The rule for one link, found at `name` in `dir` with lstat `link`.
bool mayFollow(int dir, const std::string& name, const struct stat& link) {
  if (link.st_uid == ::geteuid() || link.st_uid == 0) return true;
  struct stat to;
  return ::fstatat(dir, name.c_str(), &to, 0) == 0 && to.st_uid == link.st_uid;
}

}  // namespace

PathEnd::PathEnd(PathEnd&& o) noexcept { *this = std::move(o); }

PathEnd& PathEnd::operator=(PathEnd&& o) noexcept {
  if (this != &o) {
    if (dir >= 0) ::close(dir);
    error = o.error;
    refusal = o.refusal;
    dir = o.dir;
    name = std::move(o.name);
    path = std::move(o.path);
    exists = o.exists;
    throughLink = o.throughLink;
    entry = o.entry;
    o.dir = -1;
  }
  return *this;
}

PathEnd::~PathEnd() {
  if (dir >= 0) ::close(dir);
}

PathEnd walk(const std::string& path) {
  PathEnd end;
  auto fail = [&](int err) {
    end.error = err;
    return std::move(end);
  };
  if (path.empty()) return fail(ENOENT);
  const bool absolute = path.front() == '/';
  std::string at = absolute ? "/" : ".";
  end.dir = openDirectory(AT_FDCWD, at.c_str());
  if (end.dir < 0) return fail(errno);

  std::deque<std::string> todo;
  prependComponents(todo, path);
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    if (part == "." && !last) continue;

    struct stat st;
    if (::fstatat(end.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
      if (errno != ENOENT || !last) return fail(errno);
      end.name = part;
      end.path = joined(at, part);
      return end;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return fail(ELOOP);
      if (!mayFollow(end.dir, part, st)) {
        end.refusal = Refusal::LinkOwner;
        end.path = joined(at, part);
        return fail(EACCES);
      }
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(end.dir, part.c_str(), target, sizeof target);
      if (n < 0) return fail(errno);
      if (n == 0 || n == static_cast<ssize_t>(sizeof target)) return fail(ENOENT);
      const std::string_view to(target, static_cast<std::size_t>(n));
      if (last) end.throughLink = true;
      if (to.front() == '/') {
        const int root = openDirectory(AT_FDCWD, "/");
        if (root < 0) return fail(errno);
        ::close(end.dir);
        end.dir = root;
        at = "/";
      }
      prependComponents(todo, to);
      if (todo.empty()) todo.emplace_back(".");  // a link to "/"
      continue;
    }
    if (last) {
      end.name = part;
      end.path = joined(at, part);
      end.exists = true;
      end.entry = st;
      return end;
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    const int next = openDirectory(end.dir, part.c_str());
    if (next < 0) return fail(errno);
    ::close(end.dir);
    end.dir = next;
    at = part == ".." && at.front() == '/' ? parentText(at) : joined(at, part);
  }
  // Only "/": the root itself.
  end.name = ".";
  end.path = at;
  end.exists = ::fstatat(end.dir, ".", &end.entry, 0) == 0;
  return end;
}

Followed openFollowed(const std::string& path, int flags, mode_t mode) {
  const bool creating = (flags & O_CREAT) != 0;
  const int openFlags = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC;
  Followed f;
  // An entry that changes between the walk and the open is walked to again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    f.end = walk(path);
    if (!f.end.ok()) {
      f.error = f.end.error;
      f.refusal = f.end.refusal;
      return f;
    }
    if (!f.end.exists) {
      f.directoryFound = true;
      if (!creating) {
        f.error = ENOENT;
        return f;
      }
      if (f.end.throughLink) {
        f.refusal = Refusal::DanglingLink;
        f.error = EACCES;
        return f;
      }
      f.fd = retried([&] { return ::openat(f.end.dir, f.end.name.c_str(), openFlags | O_CREAT | O_EXCL, mode); });
      if (f.fd < 0 && errno == EEXIST) continue;
      if (f.fd < 0) {
        f.error = errno;
        return f;
      }
      f.created = true;
    } else {
      f.fd = retried([&] { return ::openat(f.end.dir, f.end.name.c_str(), openFlags); });
      if (f.fd < 0 && (errno == ELOOP || errno == ENOENT)) continue;
      if (f.fd < 0) {
        f.error = errno;
        return f;
      }
    }
    if (::fstat(f.fd, &f.st) < 0) {
      f.error = errno;
      ::close(f.fd);
      f.fd = -1;
      return f;
    }
    if (f.created || (f.st.st_dev == f.end.entry.st_dev && f.st.st_ino == f.end.entry.st_ino)) return f;
    ::close(f.fd);
    f.fd = -1;
  }
  f.error = ELOOP;
  return f;
}

}  // namespace veldra::posix
