// The event log opened for reading as --log names it.
#include "ctl/reading/log_file.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "host/host_path.h"
#include "night/run_state.h"

namespace veldra::ctl {

namespace {

// More rotated logs than a year's daily rotations are not looked for.
constexpr std::size_t kMostRotated = 400;

// The system's words for why (Permission denied), not DOS's code.
Problem unreadable(const std::string& path, const HostError& e) {
  return Problem(ProblemKind::LogUnreadable, path + ": " + e.reason());
}

// Nothing found at the name: no log there, unless this user may not look.
Problem notThere(Files& files, const std::string& name) {
  const ErrorOr<int> o = files.openInput(name);
  if (o) (void)files.close(*o);
  if (!o && (o.error().errnum() == EACCES || o.error().errnum() == EPERM)) return unreadable(name, o.error());
  return Problem(ProblemKind::NoLog, "no event log " + name);
}

Problem cutShort(const std::string& path) {
  return Problem(ProblemKind::LogCutShort,
                 path + ": the log was cut short while it was read (copytruncate?); read it again");
}

// The first bytes of two open files alike. A log only ever grows at its
// end, so the file the name opens now begins as the one read, unless it
// is another file.
bool beginAlike(Files& files, int read, int named, std::int64_t length) {
  constexpr std::size_t kCompared = 4096;
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(length, kCompared));
  std::string a(n, '\0'), b(n, '\0');
  auto fill = [&](int handle, std::string& bytes) {
    if (!files.seek(handle, 0)) return false;
    std::size_t got = 0;
    while (got < n) {
      const ErrorOr<std::size_t> r = files.read(handle, bytes.data() + got, n - got);
      if (!r || *r == 0) return false;
      got += *r;
    }
    return true;
  };
  return fill(read, a) && fill(named, b) && a == b;
}

}  // namespace

// A file of the log opened, and its size then.
ErrorOr<void, Problem> OpenLog::add(const std::string& path) {
  const ErrorOr<int> o = files_->openInput(path);
  if (!o) return unreadable(path, o.error());
  members_.insert(members_.begin(), Member{path, *o, 0});
  const ErrorOr<std::int64_t> size = files_->size(*o);
  if (!size) return unreadable(path, size.error());
  members_.front().size = *size;
  size_ += *size;
  return {};
}

ErrorOr<OpenLog, Problem> OpenLog::open(Files& files, const LogChoice& choice) {
  if (choice.standardInput) {
    OpenLog log(&files, choice.standardInput, "-");
    log.size_ = static_cast<std::int64_t>(choice.standardInput->size());
    return log;
  }
  const std::string& typed = choice.typed;
  std::string path(kEventLogName);
  if (!typed.empty()) {
    const Entry e = files.probe(typed);
    if (e == Entry::None) return notThere(files, typed);
    path = e == Entry::File ? typed : host_path::joined(typed, kEventLogName);
  }
  if (files.probe(path) != Entry::File) return notThere(files, path);
  OpenLog log(&files, nullptr, path);
  if (auto added = log.add(path); !added) return added.error();
  // The rotated logs, each beside the one after it, as far as they go.
  for (std::string newer = path; choice.withRotated && log.members_.size() < kMostRotated;) {
    const std::vector<std::string> names = rotatedBeside(newer);
    const auto beside = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return files.probe(n) == Entry::File; });
    if (beside == names.end()) break;
    if (auto added = log.add(*beside); !added) return added.error();
    newer = *beside;
  }
  return log;
}

OpenLog::OpenLog(OpenLog&& other) noexcept
    : files_(other.files_), members_(std::exchange(other.members_, {})), memory_(std::move(other.memory_)),
      size_(other.size_), path_(std::move(other.path_)) {}

OpenLog& OpenLog::operator=(OpenLog&& other) noexcept {
  if (this != &other) {
    (void)close();
    files_ = other.files_;
    members_ = std::exchange(other.members_, {});
    memory_ = std::move(other.memory_);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

OpenLog::~OpenLog() { (void)close(); }

ErrorOr<void, Problem> OpenLog::close() {
  std::optional<Problem> first;
  for (Member& m : members_) {
    const ErrorOr<void> closed = files_->close(std::exchange(m.handle, -1));
    if (!closed && !first) first = unreadable(m.path, closed.error());
  }
  members_.clear();
  if (first) return *first;
  return {};
}

std::vector<std::string> OpenLog::paths() const {
  std::vector<std::string> all;
  for (const Member& m : members_) all.push_back(m.path);
  return all;
}

LogReader OpenLog::reader(std::int64_t from, std::int64_t to) const {
  if (memory_) return LogReader(*memory_, from, to);
  std::vector<LogPart> parts;
  for (const Member& m : members_) parts.push_back({m.handle, m.size});
  return LogReader(*files_, std::move(parts), from, to);
}

ErrorOr<void, Problem> OpenLog::readWhole(const LogReader& reader) const {
  const std::string& path = reader.part() < members_.size() ? members_[reader.part()].path : path_;
  if (reader.error()) return unreadable(path, *reader.error());
  if (reader.shrank()) return cutShort(path);
  return {};
}

ErrorOr<void, Problem> OpenLog::unchanged() const {
  for (const Member& m : members_) {
    const ErrorOr<std::int64_t> now = files_->size(m.handle);
    if (now && *now < m.size) return cutShort(m.path);
    // A log replaced meanwhile is another file under the same name: a new,
    // shorter one, or one that does not begin as the one read.
    const ErrorOr<int> again = files_->openInput(m.path);
    if (!again)
      return Problem(ProblemKind::LogReplaced,
                     m.path + ": the log was moved away while it was read (rotated?); read it again");
    OpenLog named(files_, nullptr, m.path);
    named.members_.push_back({m.path, *again, 0});
    const ErrorOr<std::int64_t> size = files_->size(*again);
    if ((size && *size < m.size) || !beginAlike(*files_, m.handle, *again, m.size))
      return Problem(ProblemKind::LogReplaced,
                     m.path + ": the log was replaced while it was read (rotated?); read it again");
  }
  return {};
}

bool OpenLog::rotated() const {
  if (memory_) return false;
  std::string name = host_path::lastEntry(path_);
  if (name.ends_with(".gz")) name.resize(name.size() - 3);
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot + 1 < name.size() &&
         name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
}

std::vector<std::string> rotatedBeside(const std::string& filePath) {
  std::string path = filePath.ends_with(".gz") ? filePath.substr(0, filePath.size() - 3) : filePath;
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot + 1 < path.size() && dot + 4 > path.size() &&
      path.find_first_not_of("0123456789", dot + 1) == std::string::npos)
    path = path.substr(0, dot + 1) + std::to_string(std::stoi(path.substr(dot + 1)) + 1);
  else
    path += ".1";
  return {path, path + ".gz"};
}

}  // namespace veldra::ctl
