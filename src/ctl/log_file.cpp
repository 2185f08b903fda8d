// The event log opened for reading as --log names it.
#include "ctl/log_file.h"

#include <algorithm>

#include "night/run_state.h"

namespace veldra::ctl {

OpenLog openLog(Host& host, const LogChoice& choice) {
  OpenLog log;
  if (choice.standardInput) {
    log.fileSpec = "-";
    log.memory = choice.standardInput.get();
    log.size = static_cast<std::int64_t>(log.memory->size());
    return log;
  }
  const std::string& typed = choice.typed;
  if (typed.empty()) {
    log.fileSpec = kEventLogName;
  } else {
    const Entry e = host.probe(typed);
    if (e == Entry::None) {
      log.fileSpec = typed;
      log.error = "no event log " + typed;
      return log;
    }
    log.fileSpec = e == Entry::File ? typed : typed + (typed.ends_with('/') ? "" : "/") + std::string(kEventLogName);
  }
  if (host.probe(log.fileSpec) != Entry::File) {
    log.error = "no event log " + log.fileSpec;
    return log;
  }
  const ErrorOr<int> o = host.openInput(log.fileSpec);
  if (!o) {
    log.error = log.fileSpec + ": " + std::string(fileErrorText(o.error().code()));
    return log;
  }
  const ErrorOr<std::int64_t> size = host.size(*o);
  if (!size) {
    (void)host.close(*o);
    log.error = log.fileSpec + ": " + std::string(fileErrorText(size.error().code()));
    return log;
  }
  log.handle = *o;
  log.size = *size;
  return log;
}

void closeLog(Host& host, OpenLog& log) {
  if (log.handle >= 0) (void)host.close(log.handle);
  log.handle = -1;
}

std::string rotatedBeside(const std::string& fileSpec) {
  const std::size_t dot = fileSpec.rfind('.');
  if (dot != std::string::npos && dot + 1 < fileSpec.size() && dot + 4 > fileSpec.size()) {
    const std::string digits = fileSpec.substr(dot + 1);
    if (digits.find_first_not_of("0123456789") == std::string::npos)
      return fileSpec.substr(0, dot + 1) + std::to_string(std::stoi(digits) + 1);
  }
  return fileSpec + ".1";
}

namespace {

// The first bytes of two open files alike. A log only ever grows at its
// end, so the file the name opens now begins as the one read, unless it
// is another file.
bool beginAlike(Host& host, int read, int named, std::int64_t length) {
  constexpr std::size_t kCompared = 4096;
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(length, kCompared));
  std::string a(n, '\0'), b(n, '\0');
  auto fill = [&](int handle, std::string& bytes) {
    if (!host.seek(handle, 0)) return false;
    std::size_t got = 0;
    while (got < n) {
      const ErrorOr<std::size_t> r = host.read(handle, bytes.data() + got, n - got);
      if (!r || *r == 0) return false;
      got += *r;
    }
    return true;
  };
  return fill(read, a) && fill(named, b) && a == b;
}

}  // namespace

std::string changedUnder(Host& host, const OpenLog& log) {
  if (log.memory) return "";
  const ErrorOr<std::int64_t> now = host.size(log.handle);
  if (now && *now < log.size)
    return log.fileSpec + ": the log was cut short while it was read (copytruncate?); read it again";
  // A log replaced meanwhile is another file under the same name: a new,
  // shorter one, or one that does not begin as the one read.
  const ErrorOr<int> again = host.openInput(log.fileSpec);
  if (!again) return log.fileSpec + ": the log was moved away while it was read (rotated?); read it again";
  const ErrorOr<std::int64_t> size = host.size(*again);
  const bool replaced = (size && *size < log.size) || !beginAlike(host, log.handle, *again, log.size);
  (void)host.close(*again);
  if (replaced) return log.fileSpec + ": the log was replaced while it was read (rotated?); read it again";
  return "";
}

}  // namespace veldra::ctl
