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

// One file of the program, open for input or for appending. It owns its
// handle: destroyed open, it closes the handle and drops what its buffer
// holds unwritten; only close() writes that out and says how it went.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Mode text: first character, either case: I input, the one mode. Files
  // are written by appending (the event log) or replaced whole
  // (PCBOARD.DAT, through the host). A file open before is closed first.
  ErrorOr<void> open(Files& files, std::string_view filePath, std::string_view modeText);
  // Read-write, exclusive, created when missing; writing starts at the end
  // or at a Ctrl-Z among the last 128 bytes.
  ErrorOr<void> openAppendExclusive(Files& files, std::string_view filePath);

  // Whether the next read would find the end. Consumes nothing. After a
  // failed read it is false, so that the readField behind it reports the
  // error.
  bool atEnd();
  // The next field's text. At the end it fails with InputPastEnd. A field
  // of more than 65535 bytes (or one that reads more than 65539 bytes of
  // the file, its quotes and line end included) is refused with
  // PathFileAccess, as a failed read is; the file then reads no further.
  ErrorOr<std::string> readField();

  // The text byte for byte, then CR LF.
  ErrorOr<void> writeLine(std::string_view text);
  // Forgets what the buffer holds, unwritten, so that a close after it
  // writes nothing more: a line that must not reach the file is dropped.
  void dropUnwritten();
  // Writes out what the buffer holds without closing.
  ErrorOr<void> flush();
  // What was written has reached the file's server (Files::publish).
  ErrorOr<void> publish();
  // Cuts the file to `length` bytes; the buffer is not written.
  ErrorOr<void> truncate(std::int64_t length);
  ErrorOr<void> close();

  FileMode mode() const { return mode_; }
  // The file position of the next byte a read takes; in append mode,
  // where writing began.
  std::int64_t offset() const { return offset_; }
  // From here on every byte read is kept, for keptBytes.
  void keepBytes() { keepsBytes_ = true; }
  const std::string& keptBytes() const { return keptBytes_; }

 private:
  void take(Files& files, FileMode mode, int handle, std::string_view name);
  void letGo();
  int readByte();
  void unreadByte();
  void refuseField();
  ErrorOr<void> flushBuffer();

  Files* files_ = nullptr;
  FileMode mode_ = FileMode::Closed;
  int handle_ = -1;
  std::string name_;          // the file path it was opened by, for its errors
  char buffer_[512] = {};
  std::size_t count_ = 0;     // bytes held in the buffer
  std::size_t position_ = 0;  // read or write position in the buffer
  bool moreData_ = false;     // cleared at the physical end or a Ctrl-Z
  std::int64_t offset_ = 0;
  std::optional<HostError> readError_;  // a failed read, reported by readField
  bool keepsBytes_ = false;
  std::string keptBytes_;
};

}  // namespace veldra
