#pragma once
// The text-file layer: every file of the program is read by fields and
// written by lines through it. A field ends at a comma or a line end,
// blanks around it are dropped and it may be enclosed in double quotes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace veldra {

enum class FileMode { Closed, Input, Append };

struct TextFile {
  FileMode mode = FileMode::Closed;
  int handle = -1;
  std::string name;          // the file spec it was opened by, for its errors
  char buffer[512] = {};
  std::size_t count = 0;     // bytes held in the buffer
  std::size_t position = 0;  // read or write position in the buffer
  bool moreData = false;     // cleared at the physical end or a Ctrl-Z
  std::int64_t offset = 0;   // file position of the next byte a read takes; in append mode, where writing began
  std::optional<HostError> readError;  // a failed read, reported by readField
  bool keepsBytes = false;   // when set, every byte read is added to keptBytes
  std::string keptBytes;
};

// Mode text: first character, either case: I input, the one mode. Files
// are written by appending (the event log) or replaced whole (PCBOARD.DAT,
// through the host).
ErrorOr<void> open(Host& host, TextFile& file, std::string_view fileSpec, std::string_view modeText);
// Read-write, exclusive, created when missing; writing starts at the end
// or at a Ctrl-Z among the last 128 bytes.
ErrorOr<void> openAppendExclusive(Host& host, TextFile& file, std::string_view fileSpec);
// Whether the next read would find the end. Consumes nothing. After a
// failed read it is false, so that the readField behind it reports the error.
bool atEnd(Host& host, TextFile& file);
// The next field's text. At the end it fails with InputPastEnd. A field
// of more than 65535 bytes (or one that reads more than 65539 bytes of the
// file, its quotes and line end included) is refused with PathFileAccess,
// as a failed read is; the file then reads no further.
ErrorOr<std::string> readField(Host& host, TextFile& file);
// The text byte for byte, then CR LF.
ErrorOr<void> writeLine(Host& host, TextFile& file, std::string_view text);
// Forgets what the buffer holds, unwritten, so that a close after it
// writes nothing more: a line that must not reach the file is dropped.
void dropUnwritten(TextFile& file);
// Writes out what the buffer holds without closing.
ErrorOr<void> flush(Host& host, TextFile& file);
ErrorOr<void> close(Host& host, TextFile& file);

}  // namespace veldra
