// The walk of a host path by the link rule, one component at a time, and
// the open at its end.
#include "linux/followed_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <vector>

#include "linux/paths.h"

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

Descriptor openDirectory(int at, const char* name) {
  return Descriptor(retried([&] { return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

// An entry of a sticky world-writable directory that is not taken.
bool foreign(const struct stat& dir, const std::string& name, const struct stat& entry) {
  return stickyWorldWritable(dir) && name != "." && name != ".." && !trustedOwner(entry.st_uid);
}

// One walk of a path: what is left of it, where it stands, and the links
// whose rule is still to be judged.
class Walk {
 public:
  PathEnd from(const std::string& path) {
    if (path.empty()) return fail(ENOENT);
    at_ = path.front() == '/' ? "/" : ".";
    if (int err = enter(openDirectory(AT_FDCWD, at_.c_str()))) return fail(err);
    parts_ = prependComponents(todo_, path);
    while (!todo_.empty()) {
      const Step step = std::move(todo_.front());
      todo_.pop_front();
      if (step.linkEnd) {
        if (!linkEndJudged(step.linkOwner)) return refused();
        continue;
      }
      const bool last = --parts_ == 0;
      if (step.part == "." && !last) continue;
      if (std::optional<PathEnd> done = take(step.part, last)) return std::move(*done);
    }
    // Only "/" (or what ends in a link's end there): the directory itself.
    end_.name = ".";
    end_.path = at_;
    end_.exists = ::fstatat(end_.dir.get(), ".", &end_.entry, 0) == 0;
    return finish();
  }

 private:
  // A walk that fails inside the text of an untrusted link fails the
  // link's rule, as a link to nothing does.
  PathEnd fail(int err) {
    if (openLinks_ > 0 || !lastOwners_.empty()) return refused();
    end_.error = err;
    return std::move(end_);
  }
  PathEnd refused() {
    end_.refusal = Refusal::LinkOwner;
    end_.error = EACCES;
    return std::move(end_);
  }
  // The last entry reached: each untrusted link whose text ends here
  // points to it, and it must be its owner's.
  PathEnd finish() {
    for (const Step& left : todo_)
      if (left.linkEnd) lastOwners_.push_back(left.linkOwner);
    for (uid_t owner : lastOwners_)
      if (!end_.exists || end_.entry.st_uid != owner) return refused();
    return std::move(end_);
  }

  // The way to an entry of end_.dir; below the current directory it is
  // written without a leading "./".
  std::string below(const std::string& part) const { return at_ == "." ? part : host_path::joined(at_, part); }

  // Goes on from `dir`; 0, or the errno of its open.
  int enter(Descriptor dir) {
    if (!dir.ok()) return errno;
    end_.dir = std::move(dir);
    return ::fstat(end_.dir.get(), &dirStat_) < 0 ? errno : 0;
  }

  // The end of an untrusted link's text: at a directory on the way, the
  // directory the walk goes on from is what the link points to.
  bool linkEndJudged(uid_t owner) {
    --openLinks_;
    if (parts_ == 0) {
      lastOwners_.push_back(owner);
      return true;
    }
    return dirStat_.st_uid == owner;
  }

  // One component, opened itself; a result when the walk ends there.
  std::optional<PathEnd> take(const std::string& part, bool last) {
    Descriptor entry(retried([&] { return ::openat(end_.dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;
    if (!entry.ok() && (errno != ENOENT || !last)) return fail(errno);
    if (entry.ok() && ::fstat(entry.get(), &st) < 0) return fail(errno);
    const bool notTaken = entry.ok() && foreign(dirStat_, part, st);
    if (notTaken && !last) return fail(ENOENT);
    if (!entry.ok() || notTaken || (last && !S_ISLNK(st.st_mode))) {
      end_.name = part;
      end_.path = below(part);
      end_.foreign = notTaken;
      end_.exists = entry.ok() && !notTaken;
      if (entry.ok()) end_.entry = st;
      if (end_.exists) end_.entryPath = std::move(entry);
      return finish();
    }
    if (S_ISLNK(st.st_mode)) {
      if (int err = follow(entry, st, last)) return fail(err);
      return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    dirStat_ = st;
    end_.dir = std::move(entry);
    at_ = part == ".." && at_.front() == '/' ? host_path::parent(at_) : below(part);
    return std::nullopt;
  }

  // A link: its text, read through its own descriptor, is walked in its
  // place; an untrusted one's end is marked for judging. 0, or an errno.
  int follow(const Descriptor& link, const struct stat& st, bool last) {
    if (++links_ > kMostLinks) return ELOOP;
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(link.get(), "", target, sizeof target);
    if (n < 0) return errno;
    if (n == 0 || n == static_cast<ssize_t>(sizeof target)) return ENOENT;
    const std::string_view to(target, static_cast<std::size_t>(n));
    if (last) end_.throughLink = true;
    if (!trustedOwner(st.st_uid)) {
      todo_.push_front({{}, true, st.st_uid});
      ++openLinks_;
    }
    if (to.front() == '/') {
      if (int err = enter(openDirectory(AT_FDCWD, "/"))) return err;
      at_ = "/";
    }
    const std::size_t added = prependComponents(todo_, to);
    if (added == 0 && parts_ == 0) {
      todo_.push_front({"."});  // a link to "/" at the end
      ++parts_;
    }
    parts_ += added;
    return 0;
  }

  PathEnd end_;
  std::deque<Step> todo_;
  std::size_t parts_ = 0;           // components left in todo_
  std::vector<uid_t> lastOwners_;   // untrusted links whose text ends at the last entry
  int openLinks_ = 0;               // untrusted links whose text is being walked
  int links_ = 0;
  struct stat dirStat_ {};          // of end_.dir
  std::string at_;                  // the text of the way to end_.dir
};

}  // namespace

PathEnd walk(const std::string& path) { return Walk().from(path); }

namespace {

// The very entry the walk judged, opened again through its own descriptor:
// a regular file the walk saw there stays one, and needs no O_NONBLOCK
// (`waitless`). Without /proc, by its name (and checked by the caller),
// where anything may have been put meanwhile. `opened` says the flags of
// the open that gave the descriptor.
int openJudged(const PathEnd& end, int openFlags, int waitless, int& opened) {
  int fd = -1;
  if (end.entryPath.ok()) {
    const std::string self = "/proc/self/fd/" + std::to_string(end.entryPath.get());
    opened = (S_ISREG(end.entry.st_mode) ? openFlags & ~waitless : openFlags) & ~O_NOFOLLOW;
    fd = retried([&] { return ::open(self.c_str(), opened); });
  }
  if (fd < 0 && (!end.entryPath.ok() || errno == ENOENT)) {
    opened = openFlags;
    fd = retried([&] { return ::openat(end.dir.get(), end.name.c_str(), opened); });
  }
  return fd;
}

}  // namespace

Followed openFollowed(const std::string& path, int flags, mode_t mode) {
  const bool creating = (flags & O_CREAT) != 0;
  const bool blocking = (flags & O_NONBLOCK) == 0;
  const int openFlags = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // O_NONBLOCK, where the open itself cannot meet what would wait.
  const int waitless = blocking ? O_NONBLOCK : 0;
  int opened = 0;  // the flags of the open that gave f.fd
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
      // Made here (O_EXCL): a new regular file, which no open waits on.
      opened = openFlags & ~waitless;
      f.fd.reset(retried([&] { return ::openat(f.end.dir.get(), f.end.name.c_str(), opened | O_CREAT | O_EXCL, mode); }));
      if (!f.fd.ok() && errno == EEXIST) continue;
      if (!f.fd.ok()) {
        f.error = errno;
        return f;
      }
      f.created = true;
    } else {
      if (!S_ISREG(f.end.entry.st_mode) && !S_ISDIR(f.end.entry.st_mode)) return refuse(Refusal::Special);
      f.fd.reset(openJudged(f.end, openFlags, waitless, opened));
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
    const bool judged = sameFile(f.st, f.end.entry);
    if (!f.created && !judged) {
      f.fd.reset();
      continue;
    }
    // F_SETFL takes the status flags alone; those of the open are known.
    if (blocking && (opened & O_NONBLOCK) != 0) {
      if (::fcntl(f.fd.get(), F_SETFL, opened & ~O_NONBLOCK) < 0) {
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
