// The nine date forms, written in place into a buffer of fixed length.
#include "text/date_format.h"

#include <cstdio>

#include "text/ascii.h"

namespace veldra {

const std::string_view kWeekdayNames[7] = {"Sunday   ", "Monday   ", "Tuesday  ", "Wednesday",
                                           "Thursday ", "Friday   ", "Saturday "};

namespace {

constexpr std::string_view kMonthNames[12] = {"January  ", "February ", "March    ", "April    ",
                                              "May      ", "June     ", "July     ", "August   ",
                                              "September", "October  ", "November ", "December "};

constexpr int kDaysBefore[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

std::string twoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", ((v % 100) + 100) % 100);
  return b;
}

// Text placed so that it starts at the first position; positions after it
// keep their bytes. A short buffer takes what fits.
void placeLeft(std::string& buffer, std::string_view text) {
  for (std::size_t i = 0; i < text.size() && i < buffer.size(); ++i) buffer[i] = text[i];
}

// Text placed so that it ends at the last position; positions before it
// keep their bytes. A short buffer keeps the text's tail.
void placeRight(std::string& buffer, std::string_view text) {
  std::size_t n = text.size() < buffer.size() ? text.size() : buffer.size();
  for (std::size_t i = 0; i < n; ++i) buffer[buffer.size() - 1 - i] = text[text.size() - 1 - i];
}

}  // namespace

int formatDate(const ClockReading& today, std::string& buffer, std::string_view format) {
  const char letter = format.empty() ? '\0' : asciiUpper(format[0]);
  const int month = (today.month >= 1 && today.month <= 12) ? today.month : 1;
  const int weekday = (today.weekday >= 0 && today.weekday <= 6) ? today.weekday : 0;
  const bool leap = today.year % 4 == 0;
  const int dayOfYear = kDaysBefore[leap ? 1 : 0][month - 1] + today.day;
  const std::string yy = twoDigits(today.year);
  const std::string mm = twoDigits(month);
  const std::string dd = twoDigits(today.day);
  char yyyy[16];
  std::snprintf(yyyy, sizeof yyyy, "%04d", today.year);
  const std::string ddd = std::to_string(dayOfYear);

  switch (letter) {
    case 'W': placeLeft(buffer, kWeekdayNames[weekday]); break;
    case 'M': placeLeft(buffer, kMonthNames[month - 1]); break;
    case 'D':
      buffer.assign(buffer.size(), '0');
      placeRight(buffer, ddd);
      break;
    case 'J':
      buffer.assign(buffer.size(), '0');
      placeRight(buffer, ddd);
      placeLeft(buffer, yy);
      break;
    case 'N':
      placeRight(buffer, dd + " " + std::string(kMonthNames[month - 1].substr(0, 3)) + " " + yyyy);
      break;
    case 'U': placeRight(buffer, mm + "/" + dd + "/" + yy); break;
    case 'E': placeRight(buffer, dd + "/" + mm + "/" + yy); break;
    case 'O': placeRight(buffer, yy + "/" + mm + "/" + dd); break;
    case 'S': placeRight(buffer, std::string(yyyy) + mm + dd); break;
    default: return -1;
  }
  return 0;
}

int formatDate(Clock& clock, std::string& buffer, std::string_view format) {
  return formatDate(clock.now(), buffer, format);
}

}  // namespace veldra
