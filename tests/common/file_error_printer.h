#pragma once
// How a failing test names a file error: "Path/File access error (75)".
#include <ostream>

#include "host/file_error.h"

namespace veldra {

inline std::ostream& operator<<(std::ostream& os, FileError e) {
  if (e == FileError::None) return os << "no error (0)";
  return os << fileErrorText(e) << " (" << static_cast<int>(e) << ")";
}

}  // namespace veldra
