// The table from a failed system call to the text-file layer's codes.
#include "dos/system_error.h"
#include "common/file_error_printer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace veldra {
namespace {

// Gives the failure message a readable name for the call. The switch has no default, so a compiler
// that warns about unhandled enumerators can point here when FileCall grows.
const char* callName(FileCall call) {
  switch (call) {
    case FileCall::InputOpen: return "input open";
    case FileCall::OutputOpen: return "output open";
    case FileCall::Lock: return "lock";
    case FileCall::Read: return "read";
    case FileCall::Write: return "write";
    case FileCall::Position: return "size or seek";
  }
  // Reached only by a value that is none of the enumerators above.
  return "?";
}

// The same errno means different things for different calls, so the call is part of the key.
// ENOSPC is PathFileAccess on an input open, TooManyFiles on an output open and DiskFull on a
// write.
TEST(FileErrorFor, EverySituationOfTheTable) {
  const struct {
    FileCall call;
    int err;
    // This decides between two results for ENOENT on an input open: FileNotFound when the
    // directory is there, PathNotFound when it is not. On an output open both values give
    // PathNotFound. The other rows pass false.
    bool directoryFound;
    FileError expected;
  } rows[] = {
      {FileCall::InputOpen, ENOENT, true, FileError::FileNotFound},
      {FileCall::InputOpen, ENOENT, false, FileError::PathNotFound},
      {FileCall::InputOpen, ENOTDIR, false, FileError::PathNotFound},
      {FileCall::InputOpen, EMFILE, false, FileError::TooManyFiles},
      {FileCall::InputOpen, ENFILE, false, FileError::TooManyFiles},
      {FileCall::InputOpen, ENOSPC, false, FileError::PathFileAccess},
      {FileCall::InputOpen, EACCES, false, FileError::PathFileAccess},
      {FileCall::InputOpen, EISDIR, false, FileError::PathFileAccess},
      {FileCall::OutputOpen, ENOENT, true, FileError::PathNotFound},  // the directory went away
      {FileCall::OutputOpen, ENOENT, false, FileError::PathNotFound},
      {FileCall::OutputOpen, ENOTDIR, false, FileError::PathNotFound},
      {FileCall::OutputOpen, EMFILE, false, FileError::TooManyFiles},
      {FileCall::OutputOpen, ENFILE, false, FileError::TooManyFiles},
      {FileCall::OutputOpen, ENOSPC, false, FileError::TooManyFiles},
      {FileCall::OutputOpen, EDQUOT, false, FileError::TooManyFiles},
      {FileCall::OutputOpen, EACCES, false, FileError::PathFileAccess},
      {FileCall::OutputOpen, EPERM, false, FileError::PathFileAccess},
      {FileCall::OutputOpen, EROFS, false, FileError::PathFileAccess},
      {FileCall::OutputOpen, EISDIR, false, FileError::PathFileAccess},
      {FileCall::Lock, EWOULDBLOCK, false, FileError::PermissionDenied},
      {FileCall::Lock, ENOLCK, false, FileError::PathFileAccess},
      {FileCall::Lock, EBADF, false, FileError::PathFileAccess},
      {FileCall::Read, EIO, false, FileError::PathFileAccess},
      {FileCall::Read, EISDIR, false, FileError::PathFileAccess},
      {FileCall::Write, ENOSPC, false, FileError::DiskFull},
      {FileCall::Write, EDQUOT, false, FileError::DiskFull},
      {FileCall::Write, EFBIG, false, FileError::DiskFull},
      {FileCall::Write, EIO, false, FileError::PathFileAccess},
      {FileCall::Write, EBADF, false, FileError::PathFileAccess},
      {FileCall::Position, EIO, false, FileError::PathFileAccess},
      {FileCall::Position, ESTALE, false, FileError::PathFileAccess},
  };
  // One loop checks all rows without stopping at a failure, and the message names call, system
  // error and directory flag, since a row has no name of its own.
  for (const auto& r : rows)
    EXPECT_EQ(fileErrorFor(r.call, r.err, r.directoryFound), r.expected)
        << callName(r.call) << " failing with " << std::strerror(r.err)
        << (r.directoryFound ? ", directory found" : "");
}

}  // namespace
}  // namespace veldra
