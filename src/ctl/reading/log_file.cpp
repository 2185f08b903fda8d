// The event log opened for reading as --log names it.
#include "ctl/reading/log_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "night/run_state.h"

namespace veldra::ctl {

namespace {

// The system's words for why (Permission denied), not DOS's code.
Problem unreadable(const std::string& spec, const HostError& e) {
  return Problem(ProblemKind::LogUnreadable, spec + ": " + e.reason());
}

// Nothing found at the name: no log there, unless this user may not look.
Problem notThere(Files& files, const std::string& name) {
  const ErrorOr<int> o = files.openInput(name);
  if (o) files.close(*o);
  if (!o && (o.error().errnum() == EACCES || o.error().errnum() == EPERM)) return unreadable(name, o.error());
  return Problem(ProblemKind::NoLog, "no event log " + name);
}

Problem cutShort(const std::string& spec) {
  return Problem(ProblemKind::LogCutShort,
                 spec + ": the log was cut short while it was read (copytruncate?); read it again");
}

// The first bytes of two open files alike. A log only ever grows at its
// end, so the file the name opens now begins as the one read, unless it
// is another file.
bool beginAlike(Files& files, int read, int named, std::int64_t length) {
  constexpr std::size_t kCompared = 4096;
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(length, kCompared));
  std::string a(n, '\0'), b(n, '\0');
  auto fill = [&](int handle, std::string& bytes) {
    if (files.seek(handle, 0) != FileError::None) return false;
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

ErrorOr<OpenLog, Problem> OpenLog::open(Files& files, const LogChoice& choice) {
  if (choice.standardInput)
    return OpenLog(&files, -1, choice.standardInput, static_cast<std::int64_t>(choice.standardInput->size()), "-");
  const std::string& typed = choice.typed;
  std::string spec(kEventLogName);
  if (!typed.empty()) {
    const Entry e = files.probe(typed);
    if (e == Entry::None) return notThere(files, typed);
    spec = e == Entry::File ? typed : typed + (typed.ends_with('/') ? "" : "/") + std::string(kEventLogName);
  }
  if (files.probe(spec) != Entry::File) return notThere(files, spec);
  const ErrorOr<int> o = files.openInput(spec);
  if (!o) return unreadable(spec, o.error());
  OpenLog log(&files, *o, nullptr, 0, spec);
  const ErrorOr<std::int64_t> size = files.size(*o);
  if (!size) return unreadable(spec, size.error());
  log.size_ = *size;
  return log;
}

OpenLog::OpenLog(OpenLog&& other) noexcept
    : files_(other.files_), handle_(std::exchange(other.handle_, -1)), memory_(std::move(other.memory_)),
      size_(other.size_), spec_(std::move(other.spec_)) {}

OpenLog& OpenLog::operator=(OpenLog&& other) noexcept {
  if (this != &other) {
    (void)close();
    files_ = other.files_;
    handle_ = std::exchange(other.handle_, -1);
    memory_ = std::move(other.memory_);
    size_ = other.size_;
    spec_ = std::move(other.spec_);
  }
  return *this;
}

OpenLog::~OpenLog() { (void)close(); }

ErrorOr<void, Problem> OpenLog::close() {
  if (handle_ < 0) return {};
  const FileError e = files_->close(std::exchange(handle_, -1));
  if (e != FileError::None) return Problem(ProblemKind::LogUnreadable, spec_ + ": " + std::string(fileErrorText(e)));
  return {};
}

LogReader OpenLog::reader(std::int64_t from, std::int64_t to) const {
  return memory_ ? LogReader(memory_.get(), from, to) : LogReader(*files_, handle_, from, to);
}

ErrorOr<void, Problem> OpenLog::readWhole(const LogReader& reader) const {
  if (reader.error()) return unreadable(spec_, *reader.error());
  if (reader.shrank()) return cutShort(spec_);
  return {};
}

ErrorOr<void, Problem> OpenLog::unchanged() const {
  if (memory_) return {};
  const ErrorOr<std::int64_t> now = files_->size(handle_);
  if (now && *now < size_) return cutShort(spec_);
  // A log replaced meanwhile is another file under the same name: a new,
  // shorter one, or one that does not begin as the one read.
  const ErrorOr<int> again = files_->openInput(spec_);
  if (!again)
    return Problem(ProblemKind::LogReplaced,
                   spec_ + ": the log was moved away while it was read (rotated?); read it again");
  const OpenLog named(files_, *again, nullptr, 0, spec_);
  const ErrorOr<std::int64_t> size = files_->size(named.handle_);
  if ((size && *size < size_) || !beginAlike(*files_, handle_, named.handle_, size_))
    return Problem(ProblemKind::LogReplaced,
                   spec_ + ": the log was replaced while it was read (rotated?); read it again");
  return {};
}

bool OpenLog::rotated() const {
  if (memory_) return false;
  std::string name = spec_.substr(spec_.rfind('/') + 1);
  if (name.ends_with(".gz")) name.resize(name.size() - 3);
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot + 1 < name.size() &&
         name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
}

std::vector<std::string> rotatedBeside(const std::string& fileSpec) {
  std::string spec = fileSpec.ends_with(".gz") ? fileSpec.substr(0, fileSpec.size() - 3) : fileSpec;
  const std::size_t dot = spec.rfind('.');
  if (dot != std::string::npos && dot + 1 < spec.size() && dot + 4 > spec.size() &&
      spec.find_first_not_of("0123456789", dot + 1) == std::string::npos)
    spec = spec.substr(0, dot + 1) + std::to_string(std::stoi(spec.substr(dot + 1)) + 1);
  else
    spec += ".1";
  return {spec, spec + ".gz"};
}

}  // namespace veldra::ctl
