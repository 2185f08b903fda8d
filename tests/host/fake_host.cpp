/*
 * Plays a whole machine in memory for tests. A name passes through key to reach its bytes in
 * `files`; an open adds an entry to open_, and later calls find the file's name and position there
 * by handle. The bytes stay in `files`, so two handles on one file see each other's writes. File
 * opens, handle calls and a replacement's commit go through injected, which records the call and
 * may return an error queued by failOn; probe and the cells do not. Sleeping moves clockMs, which
 * decides what now reports and which queued keys have arrived.
 */
#include "host/fake_host.h"

#include <algorithm>

#include "dos/wildcard.h"
#include "text/ascii.h"

namespace veldra::testing {

namespace {

// "PCB/A.DAT" gives "PCB". A name without a slash gives the empty string, which pathError takes as
// the current directory and does not look up.
std::string parentOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Taking every fourth year as a leap year matches the calendar from 1901 to 2099.
int daysIn(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && year % 4 == 0 ? 29 : days[month - 1];
}

}  // namespace

FakeHost::FakeHost() = default;

// Lookups compare this form exactly, so ".\pcb\a.dat" and "PCB/A.DAT" reach the same file. A test
// that fills `files` or the name sets directly must use it too.
std::string FakeHost::key(std::string_view name) {
  std::string k(name);
  for (char& c : k) {
    c = c == '\\' ? '/' : asciiUpper(c);
  }
  // The current directory is where names without a directory live.
  while (k.rfind("./", 0) == 0) k.erase(0, 2);
  return k;
}

void FakeHost::setTime(int weekday, int hour, int minute, int second, int hundredths) {
  startDate.weekday = weekday;
  clockMs = ((hour * 60LL + minute) * 60 + second) * 1000 + hundredths * 10;
}

void FakeHost::typeAt(long long ms, std::string bytes) { keys_.emplace_back(ms, std::move(bytes)); }

void FakeHost::failOn(Op op, FileError error, int nth) { failures_.push_back({op, {}, error, nth}); }
void FakeHost::failOn(Op op, const std::string& name, FileError error, int nth) {
  failures_.push_back({op, key(name), error, nth});
}

std::string FakeHost::nameOf(int handle) const {
  auto it = open_.find(handle);
  return it == open_.end() ? std::string() : it->second.openedAs;
}

// The call is recorded before the queue is searched, so refused calls show in `calls` and
// `touched` too.
FileError FakeHost::injected(Op op, const std::string& name) {
  calls.push_back(op);
  touched.emplace_back(op, name);
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    // Each matching entry reached counts down: with nth 2 the first call takes it from 2 to 1, the
    // second to 0, which fails that call and drops the entry. Entries queued behind it are not
    // counted for that call.
    if (it->op == op && (it->name.empty() || it->name == name) && --it->countdown == 0) {
      FileError e = it->error;
      failures_.erase(it);
      return e;
    }
  }
  return FileError::None;
}

// The file's directory is not added with it: "PCB/A.DAT" can be opened only once "PCB" is in
// `directories`.
void FakeHost::addFile(const std::string& name, std::string bytes) { files[key(name)] = std::move(bytes); }
void FakeHost::addDirectory(const std::string& name) { directories.insert(key(name)); }
// A missing file and an empty one both give the empty string; exists tells them apart.
std::string FakeHost::file(const std::string& name) const {
  auto it = files.find(key(name));
  return it == files.end() ? std::string() : it->second;
}
bool FakeHost::exists(const std::string& name) const { return files.count(key(name)) != 0; }

void FakeHost::writeOut(std::string_view text) {
  out.append(text);
  writes.emplace_back(text);
  transcript.push_back("O:" + std::string(text));
}

void FakeHost::writeScreen(std::string_view control) {
  if (!hasTerminal) return;
  screen.append(control);
  transcript.push_back("T:" + std::string(control));
}

// Keys whose time has come move to keysArrived_ in the order they were queued, and at most `max`
// bytes are handed out; the rest wait for the next call. Without a terminal the queue is left
// untouched.
std::string FakeHost::readKeyBytes(std::size_t max) {
  if (!hasTerminal) return {};
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first <= clockMs) {
      keysArrived_ += it->second;
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
  std::string taken = keysArrived_.substr(0, max);
  keysArrived_.erase(0, taken.size());
  return taken;
}

