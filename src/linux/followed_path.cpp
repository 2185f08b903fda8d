// The walk of a host path by the link rule, one component at a time, and
// the open at its end.
#include "linux/followed_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

namespace veldra::posix {

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit

// What is left to walk: components of the path, and the ends of the texts
// of links that are not trusted by their owner alone. At such an end the
// walk stands on what the link points to, whose owner must be the link's.
struct Step {
  std::string part;
  bool linkEnd = false;
  uid_t linkOwner = 0;
};

// Components of a path put in front of what is left; empty ones (doubled
// slashes) dropped. Returns how many.
std::size_t prependComponents(std::deque<Step>& todo, std::string_view path) {
  std::vector<Step> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.push_back({std::string(path.substr(at, end - at))});
    at = end + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
  return parts.size();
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

Descriptor openDirectory(int at, const char* name) {
  return Descriptor(retried([&] { return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

bool trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// An entry of a sticky world-writable directory that is not taken.
bool foreign(const struct stat& dir, const std::string& name, const struct stat& entry) {
  const bool sticky = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  return sticky && name != "." && name != ".." && !trusted(entry.st_uid);
}

}  // namespace

PathEnd walk(const std::string& path) {
  PathEnd end;
  // Owners of untrusted links whose text ends at the last entry, and how
  // many such texts are still being walked: a walk that fails inside one
  // fails the link's rule, as a link to nothing does.
  std::vector<uid_t> lastOwners;
  int openLinks = 0;
  auto fail = [&](int err) {
    if (openLinks > 0 || !lastOwners.empty()) {
      end.refusal = Refusal::LinkOwner;
      err = EACCES;
    }
    end.error = err;
    return std::move(end);
  };
  std::deque<Step> todo;
  auto finish = [&]() {
    // Links whose text ends here point to the last entry.
    for (const Step& left : todo)
      if (left.linkEnd) lastOwners.push_back(left.linkOwner);
    for (uid_t owner : lastOwners)
      if (!end.exists || end.entry.st_uid != owner) {
        end.refusal = Refusal::LinkOwner;
        end.error = EACCES;
      }
    return std::move(end);
  };
  if (path.empty()) return fail(ENOENT);
  std::string at = path.front() == '/' ? "/" : ".";
  end.dir = openDirectory(AT_FDCWD, at.c_str());
  struct stat dirStat;
  if (!end.dir.ok() || ::fstat(end.dir.get(), &dirStat) < 0) return fail(errno);

  std::size_t parts = prependComponents(todo, path);
  int links = 0;
  while (!todo.empty()) {
    const Step step = std::move(todo.front());
    todo.pop_front();
    if (step.linkEnd) {
      --openLinks;
      if (parts == 0) {
        lastOwners.push_back(step.linkOwner);
        continue;
      }
      // A directory on the way: judged on the descriptor the walk goes on from.
      if (dirStat.st_uid != step.linkOwner) {
        end.refusal = Refusal::LinkOwner;
        return fail(EACCES);
      }
      continue;
    }
    --parts;
    const bool last = parts == 0;
    const std::string& part = step.part;
    if (part == "." && !last) continue;

    Descriptor entry(retried([&] { return ::openat(end.dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;
    if (!entry.ok()) {
      if (errno != ENOENT || !last) return fail(errno);
      end.name = part;
      end.path = joined(at, part);
      return finish();
    }
    if (::fstat(entry.get(), &st) < 0) return fail(errno);
    if (foreign(dirStat, part, st)) {
      if (!last) return fail(ENOENT);
      end.name = part;
      end.path = joined(at, part);
      end.foreign = true;
      end.entry = st;
      return finish();
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return fail(ELOOP);
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
      if (n < 0) return fail(errno);
      if (n == 0 || n == static_cast<ssize_t>(sizeof target)) return fail(ENOENT);
      const std::string_view to(target, static_cast<std::size_t>(n));
      if (last) end.throughLink = true;
      if (!trusted(st.st_uid)) {
        todo.push_front({{}, true, st.st_uid});
        ++openLinks;
      }
      if (to.front() == '/') {
        end.dir = openDirectory(AT_FDCWD, "/");
        if (!end.dir.ok() || ::fstat(end.dir.get(), &dirStat) < 0) return fail(errno);
        at = "/";
      }
      const std::size_t added = prependComponents(todo, to);
      if (added == 0 && parts == 0) {
        todo.push_front({"."});  // a link to "/" at the end
        ++parts;
      }
      parts += added;
      continue;
    }
    if (last) {
      end.name = part;
      end.path = joined(at, part);
      end.exists = true;
      end.entry = st;
      end.entryPath = std::move(entry);
      return finish();
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    end.dir = std::move(entry);
    dirStat = st;
    at = part == ".." && at.front() == '/' ? parentText(at) : joined(at, part);
  }
  // Only "/" (or what ends in a link's end there): the directory itself.
  end.name = ".";
  end.path = at;
  end.exists = ::fstatat(end.dir.get(), ".", &end.entry, 0) == 0;
  return finish();
}

Followed openFollowed(const std::string& path, int flags, mode_t mode) {
  const bool creating = (flags & O_CREAT) != 0;
  const bool blocking = (flags & O_NONBLOCK) == 0;
  const int openFlags = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  Followed f;
  auto refuse = [&](Refusal why) {
    f.refusal = why;
    f.error = EACCES;
    return std::move(f);
  };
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
      if (f.end.throughLink) return refuse(Refusal::DanglingLink);
      if (f.end.foreign) return refuse(Refusal::Foreign);
      f.fd.reset(retried([&] {
        return ::openat(f.end.dir.get(), f.end.name.c_str(), openFlags | O_CREAT | O_EXCL, mode);
      }));
      if (!f.fd.ok() && errno == EEXIST) continue;
      if (!f.fd.ok()) {
        f.error = errno;
        return f;
      }
      f.created = true;
    } else {
      if (!S_ISREG(f.end.entry.st_mode) && !S_ISDIR(f.end.entry.st_mode)) return refuse(Refusal::Special);
      // The very entry the walk judged, opened again through its own
      // descriptor; without /proc, by its name (and checked below).
      if (f.end.entryPath.ok()) {
        const std::string self = "/proc/self/fd/" + std::to_string(f.end.entryPath.get());
        f.fd.reset(retried([&] { return ::open(self.c_str(), openFlags & ~O_NOFOLLOW); }));
      }
      if (!f.fd.ok() && (!f.end.entryPath.ok() || errno == ENOENT))
        f.fd.reset(retried([&] { return ::openat(f.end.dir.get(), f.end.name.c_str(), openFlags); }));
      // ENXIO: a FIFO without a reader put there since the walk.
      if (!f.fd.ok() && (errno == ELOOP || errno == ENOENT || errno == ENXIO)) continue;
      if (!f.fd.ok()) {
        f.error = errno;
        return f;
      }
    }
    if (::fstat(f.fd.get(), &f.st) < 0) {
      f.error = errno;
      f.fd.reset();
      return f;
    }
    const bool judged = f.st.st_dev == f.end.entry.st_dev && f.st.st_ino == f.end.entry.st_ino;
    if (!f.created && !judged) {
      f.fd.reset();
      continue;
    }
    if (blocking) {
      const int now = ::fcntl(f.fd.get(), F_GETFL);
      if (now < 0 || ::fcntl(f.fd.get(), F_SETFL, now & ~O_NONBLOCK) < 0) {
        f.error = errno;
        f.fd.reset();
        return f;
      }
    }
    return f;
  }
  f.error = ELOOP;
  return f;
}

}  // namespace veldra::posix
