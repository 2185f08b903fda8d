// gzip files inflated as they are read, through zlib.
#include "linux/inflating_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldra {

namespace {

// Both the size of the input buffer and the most that one read of a compressed file returns.
constexpr std::size_t kChunk = 64 * 1024;

struct Magic {
  std::string_view bytes;
  const char* format;
};
// The compressions a rotation tool may leave besides gzip's.
constexpr Magic kOtherCompressions[] = {
    {"\xfd" "7zXZ", "xz"}, {"BZh", "bzip2"}, {"\x28\xb5\x2f\xfd", "zstd"}, {"\x04\x22\x4d\x18", "lz4"}};
// Two bytes are enough to be taken as gzip: a file of just these opens, and its first read reports
// it cut short.
constexpr std::string_view kGzip = "\x1f\x8b";

}  // namespace

// One compressed file: its stream, and how far into what it holds the
// reading is.
class InflatingFiles::Inflated {
 public:
  Inflated(Files& files, int handle, std::string name) : files_(files), handle_(handle), name_(std::move(name)) {
    inflateInit2(&z_, 16 + MAX_WBITS);
  }
  ~Inflated() { inflateEnd(&z_); }
  // zlib's state points back at z_, so the object must stay where it was built; the map holds it
  // by pointer.
  Inflated(const Inflated&) = delete;
  Inflated& operator=(const Inflated&) = delete;

  // Some bytes of what the file holds; 0 at its end.
  ErrorOr<std::size_t> read(char* buffer, std::size_t size) {
    z_.next_out = reinterpret_cast<Bytef*>(buffer);
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, kChunk));
    const uInt room = z_.avail_out;
    // Goes round until at least one byte comes out, since a gzip header or an empty member uses
    // input and yields nothing. So 0 is returned only at the true end. Input left over from the
    // last call is used before more is read.
    while (z_.avail_out == room) {
      if (z_.avail_in == 0) {
        const ErrorOr<std::size_t> got = files_.read(handle_, in_.data(), in_.size());
        if (!got) return got.error();
        if (*got == 0) {
          // The end of the file is a proper end only right after a member's trailer.
          if (!ended_) return damaged("it ends inside its compressed data (cut short?)");
          break;
        }
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(*got);
      }
      // Another member follows (gzip a >> b): it is read on as one file.
      if (ended_ && inflateReset(&z_) != Z_OK) return damaged("its compressed data is damaged");
      ended_ = false;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        return damaged(std::string("its compressed data is damaged") + (z_.msg ? std::string(": ") + z_.msg : ""));
    }
    // With room for 100 bytes and 40 still free, 60 were made.
    const std::size_t n = room - z_.avail_out;
    at_ += static_cast<std::int64_t>(n);
    return n;
  }

  // Read again from the start up to `position`.
  ErrorOr<void> skipTo(std::int64_t position) {
    // Inflating only goes forward. From 1000 to 1500, 500 bytes are read and dropped; from 1000 to
    // 300, the file is rewound and 300 are. The input still buffered belongs to the old place, so
    // avail_in is cleared too.
    if (position < at_) {
      if (auto moved = files_.seek(handle_, 0); !moved) return moved.error();
      inflateReset(&z_);
      z_.avail_in = 0;
      ended_ = false;
      at_ = 0;
    }
    std::vector<char> skipped(kChunk);
    while (at_ < position) {
      const ErrorOr<std::size_t> n = read(skipped.data(), static_cast<std::size_t>(std::min<std::int64_t>(
                                                             position - at_, static_cast<std::int64_t>(kChunk))));
      if (!n) return n.error();
      // A position past the end is no error: at_ stays at the end, which is what size() relies on.
      if (*n == 0) break;
    }
    return {};
  }

  ErrorOr<std::int64_t> size() {
    if (!size_) {
      const std::int64_t was = at_;
      // No file reaches INT64_MAX, so this stops at the end with at_ as the full length. The old
      // position is then reached by inflating again from the start; later calls use the kept size.
      if (auto skipped = skipTo(INT64_MAX); !skipped) return skipped.error();
      size_ = at_;
      if (auto back = skipTo(was); !back) return back.error();
    }
    return *size_;
  }

 private:
  HostError damaged(std::string why) const { return HostError::refused("read", name_, std::move(why)); }

  Files& files_;
  // Borrowed: the destructor ends the zlib stream, and InflatingFiles::close closes the handle.
  int handle_;
  std::string name_;
  z_stream z_{};
  std::vector<char> in_ = std::vector<char>(kChunk);
  bool ended_ = false;
  std::int64_t at_ = 0;
  std::optional<std::int64_t> size_;
};

InflatingFiles::InflatingFiles(Files& files) : files_(files) {}
// Defined here, where Inflated is complete, as the map's unique_ptr needs to delete it.
InflatingFiles::~InflatingFiles() = default;

ErrorOr<int> InflatingFiles::openInput(std::string_view name) {
  ErrorOr<int> o = files_.openInput(name);
  if (!o) return o;
  char head[6] = {};
  std::size_t got = 0;
  // A read may give fewer bytes than asked. An end or an error just stops the loop, and the file
  // is judged by the `got` bytes there are; an empty one matches nothing and is read as it is.
  while (got < sizeof head) {
    const ErrorOr<std::size_t> r = files_.read(*o, head + got, sizeof head - got);
    if (!r || *r == 0) break;
    got += *r;
  }
  const std::string_view start(head, got);
  for (const Magic& m : kOtherCompressions)
    if (start.starts_with(m.bytes)) {
      (void)files_.close(*o);
      return HostError::refused("open", std::string(name),
                                std::string("compressed with ") + m.format + ", which is not read: only gzip is (" +
                                    m.format + " -dc, then --log -)");
    }
  // The bytes looked at must be read again, by the caller from a plain file or by zlib, which
  // needs the header.
  if (auto moved = files_.seek(*o, 0); !moved) {
    (void)files_.close(*o);
    return moved.error();
  }
  if (start.starts_with(kGzip)) inflated_[*o] = std::make_unique<Inflated>(files_, *o, std::string(name));
  return o;
}

// A handle without an entry in the map is a plain file and goes straight to the files underneath.
ErrorOr<std::size_t> InflatingFiles::read(int handle, char* buffer, std::size_t size) {
  const auto it = inflated_.find(handle);
  return it == inflated_.end() ? files_.read(handle, buffer, size) : it->second->read(buffer, size);
}

ErrorOr<void> InflatingFiles::seek(int handle, std::int64_t position) {
  const auto it = inflated_.find(handle);
  return it == inflated_.end() ? files_.seek(handle, position) : it->second->skipTo(position);
}

ErrorOr<std::int64_t> InflatingFiles::size(int handle) {
  const auto it = inflated_.find(handle);
  return it == inflated_.end() ? files_.size(handle) : it->second->size();
}

ErrorOr<void> InflatingFiles::close(int handle) {
  // Erased before the close, so that a later file given the same handle number does not meet the
  // old stream. For a plain file this does nothing.
  inflated_.erase(handle);
  return files_.close(handle);
}

}  // namespace veldra
