#pragma once
// check's thresholds in the monitoring plugins' range syntax, [@][start:][end]
// (start ~ for no lower bound, end empty for no upper one): a value outside
// the range alerts, or inside it after @. Here the values are lengths of
// time: seconds, or a number with s, m or h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctl/reading/problem.h"

namespace veldra::ctl {

struct Range {
  std::optional<std::int64_t> start = 0;  // nothing: ~, no lower bound
  std::optional<std::int64_t> end;        // nothing: no upper bound
  bool inside = false;                    // @: the values inside alert
  bool alerts(std::int64_t value) const;
  // As performance data gives it, in seconds.
  std::string text() const;
};

// A length of time: seconds, or a number with s, m or h, from 0 to 4 weeks.
ErrorOr<std::int64_t, Problem> lengthOfTime(std::string_view text);
ErrorOr<Range, Problem> rangeOf(std::string_view text);

// -w and -c of check: the event's length, then the main node's wait
// ("1h", "1h,50m", ",50m"); each applies only while its part of the night
// runs.
struct Thresholds {
  std::optional<Range> event, wait;
};
ErrorOr<Thresholds, Problem> thresholdsOf(std::string_view option, std::string_view text);

}  // namespace veldra::ctl
