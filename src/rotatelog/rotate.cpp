// Rotating the log through the directory's descriptor.
#include "rotatelog/rotate.h"

#include <cerrno>

#include "linux/end_signals.h"
#include "linux/gzip_file.h"
#include "linux/opened_directory.h"
#include "rotatelog/plan.h"

namespace veldra::rotatelog {

namespace {

using posix::Descriptor;
using posix::FileFacts;
using posix::OpenedDirectory;

// Between two tries of the lock, which a node holds for microseconds.
constexpr unsigned kLockPauseMs = 10;

// The log's directory and its name there.
struct Place {
  std::string directory;
  std::string name;
};

Place placeOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Problem notTheLog(const std::string& path) { return Problem(path + ": not a regular file"); }

// The log, opened and locked, and still the file its name leads to.
struct LockedLog {
  Descriptor file;
  FileFacts facts;
};

ErrorOr<LockedLog, Problem> lockLog(const OpenedDirectory& dir, const Place& log, const Rotation& r) {
  std::uint64_t tries = std::uint64_t{r.waitSeconds} * (1000 / kLockPauseMs) + 1;
  for (;;) {
    auto file = dir.openEntry(log.name, OpenedDirectory::Access::ReadWrite);
    if (!file) {
      const int err = file.error().errnum();
      return err == ELOOP || err == EISDIR ? notTheLog(r.log) : Problem::of(file.error());
    }
    auto facts = posix::factsOf(*file, r.log);
    if (!facts) return Problem::of(facts.error());
    if (!facts->regular) return notTheLog(r.log);
    auto locked = posix::tryLock(*file, r.log);
    if (!locked) return Problem::of(locked.error());
    if (*locked) {
      // A rotation of another's may have put a new log there meanwhile:
      // this one is rotated already, and the name's file is opened anew.
      auto named = dir.entryFacts(log.name);
      if (named && named->sameFile(*facts)) return LockedLog{std::move(*file), *facts};
    }
    if (--tries == 0) return Problem(r.log + ": its lock was held for " + std::to_string(r.waitSeconds) + " s");
    if (!*locked) posix::sleepMilliseconds(kLockPauseMs);
  }
}

// A new file that is not yet in place: removed unless it is kept.
class Draft {
 public:
  Draft(const OpenedDirectory& dir, posix::MadeFile made) : dir_(dir), made_(std::move(made)) {}
  ~Draft() {
    if (!kept_) (void)dir_.remove(made_.name);
  }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  const Descriptor& file() const { return made_.file; }
  const std::string& name() const { return made_.name; }
  void keep() { kept_ = true; }