// Whole days in clockMs are carried into the date and the remainder gives the time. From Friday 15
// March, 90061230 ms is one day and 3661230 ms: Saturday the 16th, 1:01:01.23.
ClockReading FakeHost::now() {
  ClockReading r = startDate;
  long long ms = clockMs;
  long long days = ms / 86400000;
  ms %= 86400000;
  r.weekday = static_cast<int>((startDate.weekday + days) % 7);
  for (long long d = 0; d < days; ++d) {
    if (++r.day > daysIn(r.year, r.month)) {
      r.day = 1;
      if (++r.month > 12) {
        r.month = 1;
        ++r.year;
      }
    }
  }
  r.hour = static_cast<int>(ms / 3600000);
  r.minute = static_cast<int>(ms / 60000 % 60);
  r.second = static_cast<int>(ms / 1000 % 60);
  r.hundredths = static_cast<int>(ms % 1000 / 10);
  return r;
}

void FakeHost::sleepMs(unsigned milliseconds) {
  clockMs += milliseconds;
  ++sleeps;
  sleptMs += milliseconds;
  // Runs last, so the callback sees the new time and the updated counters.
  if (onSleep) onSleep(*this);
}

namespace {

constexpr const char* kStore = "/dev/shm/veldra-cells";

// A refused call as the fake says it: the error's own text, no errno.
HostError failure(const char* call, const std::string& name, FileError code) {
  return HostError::refused(call, name, std::string(fileErrorText(code)), code);
}

HostError cellsError(const char* call, const std::string& reason) { return HostError::refused(call, kStore, reason); }

}  // namespace

ErrorOr<void> FakeHost::openCells() {
  if (!cellsProblem.empty()) return cellsError("open", cellsProblem);
  return {};
}

// Fails on cellsFailure only; cellsProblem stops openCells and peekCells instead. The index must
// be 0 or 1.
ErrorOr<std::uint8_t> FakeHost::loadCell(int index) {
  if (!cellsFailure.empty()) return cellsError("read", cellsFailure);
  return cells[index];
}

ErrorOr<CellBytes> FakeHost::loadCells() {
  if (!cellsFailure.empty()) return cellsError("read", cellsFailure);
  return CellBytes{cells[0], cells[1]};
}

ErrorOr<void> FakeHost::storeCell(int index, std::uint8_t value) {
  if (!cellsFailure.empty()) return cellsError("write", cellsFailure);
  cells[index] = value;
  return {};
}

ErrorOr<CellsReading> FakeHost::peekCells() {
  if (!cellsProblem.empty()) return cellsError("open", cellsProblem);
  return CellsReading{kStore, cells[0], cells[1]};
}

Entry FakeHost::probe(std::string_view raw) {
  const std::string name = key(raw);
  if (name.empty() || name.back() == '/') return Entry::None;
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole name is taken.
  const std::string last = name.substr(name.rfind('/') + 1);
  if (last == "." || last == "..") return Entry::Directory;
  if (last.find_first_of("*?") != std::string::npos) {
    const std::string dir = parentOf(name);
    std::vector<std::pair<std::string, Entry>> found;
    for (const auto& [f, _] : files)
      if (parentOf(f) == dir && wildcardMatch(last, f.substr(f.rfind('/') + 1))) found.emplace_back(f, Entry::File);
    for (const auto& d : directories)
      if (parentOf(d) == dir && wildcardMatch(last, d.substr(d.rfind('/') + 1))) found.emplace_back(d, Entry::Directory);
    if (found.empty()) return Entry::None;
    // Pairs compare by name first, so the alphabetically first match decides, whether file or
    // directory: a directory A.X wins over a file B.X for "*.X".
    return std::min_element(found.begin(), found.end())->second;
  }
  if (files.count(name)) return Entry::File;
  if (directories.count(name)) return Entry::Directory;
  return Entry::None;
}

