// gzip through zlib, the library gzip's own format comes from.
#include "linux/gzip_file.h"

#include <unistd.h>
#include <zlib.h>

#include <string>

namespace veldra::posix {

namespace {

// The zlib stream, ended on every way out.
class Deflation {
 public:
  Deflation() {
    // 15 + 16: the largest window, with gzip's header and trailer.
    ready_ = ::deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflation() {
    // deflateEnd is due only after deflateInit2 succeeded, which ready_ records.
    if (ready_) ::deflateEnd(&stream_);
  }
  // zlib's state points back at its own z_stream, so a copy could not be used and would free that
  // state twice.
  Deflation(const Deflation&) = delete;
  Deflation& operator=(const Deflation&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

ErrorOr<void> gzipInto(const Descriptor& from, std::string_view fromName, const Descriptor& to,
                       std::string_view toName) {
  Deflation deflation;
  if (!deflation.ready()) return HostError::refused("deflate", std::string(fromName), "zlib cannot start");
  z_stream& z = deflation.stream();
  unsigned char in[65536];
  unsigned char out[65536];
  int flush = Z_NO_FLUSH;
  // The read that returns 0 sets Z_FINISH, and that last pass writes out what zlib still holds and
  // the trailer. An empty input thus still gives a complete gzip stream.
  while (flush != Z_FINISH) {
    const ssize_t n = retried([&] { return ::read(from.get(), in, sizeof in); });
    if (n < 0) return HostError("read", std::string(fromName), errno);
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    // A full `out` may mean that more is waiting, so deflate runs until it leaves room; only then
    // is `in` used up and free for the next read. A further pass with nothing to do may return
    // Z_BUF_ERROR, which is harmless.
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      if (::deflate(&z, flush) == Z_STREAM_ERROR) return HostError::refused("deflate", std::string(fromName), "zlib failed");
      const std::size_t made = sizeof out - z.avail_out;
      if (const int err = writeAll(to.get(), std::string_view(reinterpret_cast<const char*>(out), made)); err != 0)
        return HostError("write", std::string(toName), err);
    } while (z.avail_out == 0);
  }
  return {};
}

}  // namespace veldra::posix
