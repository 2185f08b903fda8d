// veldractl schedule: CHANGE's plan, made as CHANGE makes it, told and not
// carried out.
#include "ctl/outputs/commands.h"
#include "ctl/outputs/cp437.h"
#include "night/outcome.h"
#include "rotation/plan.h"
#include "text/ascii.h"
#include "text/date_format.h"
#include "console/routines.h"

namespace veldra::ctl {

namespace {

// A weekday named in any case by at least its first three letters.
std::optional<std::string> weekdayNamed(const std::string& day) {
  // Both sides are put in upper case, so "tue" finds Tuesday. What is returned is the table's own
  // spelling, any trailing blanks included, and not what was typed.
  const std::string wanted = asciiUpper(day);
  // Three letters are enough to tell the seven apart: Sunday from Saturday, and Tuesday from
  // Thursday. Anything shorter is refused, not settled by the first match.
  if (wanted.size() >= 3)
    for (std::string_view name : kWeekdayNames) {
      // Trailing blanks are dropped for the comparison, so that a name typed with letters too
      // many, such as "Sundays", is longer than the full name and fails the length test.
      std::string full = asciiUpper(name);
      while (!full.empty() && full.back() == ' ') full.pop_back();
      if (wanted.size() <= full.size() && full.compare(0, wanted.size(), wanted) == 0) return std::string(name);
    }
  return std::nullopt;
}

// A table of the records, numbered from 1, with a star under each day a record runs on. The width
// starts at 5, so `width - 4`, the blanks after the heading "time", cannot wrap below zero.
std::string grid(const RotationPlan& plan) {
  std::size_t width = 5;
  for (const ScheduledEvent& e : plan.events) width = std::max(width, toUtf8(e.time).size());
  std::string s = "   #  " + std::string("time") + std::string(width - 4, ' ') + "  Sun Mon Tue Wed Thu Fri Sat  days\n";
  for (std::size_t i = 0; i < plan.events.size(); ++i) {
    const ScheduledEvent& e = plan.events[i];
    const std::string time = toUtf8(e.time);
    char number[24];
    std::snprintf(number, sizeof number, "%4zu", i + 1);
    s += std::string(number) + "  " + time + std::string(width - time.size(), ' ') + " ";
    // The digits '1' to '7' stand for Sunday to Saturday, as in the heading. Each day takes four
    // characters, which puts the star under the last letter of its name. Days "17" give stars
    // under Sun and Sat.
    for (char d = '1'; d <= '7'; ++d) s += e.days.find(d) != std::string::npos ? "   *" : "    ";
    s += "   " + toUtf8(e.days) + "\n";
  }
  return s;
}

// `number` counts from 1 and must name a record the plan holds; 0 would index before the first.
std::string record(const RotationPlan& plan, int number) {
  const ScheduledEvent& e = plan.events[static_cast<std::size_t>(number - 1)];
  return "record " + std::to_string(number) + " (" + toUtf8(e.time) + "," + toUtf8(e.days) + ")";
}

// What the refusal is about, in a sysop's words.
std::string refusalDetail(const RotationPlan& plan) {
  // The record number is read only by the refusals that speak of one. For a record out of order it
  // must be at least 2, since the record above it is named too. Refusals without a case give an
  // empty text, which the caller leaves out.
  const int n = plan.refusalRecord;
  switch (plan.refusal) {
    case RotationRefusal::TooManyEvents: return "a record " + std::to_string(n) + " begins; 15 is the most";
    case RotationRefusal::OnlyOneEvent: return "the only record is " + record(plan, 1);
    case RotationRefusal::OutOfOrder: return record(plan, n) + " sorts before " + record(plan, n - 1) + " above it";
    case RotationRefusal::UnknownWeekday: return "the day \"" + toUtf8(plan.weekday) + "\" is none of the seven";
    case RotationRefusal::NoCurrentEvent:
      return "item 113 holds \"" + toUtf8(plan.eventTime) + "\": no record has that time with day " + plan.today +
             " (" + toUtf8(plan.weekday) + ")";
    case RotationRefusal::NoNextEvent:
      // The days wrap: after '7' comes '1', after '3' comes '4'. The cast keeps the sum a
      // character, so that it joins the text as a digit.
      return "no record after " + record(plan, n) + " runs on day " + plan.today + ", and none on day " +
             (plan.today == '7' ? '1' : static_cast<char>(plan.today + 1));
    case RotationRefusal::LayoutNotSupported:
      return "line 113 of " + toUtf8(plan.boardPath) + " is not item 113 alone, or " + record(plan, n) +
             "'s time would not read back as one item";
    default: return "";
  }
}

}  // namespace

// Returns 0 when CHANGE would write the next event, 1 when it would refuse or stop, and 2 when the
// day is not understood or the plan meets another file error. The cases of 2 go to `err`, the rest
// to `out`.
int scheduleCommand(Host& host, const std::string& directory, const std::optional<std::string>& day,
                    const Style& style, const Sink& out, const Sink& err) {
  std::optional<std::string> weekday;
  if (day) {
    weekday = weekdayNamed(*day);
    if (!weekday) {
      err("veldractl: --day " + *day + ": not a weekday (Sunday to Saturday, at least three letters)\n");
      return 2;
    }
  }
  // The directory in upper case serves both the probe and the plan, so the two look at the same
  // path.
  const std::string pcboardDirectory = asciiUpper(directory);
  std::string text;
  if (pathProbe(host, pcboardDirectory) != 0) {
    out(std::string(style.paint(sgr::red)) + "CHANGE would refuse: Invalid File Path Specified" +
        std::string(style.paint(sgr::reset)) + "\n  no directory " + toUtf8(pcboardDirectory) + "\n");
    return 1;
  }
  const RotationPlan plan = planRotation(host, host, pcboardDirectory, weekday);
  // Running past the end of a file is kept back: it is told further down as what CHANGE would do,
  // after whatever the plan had found by then. Other file errors end this command here, with
  // nothing on `out`.
  if (plan.stopped() && plan.stop->code() != FileError::InputPastEnd) {
    err("veldractl: " + fileStop(*plan.stop, plan.stopWhere).report + "\n");
    return 2;
  }
  // The records are shown for the other refusals as well, since the detail below may point to one
  // of them by number.
  if (plan.refusal != RotationRefusal::ScheduleNotFound) {
    text += "Schedule " + toUtf8(plan.schedulePath) + ": " + std::to_string(plan.events.size()) +
            (plan.events.size() == 1 ? " event" : " events") + "\n";
    text += grid(plan);
  }
  if (plan.today != '0' || !plan.weekday.empty())
    text += "Today: " + toUtf8(plan.weekday) + (day ? " (--day)" : "") + "; item 113 of " + toUtf8(plan.boardPath) +
            ": " + toUtf8(plan.eventTime) + "\n";
  // Zero means that no such event was found. `current` and `next` are tested apart, so a plan that
  // got as far as the current event still shows it.
  if (plan.current > 0)
    text += std::string(style.paint(sgr::green)) + toUtf8(currentEventText(plan)) + std::string(style.paint(sgr::reset)) +
            "  (event " + std::to_string(plan.current) + ")\n";
  if (plan.next > 0)
    text += std::string(style.paint(sgr::green)) + toUtf8(nextEventText(plan)) + std::string(style.paint(sgr::reset)) +
            "  (event " + std::to_string(plan.next) + ")\n";
  // Past the test above, the one stop left is the end of a file met too early.
  if (plan.stopped()) {
    text += std::string(style.paint(sgr::red)) + "CHANGE would stop: " + toUtf8(fileStop(*plan.stop, plan.stopWhere).report) +
            std::string(style.paint(sgr::reset)) + "\n";
    out(text);
    return 1;
  }
  if (plan.refusal != RotationRefusal::None) {
    text += std::string(style.paint(sgr::red)) + "CHANGE would refuse: " + toUtf8(plan.refusalText) +
            std::string(style.paint(sgr::reset)) + "\n";
    if (std::string detail = refusalDetail(plan); !detail.empty()) text += "  " + detail + "\n";
    out(text);
    return 1;
  }
  // The status told is the one CHANGE would end with, the number of the current event; this
  // command itself returns 0.
  text += "CHANGE would write " + toUtf8(nextEventTime(plan)) + " into item 113 of " + toUtf8(plan.boardPath) +
          " and end with status " + std::to_string(plan.current) + ".\n";
  out(text);
  return 0;
}

}  // namespace veldra::ctl
