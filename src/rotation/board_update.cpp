#include "rotation/rotation.h"

#include "console/console.h"

namespace veldra {

// Replaces the file whole: the old file or the new one, never a mix.
Outcome updateBoard(Host& host, const RotationPlan& plan) {
  const std::string& fileSpec = plan.boardSpec;
  const std::string what = "writing " + fileSpec;
  Replacement r = host.openReplacement(fileSpec);
  if (!r.ok()) return fileStop(r.error, what);
  FileError e = host.write(r.handle, rewrittenBoard(plan));
  if (e == FileError::None) e = host.sync(r.handle);
  FileError closed = host.close(r.handle);
  if (e == FileError::None) e = closed;
  if (e == FileError::None) e = host.commitReplacement(r);
  if (e != FileError::None) {
    host.discardReplacement(r);
    return fileStop(e, what);
  }
  showLine(host, colour::blue, fileSpec + " Updated for Next Event");
  return Outcome::end();
}

}  // namespace veldra
