// The journal's line: its priority where standard error is the journal.
#include "linux/journal.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "linux/posix.h"

namespace veldra::journal {

namespace {

// JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected; a
// standard error redirected since (by a script the unit runs) is not it.
bool standardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || *stream == '\0') return false;
  struct stat st {};
  if (::fstat(2, &st) != 0) return false;
  const std::string expected =
      std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" + std::to_string(static_cast<unsigned long long>(st.st_ino));
  return expected == stream;
}

}  // namespace

Journal::Journal(std::string_view program) : program_(program), toJournal_(standardErrorIsTheJournal()) {}

void Journal::say(Priority priority, std::string_view text) const {
  std::string line;
  if (toJournal_)
    line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  else
    line = program_ + ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  posix::writeAll(2, line);
}

}  // namespace veldra::journal
