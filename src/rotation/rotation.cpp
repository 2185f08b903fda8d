// CHANGE acting on its plan: the lines it shows and the board update.
#include "rotation/rotation.h"

#include "console/console.h"

namespace veldra {

namespace {

// Replaces the file whole: the old file or the new one, never a mix.
Outcome updateBoard(Files& files, const StatusLines& lines, const RotationPlan& plan) {
  const std::string& filePath = plan.boardPath;
  const std::string what = "writing " + filePath;
  ErrorOr<std::unique_ptr<Replacement>> r = files.openReplacement(filePath);
  if (!r) return fileStop(r.error(), what);
  Replacement& file = **r;
  ErrorOr<void> done = files.write(file.handle(), rewrittenBoard(plan));
  if (done) done = files.sync(file.handle());
  const ErrorOr<void> closed = files.close(file.handle());
  if (done) done = closed;
  if (done) done = file.commit();
  if (!done) {
    file.discard();
    return fileStop(done.error(), what);
  }
  showLine(lines, colour::blue, filePath + " Updated for Next Event");
  return Outcome::proceed();
}

}  // namespace

// Each line is shown where CHANGE reaches it: the current event before a
// next event that cannot be found, both before a layout it cannot keep.
Outcome rotate(Files& files, const StatusLines& lines, const std::string& pcboardDirectory) {
  showStartUp(lines);
  const RotationPlan plan = planRotation(files, lines.clock, pcboardDirectory);
  if (plan.stopped()) return fileStop(*plan.stop, plan.stopWhere);
  if (plan.current > 0) showLine(lines, colour::green, currentEventText(plan));
  if (plan.next > 0) showLine(lines, colour::green, nextEventText(plan));
  if (plan.refusal != RotationRefusal::None) {
    showLine(lines, colour::blue, plan.refusalText);
    return Outcome::fail();
  }
  if (Outcome stop = updateBoard(files, lines, plan)) return stop;
  return Outcome::end(static_cast<std::int16_t>(plan.current > 0 ? plan.current : 0));
}

}  // namespace veldra
