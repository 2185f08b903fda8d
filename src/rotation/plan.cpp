// CHANGE's decision: the schedule and PCBOARD.DAT read, the current and
// next events chosen, the new PCBOARD.DAT composed; nothing is written.
#include "rotation/plan.h"

#include <algorithm>

#include "console/console.h"
#include "text/date_format.h"
#include "console/routines.h"
#include "files/text_file.h"
#include "night/run_state.h"

namespace veldra {

namespace {

constexpr char kCtrlZ = 0x1A;

void refuse(RotationPlan& plan, RotationRefusal why, std::string text, int record = 0) {
  plan.refusal = why;
  plan.refusalText = std::move(text);
  plan.refusalRecord = record;
}

void stopOn(RotationPlan& plan, const HostError& e, const std::string& filePath) {
  plan.stop = e;
  plan.stopWhere = "reading " + filePath;
}

// Reads and checks the schedule file. Leaves 0 or 2 to 15 entries in
// order, or a refusal or a stop.
void readSchedule(Files& files, RotationPlan& plan) {
  const std::string& filePath = plan.schedulePath;
  if (fileProbe(files, filePath) != 0)
    return refuse(plan, RotationRefusal::ScheduleNotFound, "Tavrikon Data File " + filePath + " Not Found");
  TextFile file;
  if (const ErrorOr<void> opened = file.open(files, filePath, "I"); !opened) return stopOn(plan, opened.error(), filePath);
  std::vector<ScheduledEvent>& events = plan.events;
  bool tooMany = false;
  while (!file.atEnd()) {
    if (events.size() == kMaxEvents) {
      tooMany = true;
      break;
    }
    ErrorOr<std::string> time = file.readField();
    if (!time) return stopOn(plan, time.error(), filePath);
    ErrorOr<std::string> days = file.readField();
    if (!days) return stopOn(plan, days.error(), filePath);
    events.push_back({std::move(*time), std::move(*days)});
  }
  if (tooMany)
    return refuse(plan, RotationRefusal::TooManyEvents,
                  "Tavrikon Data File Events Exceed Maximum of " + numberText(kMaxEvents), kMaxEvents + 1);
  if (events.size() == 1) return refuse(plan, RotationRefusal::OnlyOneEvent, "Tavrikon Data File Only Defines 1 Event", 1);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const ScheduledEvent& a = events[i];
    const ScheduledEvent& b = events[i + 1];
    // Byte order by unsigned value, a beginning before the longer text.
    if (a.time > b.time || (a.time == b.time && a.days > b.days))
      return refuse(plan, RotationRefusal::OutOfOrder, "Tavrikon Data File Out of Order", static_cast<int>(i + 2));
  }
}

// The lines of the file up to its end or a Ctrl-Z. A line ends where a
// field would end at a line end: at a CR, with an LF right behind it.
std::vector<BoardLine> splitLines(const std::string& bytes) {
  std::vector<BoardLine> lines;
  std::size_t limit = bytes.find(kCtrlZ);
  if (limit == std::string::npos) limit = bytes.size();
  std::size_t i = 0;
  while (i < limit) {
    BoardLine line;
    line.start = static_cast<std::int64_t>(i);
    std::size_t cr = bytes.find('\r', i);
    if (cr == std::string::npos || cr >= limit) {
      line.text = bytes.substr(i, limit - i);
      i = limit;
    } else {
      line.text = bytes.substr(i, cr - i);
      std::size_t after = cr + 1;
      if (after < limit && bytes[after] == '\n') ++after;
      line.ending = bytes.substr(cr, after - cr);
      i = after;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Reads the items by the field rules, noting where each began, and keeps
// the bytes read for the lines.
void readBoard(Files& files, RotationPlan& plan) {
  const std::string& filePath = plan.boardPath;
  if (fileProbe(files, filePath) != 0)
    return refuse(plan, RotationRefusal::BoardNotFound, boardFileNotFound(filePath));
  TextFile file;
  if (const ErrorOr<void> opened = file.open(files, filePath, "I"); !opened) return stopOn(plan, opened.error(), filePath);
  BoardFile& board = plan.board;
  file.keepBytes();
  bool tooMany = false;
  while (!file.atEnd()) {
    if (board.items.size() == kMaxBoardItems) {
      tooMany = true;
      break;
    }
    const std::int64_t start = file.offset();
    ErrorOr<std::string> item = file.readField();
    if (!item) return stopOn(plan, item.error(), filePath);
    board.items.push_back(std::move(*item));
    board.itemStarts.push_back(start);
  }
  board.lines = splitLines(file.keptBytes());
  if (tooMany) return refuse(plan, RotationRefusal::TooManyItems, "PCBoard Data File Elements Exceed Expected Maximum");
  if (board.items.size() >= kEventTimeItem) plan.eventTime = board.items[kEventTimeItem - 1];
}

// Whether every item up to the event time (and the one after it) begins
// its own line, so that the event time is line 113 and nothing else.
bool eventTimeIsItsOwnLine(const BoardFile& board) {
  const std::size_t checked = std::min<std::size_t>(board.items.size(), kEventTimeItem + 1);
  for (std::size_t k = 0; k < checked; ++k)
    if (k >= board.lines.size() || board.lines[k].start != board.itemStarts[k]) return false;
  if (board.items.size() >= kEventTimeItem || board.items.empty()) return true;

  // Line 113 will be a padding line: the last item must be all of its own
  // line and end with it. Otherwise the padding lines would be read into
  // it (a quote left open, an LF at its end) or, after a comma that ends
  // it at the end of the file, as one item more, and the new time would
  // not be item 113.
  if (board.lines.size() != board.items.size()) return false;
  const std::string& last = board.lines.back().text;
  const std::size_t first = last.find_first_not_of(' ');
  const bool openQuote = first != std::string::npos && last[first] == '"' && last.find('"', first + 1) == std::string::npos;
  return !openQuote && (last.empty() || (last.back() != '\n' && last.back() != ','));
}

// Whether a time written as line 113 is read back as that one item: a
// comma would end the item early, a CR end the line, and an LF (dropped
// with the CR behind it) join the line to the next; each would move every
// item after it.
bool staysOneItem(const std::string& time) { return time.find_first_of(",\r\n") == std::string::npos; }

bool hasDay(const ScheduledEvent& e, char digit) { return e.days.find(digit) != std::string::npos; }

// Today's current event and the one that follows it in the week.
void chooseEvents(RotationPlan& plan) {
  for (int d = 0; d < 7; ++d)
    if (plan.weekday == kWeekdayNames[d]) {
      plan.today = static_cast<char>('1' + d);
      break;
    }
  if (plan.today == '0')
    return refuse(plan, RotationRefusal::UnknownWeekday, "Unable to Determine the Day of the Week for Current Event");

  const std::vector<ScheduledEvent>& events = plan.events;
  // Event numbers count from 1; 0 is none found.
  auto number = [](std::size_t i) { return static_cast<int>(i) + 1; };
  for (std::size_t i = 0; i < events.size() && plan.current == 0; ++i)
    if (events[i].time == plan.eventTime && hasDay(events[i], plan.today)) plan.current = number(i);
  if (plan.current == 0) return refuse(plan, RotationRefusal::NoCurrentEvent, "Unable to Locate Current Event in Event Table");

  plan.nextDay = plan.today;
  for (std::size_t i = static_cast<std::size_t>(plan.current); i < events.size() && plan.next == 0; ++i)
    if (hasDay(events[i], plan.today)) plan.next = number(i);
  if (plan.next == 0) {
    plan.nextDay = dayAfter(plan.today);
    for (std::size_t i = 0; i < events.size() && plan.next == 0; ++i)
      if (hasDay(events[i], plan.nextDay)) plan.next = number(i);
  }
  if (plan.next == 0) {
    plan.nextDay = '0';
    return refuse(plan, RotationRefusal::NoNextEvent, "Unable to Locate Next Event in Event Table", plan.current);
  }
  if (!eventTimeIsItsOwnLine(plan.board) || !staysOneItem(nextEventTime(plan)))
    return refuse(plan, RotationRefusal::LayoutNotSupported, "PCBoard Data File Layout Not Supported", plan.next);
}

}  // namespace

RotationPlan planRotation(Files& files, Clock& clock, const std::string& pcboardDirectory,
                          const std::optional<std::string>& weekday) {
  RotationPlan plan;
  const std::string front = pcboardDirectory + files.separator();
  plan.schedulePath = front + std::string(kScheduleFileName);
  plan.boardPath = front + std::string(kBoardFileName);
  readSchedule(files, plan);
  if (!plan.succeeds()) return plan;
  readBoard(files, plan);
  if (!plan.succeeds()) return plan;
  if (weekday) {
    plan.weekday = *weekday;
  } else {
    plan.weekday.assign(9, ' ');
    formatDate(clock, plan.weekday, "W");
  }
  chooseEvents(plan);
  return plan;
}

char dayAfter(char day) { return day == '7' ? '1' : static_cast<char>(day + 1); }

std::string nextEventTime(const RotationPlan& plan) {
  return plan.next > 0 ? plan.events[static_cast<std::size_t>(plan.next - 1)].time : std::string();
}

std::string currentEventText(const RotationPlan& plan) {
  return "Current Event is: " + plan.weekday + " at " + plan.eventTime;
}

std::string nextEventText(const RotationPlan& plan) {
  const std::string_view day = plan.nextDay >= '1' && plan.nextDay <= '7' ? kWeekdayNames[plan.nextDay - '1'] : "";
  return "Next Event is: " + std::string(day) + " at " + nextEventTime(plan);
}

std::string rewrittenBoard(const RotationPlan& plan) {
  const BoardFile& board = plan.board;
  const std::string newTime = nextEventTime(plan);
  std::string out;
  const std::size_t total = std::max<std::size_t>(board.lines.size(), kMaxBoardItems);
  for (std::size_t k = 0; k < total; ++k) {
    const bool kept = k < board.lines.size();
    const std::string ending = kept && !board.lines[k].ending.empty() ? board.lines[k].ending : "\r\n";
    if (k + 1 == kEventTimeItem)
      out += newTime;
    else if (kept)
      out += board.lines[k].text;
    out += ending;
  }
  return out;
}

}  // namespace veldra
