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
    // All forty start before the first wait, so their runs can overlap; n % 10 gives ten labels,
    // each shared by four nodes of a round.
    for (int n = 1; n <= kNodes; ++n) nodes.push_back(std::make_unique<Process>(node(std::to_string(n % 10), {})));
    for (int n = 0; n < kNodes; ++n) {
      const Finished f = nodes[n]->wait(60s);
      EXPECT_TRUE(f.exited && f.status == 0) << "round " << round << ", node " << n + 1 << ": " << f;
    }
    // Cells and log carry over from round to round, so the expected total grows 40, 80, up to 200,
    // which still fits the count's one byte.
    EXPECT_EQ(readCells(cells()).count, static_cast<unsigned>(round * kNodes)) << "round " << round;
    const std::vector<LogLine> lines = logLines(log());
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(round * kNodes)) << "round " << round;
  }
  // The right number of lines could still hide garbled ones, so each text is compared too.
  for (const LogLine& line : logLines(log())) EXPECT_EQ(line.message, "Node Down Counter Updated");
}

}  // namespace
}  // namespace veldra::process
