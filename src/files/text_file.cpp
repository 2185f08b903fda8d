// The text-file layer's buffer: fields read across loads, lines written
// out as the buffer fills.
#include "files/text_file.h"

#include <utility>

#include "text/ascii.h"

namespace veldra {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr int kEnd = -1;

// One field is never read past what a text of the program can hold, so a
// damaged file (gigabytes without a line end or a comma) costs neither
// memory nor a long read: at most the longest text, its quotes and its
// CR LF are read.
constexpr std::size_t kMaxFieldText = 65535;
constexpr std::int64_t kMaxFieldBytes = kMaxFieldText + 4;

// Drops leading blanks, tabs and LFs; a quoted text gives what stands
// between its quotes, any other text loses its trailing blanks.
std::string trimField(const std::string& raw) {
  std::size_t begin = raw.find_first_not_of(" \t\n");
  if (begin == std::string::npos) return {};
  if (raw[begin] == '"') {
    std::size_t close = raw.find('"', begin + 1);
    if (close == std::string::npos) close = raw.size();
    return raw.substr(begin + 1, close - begin - 1);
  }
  std::size_t end = raw.find_last_not_of(' ');
  return raw.substr(begin, end - begin + 1);
}

}  // namespace

TextFile::~TextFile() { letGo(); }

void TextFile::take(Files& files, FileMode mode, int handle, std::string_view name) {
  files_ = &files;
  mode_ = mode;
  handle_ = handle;
  name_ = name;
  count_ = 0;
  position_ = 0;
  moreData_ = true;
  offset_ = 0;
  readError_.reset();
  keepsBytes_ = false;
  keptBytes_.clear();
}

// The handle closed, whatever the close says; the buffer is not written.
void TextFile::letGo() {
  if (mode_ == FileMode::Closed) return;
  mode_ = FileMode::Closed;
  count_ = 0;
  (void)files_->close(std::exchange(handle_, -1));
}

// Ends the file as a failed read does: the field read reports it.
void TextFile::refuseField() {
  readError_ = HostError::refused("read", name_, "a field longer than the longest text");
  moreData_ = false;
}

// A byte through the buffer, or kEnd. A read error ends the file too; it
// is kept in `readError_` until the next field read reports it.
int TextFile::readByte() {
  if (!moreData_) return kEnd;
  if (position_ >= count_) {
    const ErrorOr<std::size_t> t = files_->read(handle_, buffer_, sizeof buffer_);
    if (!t) {
      readError_ = t.error();
      moreData_ = false;
      return kEnd;
    }
    count_ = *t;
    position_ = 0;
    if (keepsBytes_) keptBytes_.append(buffer_, count_);
    if (count_ == 0) {
      moreData_ = false;
      return kEnd;
    }
  }
  const char c = buffer_[position_];
  if (c == kCtrlZ) {
    moreData_ = false;
    return kEnd;
  }
  ++position_;
  ++offset_;
  return static_cast<unsigned char>(c);
}

// Puts back the byte just read; it is always still in the buffer.
void TextFile::unreadByte() {
  --position_;
  --offset_;
}

ErrorOr<void> TextFile::flushBuffer() {
  if (count_ == 0) return {};
  const std::size_t count = count_;
  count_ = 0;
  return files_->write(handle_, std::string_view(buffer_, count));
}

ErrorOr<void> TextFile::open(Files& files, std::string_view filePath, std::string_view modeText) {
  letGo();
  const char letter = modeText.empty() ? '\0' : asciiUpper(modeText[0]);
  if (letter != 'I') return HostError::refused("open", std::string(filePath), "input is the one mode");
  const ErrorOr<int> o = files.openInput(filePath);
  if (!o) return o.error();
  take(files, FileMode::Input, *o, filePath);
  return {};
}

