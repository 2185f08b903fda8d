// The table from a failed system call to the program's DOS error codes.
#include "dos/system_error.h"

#include <cerrno>

namespace veldra {

FileError fileErrorFor(FileCall call, int err, bool directoryFound) {
  switch (call) {
    case FileCall::InputOpen:
    case FileCall::OutputOpen: {
      const bool creating = call == FileCall::OutputOpen;
      switch (err) {
        case ENOENT:
          // An output open makes a missing file, so ENOENT there means a directory part is
          // missing, whatever directoryFound says; only an input open can report the file itself.
          return !creating && directoryFound ? FileError::FileNotFound : FileError::PathNotFound;
        case ENOTDIR: return FileError::PathNotFound;
        case EMFILE:
        case ENFILE: return FileError::TooManyFiles;
        case ENOSPC:
        // A disk or quota too full to make the file is reported as too many files, whereas Write
        // below answers DiskFull.
        case EDQUOT: return creating ? FileError::TooManyFiles : FileError::PathFileAccess;
        default: return FileError::PathFileAccess;
      }
    }
    case FileCall::Lock:
      // EWOULDBLOCK means another open holds the lock.
      return err == EWOULDBLOCK ? FileError::PermissionDenied : FileError::PathFileAccess;
    case FileCall::Write:
      switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return FileError::DiskFull;
        default: return FileError::PathFileAccess;
      }
    case FileCall::Read:
    case FileCall::Position: return FileError::PathFileAccess;
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return FileError::PathFileAccess;
}

}  // namespace veldra
