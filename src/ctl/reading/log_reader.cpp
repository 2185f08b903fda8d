// Reads the growing log by whole lines, each at its file position.
#include "ctl/reading/log_reader.h"

#include <algorithm>
#include <cstring>

namespace veldra::ctl {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

LogReader::LogReader(Files& files, int handle, std::int64_t from, std::int64_t to)
    : files_(&files), handle_(handle), to_(to), readTo_(from), consumed_(from), buffer_(kChunk) {
  skipFirst_ = from > 0;
  if (from > 0) {
    // The byte before `from` tells whether `from` begins a line.
    readTo_ = from - 1;
    consumed_ = from - 1;
  }
  if (FileError e = files_->seek(handle_, readTo_); e != FileError::None) error_ = HostError::refused("seek", "", std::string(fileErrorText(e)), e);
}

LogReader::LogReader(const std::string* memory, std::int64_t from, std::int64_t to)
    : to_(to), readTo_(from), consumed_(from), buffer_(kChunk), memory_(memory) {
  skipFirst_ = from > 0;
  if (from > 0) readTo_ = consumed_ = from - 1;
}

bool LogReader::fill() {
  if (error_ || readTo_ >= to_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) return false;
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(buffer_.size() - end_), to_ - readTo_));
  std::size_t count = 0;
  if (memory_) {
    const auto at = static_cast<std::size_t>(std::min<std::int64_t>(readTo_, static_cast<std::int64_t>(memory_->size())));
    count = std::min(want, memory_->size() - at);
    std::memcpy(buffer_.data() + end_, memory_->data() + at, count);
  } else {
    const ErrorOr<std::size_t> t = files_->read(handle_, buffer_.data() + end_, want);
    if (!t) {
      error_ = t.error();
      return false;
    }
    count = *t;
  }
  if (count == 0) {
    to_ = readTo_;  // the file is shorter than it was
    shrank_ = true;
    return false;
  }
  end_ += count;
  readTo_ += static_cast<std::int64_t>(count);
  return true;
}

bool LogReader::next(LogLine& line) {
  line_.clear();
  bool cut = false;
  line.start = consumed_;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t take = lf ? static_cast<std::size_t>(lf - start) : end_ - begin_;
    const std::size_t room = kLongestLine + 1 - std::min(line_.size(), kLongestLine + 1);
    if (take > room) cut = true;
    line_.append(start, std::min(take, room));
    if (lf) {
      begin_ += take + 1;
      consumed_ = readTo_ - static_cast<std::int64_t>(end_ - begin_);
      if (skipFirst_) {
        skipFirst_ = false;
        line_.clear();
        cut = false;
        line.start = consumed_;
        continue;
      }
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      if (line_.size() > kLongestLine) {
        line_.resize(kLongestLine);
        cut = true;
      }
      line.bytes = line_;
      line.cut = cut;
      lineStart_ = line.start;
      return true;
    }
    begin_ = end_;
    if (!fill()) return false;
  }
}

}  // namespace veldra::ctl
