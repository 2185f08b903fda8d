#pragma once
// The host's results as the tests compare them: a handle, a count, a size
// or a replacement beside the error code, the code None where the call
// succeeded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"

namespace veldra::testing {

template <class T>
FileError codeOf(const ErrorOr<T>& r) {
  return r ? FileError::None : r.error().code();
}

struct Opened {
  Opened(const ErrorOr<int>& r) : handle(r ? *r : -1), error(codeOf(r)) {}
  int handle;
  FileError error;
  bool ok() const { return error == FileError::None; }
};

struct Transfer {
  Transfer(const ErrorOr<std::size_t>& r) : count(r ? *r : 0), error(codeOf(r)) {}
  std::size_t count;
  FileError error;
};

// A field of a text file: its text, or the code of why there is none
// (its text then empty).
struct FieldRead {
  FieldRead() = default;
  FieldRead(const ErrorOr<std::string>& r) : text(r ? *r : std::string()), error(codeOf(r)) {}
  std::string text;
  FileError error = FileError::None;
};

// A replacement made ready, or the code of why it cannot be had.
struct ReplacementMade {
  ReplacementMade(ErrorOr<std::unique_ptr<Replacement>>&& r)
      : file(r ? std::move(*r) : nullptr), error(codeOf(r)) {}
  std::unique_ptr<Replacement> file;
  FileError error;
  bool ok() const { return error == FileError::None; }
};

struct FileSize {
  FileSize(const ErrorOr<std::int64_t>& r) : bytes(r ? *r : 0), error(codeOf(r)) {}
  std::int64_t bytes;
  FileError error;
  bool ok() const { return error == FileError::None; }
};

}  // namespace veldra::testing
