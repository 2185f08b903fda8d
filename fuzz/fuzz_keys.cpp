// The key decoder over arbitrary terminal bytes. One key takes at least one
// byte and no more than it was given; a key is one character or a NUL and
// a scan code; a key that is complete does not depend on what follows it;
// and reading keys from the terminal until none is left always ends, with
// every byte taken.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/fake_host.h"
#include "fuzz_support.h"
#include "console/key_decoder.h"

namespace {

using veldra::DecodedKey;

void checkOne(std::string_view bytes) {
  const DecodedKey k = veldra::decodeKey(bytes);
  if (bytes.empty()) {
    FUZZ_REQUIRE(k.key.empty() && k.consumed == 0);
    return;
  }
  FUZZ_REQUIRE(k.consumed >= 1 && k.consumed <= bytes.size());
  FUZZ_REQUIRE(k.key.size() == 1 || k.key.size() == 2);
  if (k.key.size() == 2) FUZZ_REQUIRE(k.key[0] == '\0');
  if (bytes[0] != '\x1b') FUZZ_REQUIRE(k.key == std::string(1, bytes[0]) && k.consumed == 1);
  // A sequence that may still be arriving has taken everything there was.
  if (k.incomplete) FUZZ_REQUIRE(k.consumed == bytes.size());
  if (k.plainHomeOrEnd) FUZZ_REQUIRE(k.key.size() == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // Every key at every position of the stream.
  for (std::size_t at = 0; at <= bytes.size(); ++at) checkOne(std::string_view(bytes).substr(at));

  // A complete key reads the same whatever comes behind it.
  const DecodedKey first = veldra::decodeKey(bytes);
  if (!first.incomplete && first.consumed > 0) {
    for (std::string_view behind : {std::string_view("\x1b"), std::string_view("[1;5H"), std::string_view(bytes)}) {
      const DecodedKey longer = veldra::decodeKey(bytes + std::string(behind));
      FUZZ_REQUIRE(longer.key == first.key && longer.consumed == first.consumed && !longer.incomplete);
    }
  }

  // Drained from the terminal: the bytes arrive in one piece, the first
  // byte of the input says whether Ctrl is held.
  veldra::testing::FakeHost host;
  host.ctrlState = size > 0 ? static_cast<int>(data[0] % 3) - 1 : -1;
  host.type(bytes);
  veldra::KeyQueue queue;
  std::size_t keys = 0;
  for (;;) {
    const std::string key = veldra::readKey(host, queue);
    if (key.empty()) break;
    FUZZ_REQUIRE(key.size() == 1 || (key.size() == 2 && key[0] == '\0'));
    ++keys;
    FUZZ_REQUIRE(keys <= bytes.size());
  }
  FUZZ_REQUIRE(queue.empty());
  FUZZ_REQUIRE(host.readKeyBytes(64).empty());
  FUZZ_REQUIRE(size == 0 || keys >= 1);
  return 0;
}
