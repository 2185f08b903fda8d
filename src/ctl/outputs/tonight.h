#pragma once
// Tonight as status and check see it: the newest night of the log's tail,
// judged once with the cells, and check's verdict on it, which status
// shows too.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "ctl/judgement/judgement.h"
#include "ctl/outputs/commands.h"

namespace veldra::ctl {

struct Tonight {
  std::string logPath;
  std::int64_t now = 0;
  std::deque<Night> nights;  // in log order, tonight last
  std::optional<Judgement> judgement;  // of tonight; none without a night
  bool rotatedLog = false;             // nothing of it runs now
  std::string cellsStore;
  std::optional<Problem> cellsProblem;  // the cells could not be read: the log alone judged
};
ErrorOr<Tonight, Problem> lookAtTonight(Files& files, Clock& clock, const LookOptions& options, const CellsView* cells);

// check's status, its line without "VELDRA WORD - ", and its performance data.
struct Verdict {
  int status = kUnknown;
  std::string line;
  std::string perf;
};
Verdict verdictOn(const Tonight& t, const LookOptions& options);

}  // namespace veldra::ctl
