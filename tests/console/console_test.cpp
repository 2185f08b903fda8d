/*
 * Pins down the exact text the console writes and the rows its moving line visits. Clock readings
 * are filled in by hand and passed to timeOfDay and composeLine, whose results are compared byte
 * for byte, colour sequences included. The row cases instead keep one RunState across calls, since
 * advanceMovingRow changes it in place and each row depends on the call before.
 */
#include "console/console.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

// Half a second rounds up, and the carry runs through minutes and hours: 9:59:59.50 gives
// 10:00:00, while 23:59:59.50 wraps to 00:00:00.
TEST(TimeStamp, RoundsToTheNearestSecondWithCarry) {
  struct Case { int h, m, s, hs; std::string_view stamp; };
  const Case cases[] = {
      {10, 0, 59, 70, "10:01:00"}, {10, 0, 59, 49, "10:00:59"}, {10, 0, 59, 50, "10:01:00"},
      {9, 59, 59, 50, "10:00:00"}, {0, 0, 0, 0, "00:00:00"},   {23, 59, 59, 50, "00:00:00"},
      {23, 59, 59, 49, "23:59:59"}, {7, 5, 3, 0, "07:05:03"},
  };
  for (const Case& c : cases) {
    ClockReading t;
    t.hour = c.h, t.minute = c.m, t.second = c.s, t.hundredths = c.hs;
    EXPECT_EQ(timeOfDay(t), c.stamp) << c.h << ':' << c.m << ':' << c.s << '.' << c.hs;
  }
}

TEST(StatusLine, BothShapesInOrder) {
  ClockReading t;
  t.hour = 9, t.minute = 15, t.second = 2;
  EXPECT_EQ(composeLine(t, colour::white, "VELDRA Event Manager Version 1.0 Started"),
            "\x1b[0;36;40m09:15:02  \x1b[0;37;40mVELDRA Event Manager Version 1.0 Started\r\n");
  EXPECT_EQ(composeLine(t, colour::white, "Node 3", colour::red, " - Event StartUp Not Detected"),
            "\x1b[0;36;40m09:15:02  \x1b[0;37;40mNode 3\x1b[0;31;40m - Event StartUp Not Detected\r\n");
  EXPECT_EQ(composeLine(t, colour::brightYellow, ""), "\x1b[0;36;40m09:15:02  \x1b[0;1;33;40m\r\n");
}

TEST(MovingRow, VisitsTheRowsOfEachLoop) {
  struct Case { int first, step, limit, polls; std::vector<int> rows; };
  const Case cases[] = {
      {2, 1, 24, 30, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 1, 2, 3, 4, 5, 6, 7}},
      {3, 2, 23, 13, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 1, 3}},
  };
  for (const Case& c : cases) {
    RunState run;
    run.movingRow = static_cast<std::int16_t>(c.first);
    std::vector<int> rows;
    // The row is noted before it advances, so the start row comes first. Past the limit the loop
    // goes on at row 1, not at its start row: 24 + 1 and 23 + 2 both give 1.
    for (int i = 0; i < c.polls; ++i) {
      rows.push_back(run.movingRow);
      advanceMovingRow(run, c.step, c.limit);
    }
    EXPECT_EQ(rows, c.rows) << "step " << c.step;
  }
}

TEST(NumberText, LeadingBlankUnlessNegative) {
  EXPECT_EQ(numberText(0), " 0");
  EXPECT_EQ(numberText(70), " 70");
  EXPECT_EQ(numberText(-1), "-1");
}

}  // namespace
}  // namespace veldra
