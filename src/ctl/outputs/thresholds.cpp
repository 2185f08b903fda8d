// Ranges of lengths of time, read and written as the monitoring plugins do.
#include "ctl/outputs/thresholds.h"

#include <charconv>

namespace veldra::ctl {

namespace {

// In seconds, 2419200. lengthOfTime holds the typed number against it before multiplying, so the
// product can't overflow.
constexpr std::int64_t kLongest = 28 * 86400;

}  // namespace

// Both bounds belong to the range, and a missing bound holds for every value: 30m:2h alerts at
// 1799 and 7201 but not at 1800 or 7200.
bool Range::alerts(std::int64_t value) const {
  const bool within = (!start || value >= *start) && (!end || value <= *end);
  return inside ? within : !within;
}

std::string Range::text() const {
  std::string s = inside ? "@" : "";
  // A start of 0 is left out only when an end follows: 0 to 3600 gives "3600", while 0 with no end
  // must give "0:" or the text would be empty.
  if (!start)
    s += "~:";
  else if (*start != 0 || !end)
    s += std::to_string(*start) + ":";
  if (end) s += std::to_string(*end);
  return s;
}

ErrorOr<std::int64_t, Problem> lengthOfTime(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
    unit = text.back() == 'h' ? 3600 : text.back() == 'm' ? 60 : 1;
    text.remove_suffix(1);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A lone "h" is empty by now, and the end pointer catches leftovers as in "1.5h". Dividing the
  // limit by the unit allows at most 672 for h.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value > kLongest / unit)
    return Problem(ProblemKind::Usage, "not a length of time");
  return value * unit;
}

// A number without a colon is the end, and the start keeps its default of 0: "1h" is 0 to 3600.
ErrorOr<Range, Problem> rangeOf(std::string_view text) {
  Range r;
  if (text.starts_with('@')) {
    r.inside = true;
    text.remove_prefix(1);
  }
  const std::size_t colon = text.find(':');
  std::string_view low = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
  const std::string_view high = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (colon != std::string_view::npos && low.empty()) return Problem(ProblemKind::Usage, "no start before ':'");
  if (low == "~") {
    r.start.reset();
  } else if (!low.empty()) {
    const ErrorOr<std::int64_t, Problem> t = lengthOfTime(low);
    if (!t) return t.error();
    r.start = *t;
  }
  // An empty end is allowed only after a colon, as in "30m:". Without one it goes to lengthOfTime
  // to be refused, so "@" alone is no range.
  if (colon == std::string_view::npos || !high.empty()) {
    const ErrorOr<std::int64_t, Problem> t = lengthOfTime(high);
    if (!t) return t.error();
    r.end = *t;
  }
  if (r.start && r.end && *r.start > *r.end) return Problem(ProblemKind::Usage, "its start is past its end");
  return r;
}

ErrorOr<Thresholds, Problem> thresholdsOf(std::string_view option, std::string_view text) {
  auto refused = [&](const Problem& p) {
    return Problem(ProblemKind::Usage, std::string(option) + " " + std::string(text) + ": " + p.text() +
                                           " (RANGE[,RANGE], the event's length, then the wait's: 1h, 30m:2h, @0:10m)");
  };
  const std::size_t comma = text.find(',');
  // Without a comma, substr takes the whole text as the event's range.
  const std::string_view parts[] = {text.substr(0, comma),
                                    comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1)};
  if (comma != std::string_view::npos && parts[1].find(',') != std::string_view::npos)
    return refused(Problem(ProblemKind::Usage, "more than two ranges"));
  Thresholds t;
  std::optional<Range>* into[] = {&t.event, &t.wait};
  for (int i = 0; i < 2; ++i) {
    // An empty part leaves its range unset, so ",50m" sets the wait alone; "," sets neither and is
    // refused below.
    if (parts[i].empty()) continue;
    const ErrorOr<Range, Problem> r = rangeOf(parts[i]);
    if (!r) return refused(r.error());
    *into[i] = *r;
  }
  if (!t.event && !t.wait) return refused(Problem(ProblemKind::Usage, "no range"));
  return t;
}

}  // namespace veldra::ctl
