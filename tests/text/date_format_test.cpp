/*
 * Checks that formatDate writes a date over a caller's buffer in the form chosen by the first
 * character of the format, in either case. It answers 0, or -1 with the buffer untouched when the
 * letter is unknown. The buffer's length sets the field width, so the tests fill it beforehand and
 * compare it whole. Most dates are built by hand, and the last test reads today from a fake host.
 */
#include "text/date_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "host/fake_host.h"

namespace veldra {
namespace {

// Weekdays run from 0 for Sunday to 6 for Saturday. Nothing derives the weekday from the date, so
// a case for W must pass the matching one, while day number cases can leave it at 0.
ClockReading date(int year, int month, int day, int weekday = 0) {
  ClockReading d;
  d.year = year, d.month = month, d.day = day, d.weekday = weekday;
  return d;
}

std::string dateText(const ClockReading& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) +
         " weekday " + std::to_string(d.weekday);
}

// Every form, in upper and in lower case. "#" marks positions the form must
// leave as they were.
TEST(FormatDate, WritesEachForm) {
  struct Case { ClockReading today; std::string_view format; std::string_view before, after; };
  // W and M start at the left and pad the name with blanks to nine characters; N, U, E, O and S
  // sit at the right end. D and J fill the whole buffer with zeros as needed: 1 February 1991 is
  // day 31 + 1 = 32, so J gives 91032 in five characters and 9100032 in seven.
  const Case cases[] = {
      {date(1991, 1, 2, 3), "W", "         ", "Wednesday"},
      {date(1991, 1, 6, 0), "W", "############", "Sunday   ###"},
      {date(1991, 1, 3, 4), "W", "#########", "Thursday "},
      {date(1991, 1, 5, 6), "W", "#########", "Saturday "},
      {date(1991, 2, 1, 5), "M", "###########", "February ##"},
      {date(1991, 9, 1, 0), "M", "#########", "September"},
      {date(1991, 5, 1, 3), "M", "#########", "May      "},
      {date(1991, 2, 1, 5), "D", "###", "032"},
      {date(1991, 2, 1, 5), "D", "#####", "00032"},
      {date(1992, 12, 31, 4), "D", "###", "366"},
      {date(1991, 2, 1, 5), "J", "#####", "91032"},
      {date(1991, 2, 1, 5), "J", "#######", "9100032"},
      {date(1991, 1, 5, 6), "N", "###########", "05 Jan 1991"},
      {date(1991, 1, 5, 6), "N", "##############", "###05 Jan 1991"},
      {date(1999, 12, 24, 5), "N", "###########", "24 Dec 1999"},
      {date(1991, 1, 5, 6), "U", "########", "01/05/91"},
      {date(1991, 1, 5, 6), "U", "##########", "##01/05/91"},
      {date(1991, 1, 5, 6), "E", "##########", "##05/01/91"},
      {date(1991, 1, 5, 6), "O", "##########", "##91/01/05"},
      {date(1991, 1, 5, 6), "S", "##########", "##19910105"},
      {date(1991, 11, 23, 6), "S", "########", "19911123"},
      // A two-digit year below 10 keeps its leading zero.
      {date(2000, 3, 1, 3), "J", "#####", "00061"},
      {date(2000, 3, 1, 3), "U", "########", "03/01/00"},
      {date(2000, 3, 1, 3), "E", "########", "01/03/00"},
      {date(2000, 3, 1, 3), "O", "########", "00/03/01"},
      {date(2000, 3, 1, 3), "S", "########", "20000301"},
      {date(2007, 8, 9, 4), "O", "########", "07/08/09"},
      // Only the first character of the format counts.
      {date(1991, 1, 2, 3), "Weekday", "#########", "Wednesday"},
      {date(1991, 1, 5, 6), "SX", "########", "19910105"},
  };
  for (const Case& c : cases) {
    for (char letter : {c.format[0], static_cast<char>(std::tolower(c.format[0]))}) {
      std::string format(c.format);
      format[0] = letter;
      // Each call needs a fresh copy, or the second letter would pass on what the first one wrote.
      std::string buffer(c.before);
      EXPECT_EQ(formatDate(c.today, buffer, format), 0) << format << " on " << dateText(c.today);
      EXPECT_EQ(buffer, c.after) << format << " on " << dateText(c.today) << " into \"" << c.before
                                 << '"';
    }
  }
}

TEST(FormatDate, UnknownLetterLeavesBufferAlone) {
  // A leading blank is not skipped, and an empty format has no letter to match. "\xD7" is W with
  // the top bit set, which must not be taken for W.
  const std::string_view formats[] = {"X", "x", "A", "Z", "1", "9", " W", "", "?", "\xD7"};
  for (std::string_view format : formats) {
    std::string buffer = "abcdefghijk";
    EXPECT_EQ(formatDate(date(1991, 2, 1, 5), buffer, format), -1) << '"' << format << '"';
    EXPECT_EQ(buffer, "abcdefghijk") << '"' << format << '"';
  }
}

TEST(FormatDate, DayOfTheYear) {
  struct Case { ClockReading today; std::string_view ddd; };
  // In 1992, 1 March is 31 + 29 + 1 = 61, and in 1991 it is 60.
  const Case cases[] = {
      {date(1992, 2, 29), "060"}, {date(1992, 3, 1), "061"}, {date(1991, 3, 1), "060"},
      {date(1991, 2, 28), "059"}, {date(1992, 12, 31), "366"}, {date(1991, 12, 31), "365"},
      {date(1991, 1, 1), "001"},  {date(2000, 3, 1), "061"},
      // Every fourth year is a leap year, without the century rule.
      {date(2100, 3, 1), "061"},
  };
  for (const Case& c : cases) {
    std::string buffer = "   ";
    formatDate(c.today, buffer, "D");
    EXPECT_EQ(buffer, c.ddd) << dateText(c.today);
  }
}

// Day by day through a common and a leap year the day number goes up by
// one, from 1 to the length of the year.
TEST(FormatDate, DayNumbersRunThroughTheYear) {
  const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year : {1991, 1992}) {
    int expected = 0;
    for (int month = 1; month <= 12; ++month) {
      const int days = monthDays[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
      for (int day = 1; day <= days; ++day) {
        std::string buffer = "###";
        formatDate(date(year, month, day), buffer, "d");
        // The first mismatch ends the test, since the running count would put the later days off
        // too.
        ASSERT_EQ(std::stoi(buffer), ++expected) << dateText(date(year, month, day));
      }
    }
    EXPECT_EQ(expected, year % 4 == 0 ? 366 : 365);
  }
}

TEST(FormatDate, TakesTodayFromTheHost) {
  testing::FakeHost host;  // starts on Friday 15 March 1991
  std::string buffer(9, ' ');
  EXPECT_EQ(formatDate(host, buffer, "W"), 0);
  EXPECT_EQ(buffer, "Friday   ");
  // S needs eight characters, so the nine used for the weekday name are replaced.
  buffer = "########";
  formatDate(host, buffer, "S");
  EXPECT_EQ(buffer, "19910315");
}

}  // namespace
}  // namespace veldra
