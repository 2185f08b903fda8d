#pragma once
// Today's date in a fixed-length text, in one of nine forms chosen by a
// format letter (W M D J N U E O S, either case).
#include <string>
#include <string_view>

#include "host/host.h"

namespace veldra {

// Writes the form into `buffer` in place (its length is the caller's).
// Returns 0, or -1 for an unknown letter, leaving the buffer untouched.
int formatDate(const ClockReading& today, std::string& buffer, std::string_view format);
int formatDate(Clock& clock, std::string& buffer, std::string_view format);

// The weekday names, 9 characters each, Sunday first.
extern const std::string_view kWeekdayNames[7];

}  // namespace veldra