// What refuses an open before the file itself is looked at: a wildcard, a
// missing directory, a directory of that name.
FileError FakeHost::pathError(const std::string& name) const {
  if (name.find_first_of("*?") != std::string::npos) return FileError::PathFileAccess;
  const std::string dir = parentOf(name);
  if (!dir.empty() && !directories.count(dir)) return FileError::PathNotFound;
  if (directories.count(name)) return FileError::PathFileAccess;
  return FileError::None;
}

// Handles count up and are not used again, so a closed one stays unknown instead of reaching a
// later file.
int FakeHost::openHandle(OpenFile file) {
  const int handle = nextHandle_++;
  open_[handle] = std::move(file);
  return handle;
}

ErrorOr<int> FakeHost::openInput(std::string_view raw) {
  // An injected error comes before the checks on the name, so a test gets the error it asked for
  // even when the file is missing.
  if (FileError e = injected(Op::OpenInput, key(raw)); e != FileError::None) return failure("open", key(raw), e);
  const std::string name = key(raw);
  if (FileError e = pathError(name); e != FileError::None) return failure("open", key(raw), e);
  if (!files.count(name)) return failure("open", key(raw), FileError::FileNotFound);
  return openHandle({name, 0, false, name});
}

ErrorOr<int> FakeHost::openExclusive(std::string_view raw) {
  if (FileError e = injected(Op::OpenExclusive, key(raw)); e != FileError::None) return failure("open", key(raw), e);
  const std::string name = key(raw);
  if (locked.count(name)) return failure("open", key(raw), FileError::PermissionDenied);
  // A handle of either kind on the same file refuses the open, including one opened for input.
  for (const auto& [h, f] : open_)
    if (f.name == name) return failure("open", key(raw), FileError::PermissionDenied);
  if (FileError e = pathError(name); e != FileError::None) return failure("open", key(raw), e);
  if (readOnly.count(name)) return failure("open", key(raw), FileError::PathFileAccess);
  // Indexing makes an empty file when there is none and keeps the bytes of an existing one.
  files[name];
  return openHandle({name, 0, true, name});
}

ErrorOr<std::size_t> FakeHost::read(int handle, char* buffer, std::size_t size) {
  if (FileError e = injected(Op::Read, nameOf(handle)); e != FileError::None) return failure("read", nameOf(handle), e);
  auto it = open_.find(handle);
  if (it == open_.end()) return failure("read", nameOf(handle), FileError::PathFileAccess);
  const std::string& bytes = files[it->second.name];
  // A position past the end is pulled back to the end for this read: at 10 in a 4-byte file,
  // `from` is 4 and 0 bytes are read, which is success.
  std::size_t from = static_cast<std::size_t>(std::min(it->second.position, static_cast<std::int64_t>(bytes.size())));
  std::size_t n = std::min(size, bytes.size() - from);
  std::copy_n(bytes.data() + from, n, buffer);
  it->second.position += static_cast<std::int64_t>(n);
  return n;
}

ErrorOr<void> FakeHost::write(int handle, std::string_view bytes) {
  if (FileError e = injected(Op::Write, nameOf(handle)); e != FileError::None) return failure("write", nameOf(handle), e);
  auto it = open_.find(handle);
  if (it == open_.end() || !it->second.writable) return failure("write", nameOf(handle), FileError::PathFileAccess);
  std::string& content = files[it->second.name];
  std::size_t at = static_cast<std::size_t>(it->second.position);
  // A seek past the end leaves a gap, filled here with zero bytes.
  if (content.size() < at) content.resize(at, '\0');
  // Overwrites what overlaps and appends the rest: "XY" written at 3 in "ABCD" replaces one byte
  // and gives "ABCXY".
  content.replace(at, std::min(bytes.size(), content.size() - at), bytes);
  it->second.position += static_cast<std::int64_t>(bytes.size());
  return {};
}

ErrorOr<void> FakeHost::seek(int handle, std::int64_t position) {
  if (FileError e = injected(Op::Seek, nameOf(handle)); e != FileError::None) return failure("seek", nameOf(handle), e);
  auto it = open_.find(handle);
  if (it == open_.end()) return failure("seek", nameOf(handle), FileError::PathFileAccess);
  it->second.position = position;
  return {};
}

