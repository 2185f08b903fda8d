#pragma once
// One judgement of a night, which status, report, check, the JSON and the
// picture all show, so that they cannot disagree: the night's state, why,
// what clears it, and its anomalies, each with what probably happened and
// what to do. A night still open is judged against bounds, so that a board
// held down is called stuck within one poll of the bound, not hours later.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/reading/cells.h"
#include "ctl/reading/night.h"
#include "night/run_state.h"

namespace veldra::ctl {

enum class NightState { WaitingForNodes, WaitingForOperator, EventRunning, Completed, Failed, Stuck, Interfered };
std::string_view nightStateText(NightState s);

// A state a sysop must act on: failed, stuck, interfered.
bool needsAction(NightState s);

// The monitoring statuses.
enum Status { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
std::string_view statusWord(int status);

// The longest wait a node can be given (the documents' maximum of
// minutes, for the nodes and the operator alike), in seconds.
inline constexpr std::int64_t kLongestWait = kLongestWaitMinutes * 60;
// Past its longest wait a node logs its give-up at the next poll; this
// margin covers a loaded machine and the log's lock on top of that.
inline constexpr std::int64_t kWaitMargin = 60;
// After "Event Ended" the secondary nodes see the flag at 0 at their next
// poll: a poll and this margin pass before their silence is an anomaly.
inline constexpr std::int64_t kEndMargin = 3;
inline constexpr std::int64_t kEndGrace = kPollInterval + kEndMargin;
// The longest an event may run before the night is stuck (--max-event).
inline constexpr std::int64_t kDefaultMaxEvent = 4 * 3600;
// A board whose newest night is older than this has stopped (--within).
inline constexpr int kDefaultWithinHours = 26;

struct Anomaly {
  std::string what;      // CP437, labels as the log holds them
  std::string probably;  // what probably happened
  std::string clears;    // what to do
  int status = kWarning;
};

struct Judgement {
  NightState state = NightState::Completed;
  std::string reason;  // one clause, CP437
  std::string clears;  // what clears the state, or empty
  std::optional<std::int64_t> since, until;  // of the state; until: at most until
  int status = kOk;    // the night's, its anomalies' included
  std::vector<Anomaly> anomalies;
  std::vector<std::string> notes;  // no anomaly: "Node 3 not down yet", "begun in an earlier log"
  std::int64_t asOf = 0;  // how far the night has got: now while it is open, else its last line
};

struct JudgeContext {
  std::int64_t now = 0;
  std::int64_t maxEvent = kDefaultMaxEvent;
  // The cells, for the newest night only (null, or unread bytes, when unknown).
  const CellsView* cells = nullptr;
  std::string logName;  // for "begun in an earlier log"
  // The log is a rotated one (TAVRIKON.LOG.1): nothing later of the night
  // is in it, and today's cells are not its.
  bool rotatedLog = false;
};

Judgement judge(const Night& n, const JudgeContext& c);

}  // namespace veldra::ctl
