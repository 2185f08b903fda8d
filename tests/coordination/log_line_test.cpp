// The log line read back: every line the composer writes parses to what it
// was made of, and lines the nodes do not write are refused.
#include <gtest/gtest.h>

#include <string>

#include "coordination/event_log.h"

namespace veldra {
namespace {

TEST(LogLine, ReadsBackWhatIsComposed) {
  const ClockReading date{2026, 12, 3, 4, 23, 59, 58, 0};
  // The stamp takes its date from the first reading and its time from the second, so the line must
  // read 12-03-2026 00:00:01 although that moment belongs to the next day.
  const ClockReading time{2026, 12, 3, 4, 0, 0, 1, 0};  // read after midnight: the date stays
  // Some labels hold the separator or a whole message. "Node a - Event Started" followed by " -
  // Event Ended" must be split at the last separator, or the label would be cut to "Node a".
  const std::string labels[] = {"Node 3", "Node ", "Node a - Event Started", "Node \x01\x1b\xff\xb0",
                                "Node  - ", "Node 12,7"};
  for (const std::string& label : labels)
    for (std::string_view message : logged::all) {
      const std::string line = composeLogLine(date, time, label, message);
      const auto entry = parseLogLine(line);
      // ASSERT rather than EXPECT, since the lines below dereference entry and must not run when
      // parsing failed.
      ASSERT_TRUE(entry) << line;
      EXPECT_EQ(entry->label, label) << line;
      EXPECT_EQ(entry->message, message) << line;
      EXPECT_EQ(entry->stamp.year, 2026) << line;
      EXPECT_EQ(entry->stamp.month, 12) << line;
      EXPECT_EQ(entry->stamp.day, 3) << line;
      EXPECT_EQ(entry->stamp.hour, 0) << line;
      EXPECT_EQ(entry->stamp.minute, 0) << line;
      EXPECT_EQ(entry->stamp.second, 1) << line;
    }
}

TEST(LogLine, RefusesLinesTheNodesDoNotWrite) {
  // Apart from the empty line, each is a valid line with one slip: a value just out of range
  // (month 13, day 00, hour 24, minute 60), a wrong separator, a missing label, or a blank too
  // many.
  const char* lines[] = {
      "",
      "12-23-2026 22:00:00 Node 1 - Event Restarted",
      "12-23-2026 22:00:00 Node 1 - event started",
      "12-23-2026 22:00:00 Node 1 -Event Started",
      "12-23-2026 22:00:00 Nodes 1 - Event Started",
      "12-23-2026 22:00:00 - Event Started",
      "12/23/2026 22:00:00 Node 1 - Event Started",
      "13-23-2026 22:00:00 Node 1 - Event Started",
      "12-00-2026 22:00:00 Node 1 - Event Started",
      "12-23-2026 24:00:00 Node 1 - Event Started",
      "12-23-2026 22:60:00 Node 1 - Event Started",
      "12-23-2026 22:00:0x Node 1 - Event Started",
      "12-23-2026 22:00:00 Node 1 - Event Started ",
      "12-23-2026 22:00:00  Node 1 - Event Started",
      "2-23-2026 22:00:00 Node 1 - Event Started",
  };
  // The quotes make a trailing blank visible in the failure message.
  for (const char* line : lines) EXPECT_FALSE(parseLogLine(line)) << '"' << line << '"';
}

}  // namespace
}  // namespace veldra
