// The picture's file: the installation's names, and the words of a refusal.
#include "ctl/outputs/picture.h"

#include <cstring>

#include "night/run_state.h"
#include "text/ascii.h"

namespace veldra::ctl {

// Expects the bare last entry of a path, as reportCommand passes it: with a directory in front,
// none of the comparisons would match.
bool installationName(std::string_view entry) {
  const std::string name = asciiUpper(entry);
  // The log's name is matched as a prefix, so a rotated log with a suffix such as .1 is refused
  // too; the other two must match whole.
  return name == kScheduleFileName || name == kBoardFileName || name.starts_with(kEventLogName);
}

// `guardedAs` is used for GuardedFile alone; the other refusals ignore it.
Problem pictureRefused(PictureRefusal why, const std::string& path, const std::string& guardedAs) {
  switch (why) {
    case PictureRefusal::InstallationName:
      return Problem(ProblemKind::PictureRefused, path + ": not written, it is a file of the installation");
    case PictureRefusal::NotRegular:
      return Problem(ProblemKind::PictureRefused,
                     path + ": not written, it is not a regular file (- writes to standard output)");
    case PictureRefusal::GuardedFile:
      return Problem(ProblemKind::PictureRefused, path + ": not written, it is " + guardedAs + " under another name");
    case PictureRefusal::OtherNames:
      return Problem(ProblemKind::PictureRefused,
                     path + ": not written, it has other names, and may be a file of the installation");
  }
  // Reached only by a value outside the enumerators, as every case above returns.
  return Problem(ProblemKind::PictureRefused, path + ": not written");
}

// `errnum` is the errno saved at the failure, since later calls may change errno.
Problem pictureFailed(const std::string& path, int errnum) {
  return Problem(ProblemKind::PictureFailed, path + ": " + std::strerror(errnum));
}

}  // namespace veldra::ctl
