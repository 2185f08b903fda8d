// The text-file layer's buffer: fields read across loads, lines written
// out as the buffer fills.
#include "files/text_file.h"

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

// Ends the file as a failed read does: the field read reports it.
void refuseField(TextFile& f) {
  f.readError = HostError::refused("read", f.name, "a field longer than the longest text");
  f.moreData = false;
}

// A byte through the buffer, or kEnd. A read error ends the file too; it
// is kept in `readError` until the next field read reports it.
int readByte(Host& host, TextFile& f) {
  if (!f.moreData) return kEnd;
  if (f.position >= f.count) {
    const ErrorOr<std::size_t> t = host.read(f.handle, f.buffer, sizeof f.buffer);
    if (!t) {
      f.readError = t.error();
      f.moreData = false;
      return kEnd;
    }
    f.count = *t;
    f.position = 0;
    if (f.keepsBytes) f.keptBytes.append(f.buffer, f.count);
    if (f.count == 0) {
      f.moreData = false;
      return kEnd;
    }
  }
  const char c = f.buffer[f.position];
  if (c == kCtrlZ) {
    f.moreData = false;
    return kEnd;
  }
  ++f.position;
  ++f.offset;
  return static_cast<unsigned char>(c);
}

// Puts back the byte just read; it is always still in the buffer.
void unreadByte(TextFile& f) {
  --f.position;
  --f.offset;
}

ErrorOr<void> flushBuffer(Host& host, TextFile& f) {
  if (f.count == 0) return {};
  const std::size_t count = f.count;
  f.count = 0;
  return host.write(f.handle, std::string_view(f.buffer, count));
}

void reset(TextFile& f, FileMode mode, int handle, std::string_view name) {
  f.mode = mode;
  f.handle = handle;
  f.name = name;
  f.count = 0;
  f.position = 0;
  f.moreData = true;
  f.offset = 0;
  f.readError.reset();
  f.keepsBytes = false;
  f.keptBytes.clear();
}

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

ErrorOr<void> open(Host& host, TextFile& file, std::string_view fileSpec, std::string_view modeText) {
  const char letter = modeText.empty() ? '\0' : asciiUpper(modeText[0]);
  if (letter != 'I') return HostError::refused("open", std::string(fileSpec), "input is the one mode");
  const ErrorOr<int> o = host.openInput(fileSpec);
  if (!o) return o.error();
  reset(file, FileMode::Input, *o, fileSpec);
  return {};
}

ErrorOr<void> openAppendExclusive(Host& host, TextFile& file, std::string_view fileSpec) {
  const ErrorOr<int> o = host.openExclusive(fileSpec);
  if (!o) return o.error();
  const int handle = *o;
  // A failure on the way to the write position lets the file go at once:
  // the log is never left held.
  auto failed = [&](const HostError& e) {
    (void)host.close(handle);
    file.mode = FileMode::Closed;
    return e;
  };
  reset(file, FileMode::Append, handle, fileSpec);
  file.moreData = false;

  // Write over a Ctrl-Z among the last 128 bytes, as a DOS editor left it.
  const ErrorOr<std::int64_t> length = host.size(handle);
  if (!length) return failed(length.error());
  const std::int64_t size = *length;
  std::int64_t writeAt = size;
  if (size > 0) {
    const std::int64_t from = size > 128 ? size - 128 : 0;
    if (const ErrorOr<void> moved = host.seek(handle, from); !moved) return failed(moved.error());
    char tail[128];
    const ErrorOr<std::size_t> t = host.read(handle, tail, sizeof tail);
    if (!t) return failed(t.error());
    for (std::size_t i = 0; i < *t; ++i) {
      if (tail[i] == kCtrlZ) {
        writeAt = from + static_cast<std::int64_t>(i);
        break;
      }
    }
  }
  if (const ErrorOr<void> moved = host.seek(handle, writeAt); !moved) return failed(moved.error());
  file.offset = writeAt;
  return {};
}

bool atEnd(Host& host, TextFile& file) {
  if (file.mode != FileMode::Input) return true;
  // A read that failed is no end: the caller's next readField reports it.
  if (readByte(host, file) == kEnd) return !file.readError;
  unreadByte(file);
  return false;
}

ErrorOr<std::string> readField(Host& host, TextFile& file) {
  if (file.mode != FileMode::Input) return HostError::refused("read", file.name, "not open for input");
  const std::int64_t begin = file.offset;
  auto next = [&] {
    if (file.offset - begin >= kMaxFieldBytes) {
      refuseField(file);
      return kEnd;
    }
    return readByte(host, file);
  };
  auto failed = [&] {
    if (file.readError) return *file.readError;
    return HostError::refused("read", file.name, "input past end", FileError::InputPastEnd);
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
        if (next() != '\n' && file.moreData) unreadByte(file);
      } else if (b != ',' && b != kEnd) {
        unreadByte(file);
      }
    }
  } else {
    for (; b != kEnd && b != ','; b = next()) {
      if (b == '\r') {
        if (next() != '\n' && file.moreData) unreadByte(file);
        break;
      }
      if (b == '\n') {
        // A bare LF is dropped with the LFs behind it and one CR after them.
        do b = next(); while (b == '\n');
        if (b == '\r' || b == kEnd) continue;  // the loop step reads on or ends
        unreadByte(file);
        continue;
      }
      if (b != 0) raw.push_back(static_cast<char>(b));
    }
  }
  if (file.readError) return failed();
  std::string text = trimField(raw);
  if (text.size() > kMaxFieldText) {
    refuseField(file);
    return failed();
  }
  return text;
}

ErrorOr<void> writeLine(Host& host, TextFile& file, std::string_view text) {
  if (file.mode != FileMode::Append) return HostError::refused("write", file.name, "not open for append");
  auto put = [&](std::string_view bytes) -> ErrorOr<void> {
    for (char c : bytes) {
      if (file.count == sizeof file.buffer)
        if (ErrorOr<void> written = flushBuffer(host, file); !written) return written;
      file.buffer[file.count++] = c;
    }
    return {};
  };
  if (ErrorOr<void> written = put(text); !written) return written;
  return put("\r\n");
}

void dropUnwritten(TextFile& file) { file.count = 0; }

ErrorOr<void> flush(Host& host, TextFile& file) {
  if (file.mode != FileMode::Append) return {};
  return flushBuffer(host, file);
}

ErrorOr<void> close(Host& host, TextFile& file) {
  if (file.mode == FileMode::Closed) return {};
  ErrorOr<void> written;
  if (file.mode == FileMode::Append) written = flushBuffer(host, file);
  const ErrorOr<void> closed = host.close(file.handle);
  file.mode = FileMode::Closed;
  file.handle = -1;
  return written ? closed : written;
}

}  // namespace veldra