ErrorOr<std::int64_t> FakeHost::size(int handle) {
  if (FileError e = injected(Op::Size, nameOf(handle)); e != FileError::None) return failure("size", nameOf(handle), e);
  auto it = open_.find(handle);
  if (it == open_.end()) return failure("size", nameOf(handle), FileError::PathFileAccess);
  return static_cast<std::int64_t>(files[it->second.name].size());
}

ErrorOr<void> FakeHost::truncate(int handle, std::int64_t length) {
  if (FileError e = injected(Op::Truncate, nameOf(handle)); e != FileError::None)
    return failure("truncate", nameOf(handle), e);
  auto it = open_.find(handle);
  if (it == open_.end() || length < 0) return failure("truncate", nameOf(handle), FileError::PathFileAccess);
  std::string& bytes = files[it->second.name];
  // A length beyond the current size grows the file with zero bytes. The handle's position does
  // not move.
  bytes.resize(static_cast<std::size_t>(length));
  return {};
}

ErrorOr<void> FakeHost::sync(int handle) {
  if (FileError e = injected(Op::Sync, nameOf(handle)); e != FileError::None) return failure("sync", nameOf(handle), e);
  // There is no disk behind `files`, so only the handle is checked.
  if (!open_.count(handle)) return failure("sync", nameOf(handle), FileError::PathFileAccess);
  return {};
}

ErrorOr<void> FakeHost::publish(int handle) {
  if (FileError e = injected(Op::Publish, nameOf(handle)); e != FileError::None)
    return failure("publish", nameOf(handle), e);
  if (!open_.count(handle)) return failure("publish", nameOf(handle), FileError::PathFileAccess);
  return {};
}

ErrorOr<void> FakeHost::close(int handle) {
  // The name is taken first because erasing the handle loses it. The handle is gone even when the
  // close reports an injected error, and closing an unknown handle succeeds.
  const std::string name = nameOf(handle);
  FileError e = injected(Op::Close, name);
  open_.erase(handle);
  if (e != FileError::None) return failure("close", name, e);
  return {};
}

// The new file is `files[target + ".NEW"]` until it is committed.
class FakeHost::FakeReplacement final : public Replacement {
 public:
  FakeReplacement(FakeHost& host, std::string target, int handle)
      : host_(host), target_(std::move(target)), handle_(handle) {}
  // Dropping an undecided replacement removes its new file. This reaches into host_, so the host
  // must outlive the replacement.
  ~FakeReplacement() override { discard(); }
  int handle() const override { return handle_; }
  ErrorOr<void> commit() override {
    // On failure decided_ stays false: the target keeps its old bytes and the new file is still
    // removed by discard or the destructor.
    if (FileError e = host_.injected(Op::CommitReplacement, target_); e != FileError::None)
      return failure("rename", target_, e);
    host_.files[target_] = host_.files[temp()];
    host_.files.erase(temp());
    decided_ = true;
    return {};
  }
  void discard() override {
    if (!decided_) host_.files.erase(temp());
    decided_ = true;
  }

 private:
  std::string temp() const { return target_ + ".NEW"; }
  FakeHost& host_;
  std::string target_;
  int handle_;
  bool decided_ = false;
};

ErrorOr<std::unique_ptr<Replacement>> FakeHost::openReplacement(std::string_view raw) {
  const std::string name = key(raw);
  if (FileError e = injected(Op::OpenReplacement, name); e != FileError::None) return failure("open", name, e);
  if (readOnly.count(name)) return failure("open", name, FileError::PathFileAccess);
  // Starts from an empty file even if an earlier replacement left one; the target is untouched
  // until commit.
  files[name + ".NEW"].clear();
  // The handle works on the ".NEW" file but is recorded under the target's name, so failOn for the
  // target also catches its writes and close.
  const int handle = openHandle({name + ".NEW", 0, true, name});
  return std::unique_ptr<Replacement>(std::make_unique<FakeReplacement>(*this, name, handle));
}

}  // namespace veldra::testing
