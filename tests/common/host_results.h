#pragma once
// The host's results as the tests compare them: a handle, a count or a
// size beside the error code, the code None where the call succeeded.
#include <cstddef>
#include <cstdint>

#include "host/result.h"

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

struct FileSize {
  FileSize(const ErrorOr<std::int64_t>& r) : bytes(r ? *r : 0), error(codeOf(r)) {}
  std::int64_t bytes;
  FileError error;
  bool ok() const { return error == FileError::None; }
};

}  // namespace veldra::testing
