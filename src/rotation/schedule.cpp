#include "rotation/rotation.h"

#include "frame/console.h"
#include "frame/frame.h"
#include "support/routines.h"
#include "support/text_file.h"

namespace veldra {

Outcome readSchedule(Host& host, RunState& run, std::vector<ScheduledEvent>& events) {
  events.clear();
  const std::string fileSpec = run.pcboardDirectory + "/TAVRIKON.DAT";
  if (fileProbe(host, fileSpec) != 0) {
    showLine(host, colour::blue, "Tavrikon Data File " + fileSpec + " Not Found");
    return Outcome::fail();
  }
  const std::string where = "reading " + fileSpec;
  if (FileError e = open(host, run.file1, fileSpec, "I"); e != FileError::None)
    return fileStop(e, where);
  bool tooMany = false;
  while (!atEnd(host, run.file1)) {
    if (events.size() == kMaxEvents) {
      tooMany = true;
      break;
    }
    Field time = readField(host, run.file1);
    Field days = time.error == FileError::None ? readField(host, run.file1) : Field{};
    if (FileError e = time.error != FileError::None ? time.error : days.error; e != FileError::None) {
      close(host, run.file1);
      return fileStop(e, where);
    }
    events.push_back({std::move(time.text), std::move(days.text)});
  }
  close(host, run.file1);
  if (tooMany) {
    showLine(host, colour::blue, "Tavrikon Data File Events Exceed Maximum of " + numberText(kMaxEvents));
    return Outcome::fail();
  }
  if (events.size() == 1) {
    showLine(host, colour::blue, "Tavrikon Data File Only Defines 1 Event");
    return Outcome::fail();
  }
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const ScheduledEvent& a = events[i];
    const ScheduledEvent& b = events[i + 1];
    // Byte order by unsigned value, a beginning before the longer text.
    if (a.time > b.time || (a.time == b.time && a.days > b.days)) {
      showLine(host, colour::blue, "Tavrikon Data File Out of Order");
      return Outcome::fail();
    }
  }
  return Outcome::next();
}

Outcome rotate(Host& host, RunState& run) {
  run.exitStatus = 0;
  showStartUp(host);
  std::vector<ScheduledEvent> events;
  if (Outcome o = readSchedule(host, run, events); !o.goesOn()) return o;
  return updateBoard(host, run, events);
}

}  // namespace veldra
