#pragma once
// What CHANGE decides, apart from what it shows and writes: the schedule
// file and PCBOARD.DAT read, today's current event and the next one, and
// the refusal that stops it. CHANGE shows and writes from a plan;
// veldractl schedule shows the same plan and writes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace veldra {

inline constexpr int kMaxEvents = 15;
inline constexpr int kMaxBoardItems = 198;
inline constexpr int kEventTimeItem = 113;

struct ScheduledEvent {
  std::string time;
  std::string days;
};

// One line of the board file as it stands: its bytes and its line end.
struct BoardLine {
  std::int64_t start = 0;
  std::string text;
  std::string ending;
};

struct BoardFile {
  std::vector<std::string> items;
  std::vector<std::int64_t> itemStarts;  // file position where each item's read began
  std::vector<BoardLine> lines;
};

// Why CHANGE would not rewrite PCBOARD.DAT, in the order it finds out.
enum class RotationRefusal {
  None,
  ScheduleNotFound,
  TooManyEvents,
  OnlyOneEvent,
  OutOfOrder,
  BoardNotFound,
  TooManyItems,
  UnknownWeekday,
  NoCurrentEvent,
  NoNextEvent,
  LayoutNotSupported,
};

struct RotationPlan {
  std::string schedulePath;  // <directory>/TAVRIKON.DAT
  std::string boardPath;     // <directory>/PCBOARD.DAT
  std::vector<ScheduledEvent> events;
  BoardFile board;
  std::string eventTime;  // item 113 as it stands
  std::string weekday;    // today's 9-character weekday name
  char today = '0';       // day digit "1" Sunday to "7" Saturday, "0" unknown
  int current = 0;        // current event number, 0 while not found
  int next = 0;           // next event number, 0 while not found
  char nextDay = '0';     // day digit the next event was found for

  RotationRefusal refusal = RotationRefusal::None;
  std::string refusalText;  // the line CHANGE shows for it
  int refusalRecord = 0;    // the schedule record it is about, 0 for none

  // A failure of a file: CHANGE's fatal stop.
  std::optional<HostError> stop;
  std::string stopWhere;

  bool stopped() const { return stop.has_value(); }
  bool succeeds() const { return !stopped() && refusal == RotationRefusal::None; }
};

// Reads the two files of the PCBoard directory and decides. With no
// weekday given, today's comes from the clock, as CHANGE takes it.
RotationPlan planRotation(Files& files, Clock& clock, const std::string& pcboardDirectory,
                          const std::optional<std::string>& weekday = std::nullopt);

// The day digit after `day`: after Saturday ('7'), Sunday ('1').
char dayAfter(char day);

// The time item 113 gets: the next event's, or empty while there is none.
std::string nextEventTime(const RotationPlan& plan);
// The texts of CHANGE's two green lines.
std::string currentEventText(const RotationPlan& plan);
std::string nextEventText(const RotationPlan& plan);

// The board file as it was, line 113 replaced, at least 198 lines.
std::string rewrittenBoard(const RotationPlan& plan);

}  // namespace veldra