 private:
  const OpenedDirectory& dir_;
  posix::MadeFile made_;
  bool kept_ = false;
};

// Whether `name` leads to the open `file`.
bool isStill(const OpenedDirectory& dir, std::string_view name, const Descriptor& file) {
  auto named = dir.entryFacts(name);
  auto opened = posix::factsOf(file, name);
  return named && opened && named->sameFile(*opened);
}

// The made file with the owner, group and mode of `like`, or why not.
ErrorOr<void, Problem> giveOwnership(const Draft& draft, const FileFacts& like, const std::string& of) {
  const std::string cannot = "cannot give the new file the owner, group and mode of " + of + ": ";
  if (auto given = posix::giveOwnership(draft.file(), draft.name(), like); !given)
    return Problem(cannot + given.error().reason());
  auto now = posix::factsOf(draft.file(), draft.name());
  if (!now) return Problem::of(now.error());
  // A new log that the nodes could not write is no rotation.
  if (now->owner != like.owner || now->group != like.group || now->mode != like.mode)
    return Problem(cannot + "they did not take");
  return {};
}

ErrorOr<void, Problem> shiftAndLink(const OpenedDirectory& dir, const Place& log, const Rotation& r,
                                    const LockedLog& old, Draft& fresh) {
  auto names = dir.names();
  if (!names) return Problem::of(names.error());
  // No node writes a rotated log: these renames need no care of the nodes.
  for (const Step& step : planShift(log.name, r.keep, *names)) {
    auto done = step.kind == Step::Kind::Remove ? dir.remove(step.from) : dir.rename(step.from, step.to);
    if (!done && done.error().errnum() != ENOENT) return Problem::of(done.error());
  }
  const std::string first = log.name + ".1";
  if (auto linked = dir.link(old.file, first); !linked) return Problem::of(linked.error());
  if (auto renamed = dir.rename(fresh.name(), log.name); !renamed) {
    (void)dir.remove(first);
    return Problem::of(renamed.error());
  }
  fresh.keep();
  // Whoever may write the directory may put a file or link of theirs at
  // the new log's name before its rename: the log's name then leads there.
  if (!isStill(dir, log.name, fresh.file()))
    return Problem(r.log + ": replaced by another file during the rotation; the old log is " + first);
  return {};
}

ErrorOr<void, Problem> rotateUnderLock(const OpenedDirectory& dir, const Place& log, const Rotation& r) {
  auto old = lockLog(dir, log, r);
  if (!old) return old.error();
  // From the new file's making to its rename an end signal waits: a kill
  // leaves the rotation done or not begun, never a stray new file.
  const end_signals::Held held;
  auto made = dir.make("." + log.name + ".new.");
  if (!made) return Problem::of(made.error());
  Draft fresh(dir, std::move(*made));
  if (auto given = giveOwnership(fresh, old->facts, r.log); !given) return given.error();
  return shiftAndLink(dir, log, r, *old, fresh);
}

// LOG.2 as LOG.2.gz, with its owner, group, mode and times.
ErrorOr<void, Problem> compressSecond(const OpenedDirectory& dir, const Place& log) {
  const std::string second = log.name + ".2";
  const std::string path = dir.pathOf(second);
  auto source = dir.openEntry(second, OpenedDirectory::Access::Read);
  if (!source) {
    // Only a rotated log is compressed: a link there is left as it is.
    const int err = source.error().errnum();
    if (err == ENOENT || err == ELOOP) return {};
    return Problem::of(source.error());
  }
  auto facts = posix::factsOf(*source, path);
  if (!facts) return Problem::of(facts.error());
  if (!facts->regular) return {};
  const end_signals::Held held;
  auto made = dir.make("." + second + ".gz.");
  if (!made) return Problem::of(made.error());
  Draft packed(dir, std::move(*made));
  if (auto written = posix::gzipInto(*source, path, packed.file(), packed.name()); !written)
    return Problem::of(written.error());
  if (auto given = giveOwnership(packed, *facts, path); !given) return given.error();
  if (auto timed = posix::giveTimes(packed.file(), packed.name(), *facts); !timed) return Problem::of(timed.error());
  if (auto synced = posix::syncData(packed.file(), packed.name()); !synced) return Problem::of(synced.error());
  if (auto renamed = dir.rename(packed.name(), second + ".gz"); !renamed) return Problem::of(renamed.error());
  packed.keep();
  // LOG.2 goes only while LOG.2.gz is its copy, and its name still its own.
  if (!isStill(dir, second + ".gz", packed.file()))
    return Problem(dir.pathOf(second + ".gz") + ": replaced by another file while it was made; " + second + " is kept");
  if (isStill(dir, second, *source))
    if (auto removed = dir.remove(second); !removed) return Problem::of(removed.error());
  return {};
}

}  // namespace

ErrorOr<void, Problem> rotateLog(const Rotation& r) {
  const Place log = placeOf(r.log);
  if (log.name.empty() || log.name == "." || log.name == "..") return notTheLog(r.log);
  auto dir = OpenedDirectory::open(log.directory);
  if (!dir) return Problem::of(dir.error());
  if (auto rotated = rotateUnderLock(*dir, log, r); !rotated) return rotated.error();
  if (r.compress)
    if (auto compressed = compressSecond(*dir, log); !compressed)
      return Problem(r.log + " was rotated, but " + log.name + ".2 was not compressed: " + compressed.error().text());
  return {};
}

}  // namespace veldra::rotatelog