ErrorOr<void> TextFile::openAppendExclusive(Files& files, std::string_view filePath) {
  letGo();
  const ErrorOr<int> o = files.openExclusive(filePath);
  if (!o) return o.error();
  take(files, FileMode::Append, *o, filePath);
  moreData_ = false;
  // A failure on the way to the write position lets the file go at once:
  // the log is never left held.
  auto failed = [&](const HostError& e) {
    letGo();
    return e;
  };

  // Write over a Ctrl-Z among the last 128 bytes, as a DOS editor left it.
  char last[128];
  const ErrorOr<FileTail> tail = files.tail(handle_, last, sizeof last);
  if (!tail) return failed(tail.error());
  const std::int64_t from = tail->end - static_cast<std::int64_t>(tail->bytes);
  std::int64_t writeAt = tail->end;
  for (std::size_t i = 0; i < tail->bytes; ++i) {
    if (last[i] == kCtrlZ) {
      writeAt = from + static_cast<std::int64_t>(i);
      break;
    }
  }
  if (const ErrorOr<void> moved = files.seek(handle_, writeAt); !moved) return failed(moved.error());
  offset_ = writeAt;
  return {};
}

bool TextFile::atEnd() {
  if (mode_ != FileMode::Input) return true;
  // A read that failed is no end: the caller's next readField reports it.
  if (readByte() == kEnd) return !readError_;
  unreadByte();
  return false;
}

ErrorOr<std::string> TextFile::readField() {
  if (mode_ != FileMode::Input) return HostError::refused("read", name_, "not open for input");
  const std::int64_t begin = offset_;
  auto next = [&] {
    if (offset_ - begin >= kMaxFieldBytes) {
      refuseField();
      return kEnd;
    }
    return readByte();
  };
  auto failed = [&] {
    if (readError_) return *readError_;
    return HostError::refused("read", name_, "input past end", FileError::InputPastEnd);
  };

  int b = next();
  while (b == ' ') b = next();
  if (b == kEnd) return failed();

  std::string raw;
  if (b == '"') {
    raw.push_back('"');
    for (b = next(); b != kEnd && b != '"'; b = next())
      if (b != 0) raw.push_back(static_cast<char>(b));
    if (b == '"') {
      b = next();
      while (b == ' ') b = next();
      if (b == '\r') {
        if (next() != '\n' && moreData_) unreadByte();
      } else if (b != ',' && b != kEnd) {
        unreadByte();
      }
    }
  } else {
    for (; b != kEnd && b != ','; b = next()) {
      if (b == '\r') {
        if (next() != '\n' && moreData_) unreadByte();
        break;
      }
      if (b == '\n') {
        // A bare LF is dropped with the LFs behind it and one CR after them.
        do b = next(); while (b == '\n');
        if (b == '\r' || b == kEnd) continue;  // the loop step reads on or ends
        unreadByte();
        continue;
      }
      if (b != 0) raw.push_back(static_cast<char>(b));
    }
  }
  if (readError_) return failed();
  std::string text = trimField(raw);
  if (text.size() > kMaxFieldText) {
    refuseField();
    return failed();
  }
  return text;
}

ErrorOr<void> TextFile::writeLine(std::string_view text) {
  if (mode_ != FileMode::Append) return HostError::refused("write", name_, "not open for append");
  auto put = [&](std::string_view bytes) -> ErrorOr<void> {
    for (char c : bytes) {
      if (count_ == sizeof buffer_)
        if (ErrorOr<void> written = flushBuffer(); !written) return written;
      buffer_[count_++] = c;
    }
    return {};
  };
  if (ErrorOr<void> written = put(text); !written) return written;
  return put("\r\n");
}

void TextFile::dropUnwritten() { count_ = 0; }

ErrorOr<void> TextFile::flush() {
  if (mode_ != FileMode::Append) return {};
  return flushBuffer();
}

ErrorOr<void> TextFile::publish() {
  if (mode_ == FileMode::Closed) return HostError::refused("publish", name_, "not open");
  return files_->publish(handle_);
}

ErrorOr<void> TextFile::truncate(std::int64_t length) {
  if (mode_ == FileMode::Closed) return HostError::refused("truncate", name_, "not open");
  return files_->truncate(handle_, length);
}

ErrorOr<void> TextFile::close() {
  if (mode_ == FileMode::Closed) return {};
  ErrorOr<void> written;
  if (mode_ == FileMode::Append) written = flushBuffer();
  mode_ = FileMode::Closed;
  const ErrorOr<void> closed = files_->close(std::exchange(handle_, -1));
  return written ? closed : written;
}

}  // namespace veldra
