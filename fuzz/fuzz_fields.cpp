// readField and atEnd over arbitrary file bytes. Reading fields always
// ends; each field read either gives a field or fails with "Input past end
// of file" (62); atEnd takes nothing away; every field that atEnd let in
// moves the file on; and how the system splits the file into reads makes
// no difference to the fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/host_results.h"
#include "host/fake_host.h"
#include "host/forwarding_host.h"
#include "fuzz_support.h"
#include "files/text_file.h"

namespace {

using veldra::testing::codeOf;
using veldra::testing::FieldRead;
using veldra::FileError;
using veldra::Host;
using veldra::TextFile;
using veldra::testing::FakeHost;

// The fake host, with each read handing over at most `chunk` bytes, as a
// pipe or a network file system may.
class ShortReads final : public veldra::testing::ForwardingHost {
 public:
  ShortReads(FakeHost& inner, std::size_t chunk) : ForwardingHost(inner), chunk_(chunk) {}
  veldra::ErrorOr<std::size_t> read(int h, char* b, std::size_t s) override { return ForwardingHost::read(h, b, std::min(s, chunk_)); }

 private:
  std::size_t chunk_;
};

struct Reading {
  std::vector<std::string> fields;  // up to the first failed read
  bool failedBeforeEnd = false;     // a read that atEnd let in failed
};

// The way the rotation reads: fields while atEnd says there is more.
Reading readWhileNotAtEnd(Host& host, std::size_t fileSize) {
  TextFile file;
  FUZZ_REQUIRE(file.open(host, "DATA.TXT", "I"));
  Reading r;
  std::size_t reads = 0;
  while (!file.atEnd()) {
    FUZZ_REQUIRE(++reads <= fileSize);
    const std::int64_t before = file.offset();
    FUZZ_REQUIRE(!file.atEnd() && file.offset() == before);  // atEnd takes nothing
    const FieldRead f = file.readField();
    FUZZ_REQUIRE(f.error == FileError::None || f.error == FileError::InputPastEnd);
    FUZZ_REQUIRE(file.offset() > before);
    FUZZ_REQUIRE(file.offset() <= static_cast<std::int64_t>(fileSize));
    FUZZ_REQUIRE(f.text.size() <= static_cast<std::size_t>(file.offset() - before));
    FUZZ_REQUIRE(f.text.find('\0') == std::string::npos);
    if (f.error != FileError::None) {
      FUZZ_REQUIRE(f.text.empty());
      r.failedBeforeEnd = true;
      break;
    }
    r.fields.push_back(f.text);
  }
  // Past the end every read fails the same way, and the end stays.
  if (!r.failedBeforeEnd) {
    for (int i = 0; i < 2; ++i) {
      FUZZ_REQUIRE(codeOf(file.readField()) == FileError::InputPastEnd);
      FUZZ_REQUIRE(file.atEnd());
    }
  }
  FUZZ_REQUIRE(file.close());
  return r;
}

// The way the node label is read: fields until one fails.
std::vector<std::string> readUntilFailure(Host& host, std::size_t fileSize) {
  TextFile file;
  FUZZ_REQUIRE(file.open(host, "DATA.TXT", "I"));
  std::vector<std::string> fields;
  for (;;) {
    const FieldRead f = file.readField();
    if (f.error != FileError::None) {
      FUZZ_REQUIRE(f.error == FileError::InputPastEnd);
      break;
    }
    fields.push_back(f.text);
    FUZZ_REQUIRE(fields.size() <= fileSize);
  }
  FUZZ_REQUIRE(file.close());
  return fields;
}

}  // namespace

// The first byte picks the read size of the second reading (1 to 64
// bytes); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 64 + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  FakeHost host;
  host.addFile("DATA.TXT", bytes);
  const Reading whole = readWhileNotAtEnd(host, bytes.size());
  const std::vector<std::string> untilFailure = readUntilFailure(host, bytes.size());
  FUZZ_REQUIRE(untilFailure == whole.fields);

  FakeHost other;
  other.addFile("DATA.TXT", bytes);
  ShortReads shortReads(other, chunk);
  const Reading pieces = readWhileNotAtEnd(shortReads, bytes.size());
  FUZZ_REQUIRE(pieces.fields == whole.fields && pieces.failedBeforeEnd == whole.failedBeforeEnd);
  FUZZ_REQUIRE(readUntilFailure(shortReads, bytes.size()) == untilFailure);

  FUZZ_REQUIRE(host.file("DATA.TXT") == bytes);  // reading never writes
  return 0;
}
