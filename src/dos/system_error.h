#pragma once
// The one table from a failed system call to the text-file layer's codes.
// Pure: the caller says which call failed and what it found on the way.
#include "host/file_error.h"

namespace veldra {

enum class FileCall {
  InputOpen,   // an existing file, for reading
  OutputOpen,  // output or exclusive: makes the file when missing
  Lock,        // the exclusive open's lock
  Read,
  Write,       // also the sync and close that finish a write
  Position,    // size and seek
};

// `directoryFound`: for ENOENT on an input open, whether the directory part
// exists (then only the file is missing).
FileError fileErrorFor(FileCall call, int err, bool directoryFound = false);

}  // namespace veldra
