#include "rotation/rotation.h"

#include "console/console.h"

namespace veldra {

// Each line is shown where CHANGE reaches it: the current event before a
// next event that cannot be found, both before a layout it cannot keep.
Outcome rotate(Host& host, RunState& run) {
  run.exitStatus = 0;
  showStartUp(host);
  const RotationPlan plan = planRotation(host, run.pcboardDirectory);
  if (plan.stopped()) return fileStop(plan.stop, plan.stopWhere);
  if (plan.current > 0) {
    run.exitStatus = static_cast<std::int16_t>(plan.current);
    showLine(host, colour::green, currentEventText(plan));
  }
  if (plan.next > 0) showLine(host, colour::green, nextEventText(plan));
  if (plan.refusal != Refusal::None) {
    showLine(host, colour::blue, plan.refusalText);
    return Outcome::fail();
  }
  return updateBoard(host, plan);
}

}  // namespace veldra
