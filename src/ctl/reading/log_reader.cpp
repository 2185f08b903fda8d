// Reads the growing log by whole lines, each at its position. A line is
// handed out as a view of the read buffer where it lies whole in it, as
// nearly every line does: the bytes are not copied.
#include "ctl/reading/log_reader.h"

#include <algorithm>
#include <cstring>

namespace veldra::ctl {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

LogReader::LogReader(Files& files, std::vector<LogPart> parts, std::int64_t from, std::int64_t to)
    : files_(&files), parts_(std::move(parts)), to_(to), readTo_(from), consumed_(from), buffer_(kChunk) {
  skipFirst_ = from > 0;
  // The byte before `from` tells whether `from` begins a line.
  if (from > 0) readTo_ = consumed_ = from - 1;
  seekTo(readTo_);
}

LogReader::LogReader(const std::string* memory, std::int64_t from, std::int64_t to)
    : to_(to), readTo_(from), consumed_(from), buffer_(kChunk), memory_(memory) {
  skipFirst_ = from > 0;
  if (from > 0) readTo_ = consumed_ = from - 1;
}

// The part that holds `position`, its handle placed there.
bool LogReader::seekTo(std::int64_t position) {
  part_ = 0;
  partFrom_ = 0;
  while (part_ + 1 < parts_.size() && position >= partFrom_ + parts_[part_].size) partFrom_ += parts_[part_++].size;
  if (parts_.empty()) return false;
  if (auto moved = files_->seek(parts_[part_].handle, position - partFrom_); !moved) {
    error_ = moved.error();
    return false;
  }
  return true;
}

std::size_t LogReader::readSome(char* at, std::size_t want) {
  if (error_ || readTo_ >= to_ || want == 0) return 0;
  want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), to_ - readTo_));
  std::size_t count = 0;
  if (memory_) {
    const auto from = static_cast<std::size_t>(std::min<std::int64_t>(readTo_, static_cast<std::int64_t>(memory_->size())));
    count = std::min(want, memory_->size() - from);
    std::memcpy(at, memory_->data() + from, count);
  } else {
    // Past a part's end the next one goes on.
    if (readTo_ >= partFrom_ + parts_[part_].size && part_ + 1 < parts_.size() && !seekTo(readTo_)) return 0;
    const std::int64_t inPart = partFrom_ + parts_[part_].size - readTo_;
    const ErrorOr<std::size_t> t =
        files_->read(parts_[part_].handle, at, static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), inPart)));
    if (!t) {
      error_ = t.error();
      return 0;
    }
    count = *t;
  }
  if (count == 0) {
    to_ = readTo_;  // the file is shorter than it was
    shrank_ = true;
  }
  readTo_ += static_cast<std::int64_t>(count);
  return count;
}

bool LogReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t count = readSome(buffer_.data() + end_, buffer_.size() - end_);
  end_ += count;
  return count > 0;
}

bool LogReader::nextBlock(std::string& block, std::size_t size) {
  // The bytes the buffer holds of a line not yet ended go first.
  block.assign(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_ = 0;
  std::size_t lineEnd = block.rfind('\n');
  while (block.size() < size || lineEnd == std::string::npos) {
    const std::size_t had = block.size();
    block.resize(had + std::max(size, kLongestLine));
    const std::size_t count = readSome(block.data() + had, block.size() - had);
    block.resize(had + count);
    if (count == 0) break;
    if (const std::size_t lf = block.rfind('\n'); lf != std::string::npos && lf >= had) lineEnd = lf;
  }
  // What follows the last line end waits for the next block.
  const std::size_t whole = lineEnd == std::string::npos ? 0 : lineEnd + 1;
  if (block.size() - whole > buffer_.size()) buffer_.resize(block.size() - whole);
  std::memcpy(buffer_.data(), block.data() + whole, block.size() - whole);
  end_ = block.size() - whole;
  block.resize(whole);
  consumed_ = readTo_ - static_cast<std::int64_t>(end_);
  return !block.empty();
}

bool LogReader::handOut(LogLine& line, std::string_view bytes, bool cut, std::int64_t start) {
  // Of a longer line, the bytes kept are one past the longest.
  if (bytes.size() > kLongestLine + 1) {
    bytes = bytes.substr(0, kLongestLine + 1);
    cut = true;
  }
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  if (bytes.size() > kLongestLine) {
    bytes = bytes.substr(0, kLongestLine);
    cut = true;
  }
  line.bytes = bytes;
  line.cut = cut;
  line.start = start;
  lineStart_ = start;
  return true;
}

bool LogReader::next(LogLine& line) {
  for (;;) {
    const char* at = buffer_.data() + begin_;
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', end_ - begin_));
    const std::int64_t start = readTo_ - static_cast<std::int64_t>(end_ - begin_);
    if (lf) {
      const std::size_t length = static_cast<std::size_t>(lf - at);
      begin_ += length + 1;
      consumed_ = start + static_cast<std::int64_t>(length) + 1;
      if (std::exchange(skipFirst_, false)) {
        inLong_ = false;
        continue;
      }
      if (std::exchange(inLong_, false)) {
        long_.append(at, std::min(length, kLongestLine + 1 - std::min(long_.size(), kLongestLine + 1)));
        return handOut(line, long_, true, longStart_);
      }
      return handOut(line, std::string_view(at, length), false, start);
    }
    // No line end in the buffer, and it is full: a line longer than it,
    // whose first bytes are kept and the rest passed over.
    if (begin_ == 0 && end_ == buffer_.size()) {
      if (!std::exchange(inLong_, true)) {
        long_.assign(at, kLongestLine + 1);
        longStart_ = start;
      }
      begin_ = end_;
    }
    if (!fill()) return false;
  }
}

}  // namespace veldra::ctl
