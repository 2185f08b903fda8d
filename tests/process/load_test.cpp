// Many nodes at once, again and again: no count and no line is ever lost.
#include <memory>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

class LoadTest : public ProcessTest {};

TEST_F(LoadTest, RoundsOfFortyNodesNeverLoseAnIncrementOrALine) {
  constexpr int kNodes = 40, kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    std::vector<std::unique_ptr<Process>> nodes;
    for (int n = 1; n <= kNodes; ++n) nodes.push_back(std::make_unique<Process>(node(std::to_string(n % 10), {})));
    for (int n = 0; n < kNodes; ++n) {
      const Finished f = nodes[n]->wait(30s);
      EXPECT_TRUE(f.exited && f.status == 0) << "round " << round << ", node " << n + 1 << ": " << f;
    }
    EXPECT_EQ(readCells(cells()).count, static_cast<unsigned>(round * kNodes)) << "round " << round;
    const std::vector<LogLine> lines = logLines(log());
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(round * kNodes)) << "round " << round;
  }
  for (const LogLine& line : logLines(log())) EXPECT_EQ(line.message, "Node Down Counter Updated");
}

TEST_F(LoadTest, NineNodesHoldOneNightTogether) {
  constexpr int kNodes = 9;
  Process main(node("1", {"EVENT", "1", std::to_string(kNodes)}));
  std::vector<std::unique_ptr<Process>> secondaries;
  for (int n = 2; n <= kNodes; ++n) secondaries.push_back(std::make_unique<Process>(node(std::to_string(n), {"WAIT", "1"})));

  const Finished event = main.wait(20s);
  EXPECT_TRUE(event.exited && event.status == 0) << "EVENT: " << event;
  EXPECT_EQ(readCells(cells()), (Cells{255, kNodes}));
  ASSERT_TRUE(eventually([&] { return occurrences(log(), "Waiting for Event Completion") == kNodes - 1; }, 10s))
      << log();
  const Finished end = runToEnd(node("1", {"END"}), 10s);
  EXPECT_TRUE(end.exited && end.status == 0) << "END: " << end;
  for (int n = 2; n <= kNodes; ++n) {
    const Finished f = secondaries[n - 2]->wait(10s);
    EXPECT_TRUE(f.exited && f.status == 0) << "WAIT on node " << n << ": " << f;
  }
  EXPECT_EQ(readCells(cells()), (Cells{0, 0}));
  const std::vector<LogLine> lines = logLines(log());
  for (int n = 2; n <= kNodes; ++n) {
    const std::vector<std::string> messages = messagesOf(lines, "Node " + std::to_string(n));
    ASSERT_FALSE(messages.empty()) << "node " << n;
    EXPECT_EQ(messages.front(), "Node Down Counter Updated") << "node " << n;
    EXPECT_EQ(messages.back(), "Event Completion Detected") << "node " << n;
  }
}

}  // namespace
}  // namespace veldra::process
