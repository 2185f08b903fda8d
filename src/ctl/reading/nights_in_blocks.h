#pragma once
// A large log's nights found on several processors at once. The log is
// read in blocks of whole lines, in order, by one thread; each block's
// lines are made into nights by a worker that knows nothing of the blocks
// before it. The nights found so are the log's own once the worker's
// builder has come to the state the log's own builder is in at the same
// line: the log's builder reads each block's first lines itself, beside a
// fresh builder, until the two agree (a night or so), and then goes on
// from the worker's end. Only the newest nights of each block are kept.
#include <cstddef>
#include <functional>

#include "ctl/reading/log_reader.h"
#include "ctl/reading/night.h"

namespace veldra::ctl {

// How a log of `size` bytes is read in blocks: their size and the workers,
// or none for a log read line by line.
struct Blocks {
  std::size_t bytes = 0;
  unsigned workers = 0;
};
Blocks blocksFor(std::int64_t size);

// The lines of `reader` (from the log's start) into `builder`, which hands
// each night it closes to its own taker; of the nights the workers find
// past that point, the newest `keep` of each block go to `take`, in log
// order. False when the reader stopped early (its error says why).
bool feedInBlocks(LogReader& reader, NightBuilder& builder, const Blocks& blocks, std::size_t keep,
                  const std::function<void(Night&&)>& take, const std::function<void(std::int64_t)>& read);

}  // namespace veldra::ctl
