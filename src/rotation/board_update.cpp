#include "rotation/rotation.h"

#include "frame/console.h"

namespace veldra {

// Replaces the file whole: the old file or the new one, never a mix.
Outcome updateBoard(Host& host, const RotationPlan& plan) {
  const std::string& fileSpec = plan.boardSpec;
  const std::string what = "writing " + fileSpec;
  ReplacementOpened r = host.openReplacement(fileSpec);
  if (!r.ok()) return fileStop(r.error, what);
  Replacement& file = *r.file;
  FileError e = host.write(file.handle(), rewrittenBoard(plan));
  if (e == FileError::None) e = host.sync(file.handle());
  FileError closed = host.close(file.handle());
  if (e == FileError::None) e = closed;
  if (e == FileError::None) e = file.commit();
  if (e != FileError::None) {
    file.discard();
    return fileStop(e, what);
  }
  showLine(host, colour::blue, fileSpec + " Updated for Next Event");
  return Outcome::end();
}

}  // namespace veldra
