// Reads the growing log by whole lines, each at its position. A line is
// handed out as a view of the read buffer where it lies whole in it, as
// nearly every line does: the bytes are not copied.
#include "ctl/reading/log_reader.h"

#include <algorithm>
#include <cstdint>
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

// The bytes are all at hand: the "buffer" is the memory itself, and its
// positions are the log's.
LogReader::LogReader(std::string_view memory, std::int64_t from, std::int64_t to)
    : to_(to), readTo_(from), consumed_(from), memory_(memory), inMemory_(true) {
  skipFirst_ = from > 0;
  if (from > 0) readTo_ = consumed_ = from - 1;
  const auto size = static_cast<std::int64_t>(memory.size());
  shrank_ = to > size;
  to_ = std::min(to, size);
  begin_ = static_cast<std::size_t>(std::min(readTo_, to_));
  end_ = static_cast<std::size_t>(to_);
  readTo_ = to_;
}

void LogBlock::reserve(std::size_t n) {
  if (n <= capacity) return;
  auto bigger = std::make_unique_for_overwrite<char[]>(n);
  if (size > 0) std::memcpy(bigger.get(), room.get(), size);
  room = std::move(bigger);
  capacity = n;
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
  if (inMemory_) {
    return 0;  // every byte is in the "buffer" already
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
  if (inMemory_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t count = readSome(buffer_.data() + end_, buffer_.size() - end_);
  end_ += count;
  return count > 0;
}

bool LogReader::nextBlock(LogBlock& block, std::size_t size) {
  block.size = 0;
  if (inMemory_) {
    // Whole lines of the memory from where the reading is, to the first
    // line end past `size` (or the last one there is).
    const std::string_view rest(bytes() + begin_, end_ - begin_);
    std::size_t lf = rest.find('\n', std::min(size, rest.size()) - (rest.empty() || size == 0 ? 0 : 1));
    if (lf == std::string_view::npos) lf = rest.rfind('\n');
    const std::size_t take = lf == std::string_view::npos ? 0 : lf + 1;
    block.reserve(take);
    std::memcpy(block.room.get(), rest.data(), take);
    block.size = take;
    begin_ += take;
    consumed_ = static_cast<std::int64_t>(begin_);
    return take > 0;
  }
  // The bytes the buffer holds of a line not yet ended go first.
  const std::size_t held = end_ - begin_;
  block.reserve(std::max(size, held) + kLongestLine);
  std::memcpy(block.room.get(), buffer_.data() + begin_, held);
  block.size = held;
  begin_ = end_ = 0;
  std::size_t lineEnd = std::string_view(block.room.get(), held).rfind('\n');
  while (block.size < size || lineEnd == std::string_view::npos) {
    block.reserve(block.size + std::max(size, kLongestLine));
    const std::size_t had = block.size;
    const std::size_t count = readSome(block.room.get() + had, block.capacity - had);
    if (count == 0) break;
    block.size += count;
    if (const std::size_t lf = std::string_view(block.room.get() + had, count).rfind('\n'); lf != std::string_view::npos)
      lineEnd = had + lf;
  }
  // What follows the last line end waits for the next block.
  const std::size_t whole = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  if (block.size - whole > buffer_.size()) buffer_.resize(block.size - whole);
  std::memcpy(buffer_.data(), block.room.get() + whole, block.size - whole);
  end_ = block.size - whole;
  block.size = whole;
  consumed_ = readTo_ - static_cast<std::int64_t>(end_);
  return whole > 0;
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
    const char* at = bytes() + begin_;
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
    if (!inMemory_ && begin_ == 0 && end_ == buffer_.size()) {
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
