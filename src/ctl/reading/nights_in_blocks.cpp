// Blocks of a log read in order, their nights found by workers, and joined
// to the log's own builder where it agrees with theirs.
#include "ctl/reading/nights_in_blocks.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veldra::ctl {

namespace {

constexpr std::int64_t kSmallest = 256 * 1024;  // smaller logs are read line by line
constexpr unsigned kMostWorkers = 12;

// A night a worker closed, and the line of its block that closed it.
struct Closed {
  Night night;
  std::size_t line;
};

// A block, and what a worker made of it.
struct Job {
  LogBlock bytes;
  bool done = false;
  std::deque<Closed> kept;  // the newest nights it closed
  std::optional<NightBuilder> builder;
};

void work(Job& job, std::size_t keep) {
  std::size_t at = 0;
  NightBuilder builder([&](Night&& n) {
    job.kept.push_back({std::move(n), at});
    if (job.kept.size() > keep) job.kept.pop_front();
  });
  LogReader reader(job.bytes.bytes(), 0, static_cast<std::int64_t>(job.bytes.size));
  for (LogLine line; reader.next(line); ++at) builder.take(line.bytes, line.cut);
  job.builder.emplace(std::move(builder));
}

// The blocks waiting for a worker, the workers, and their end.
class Pool {
 public:
  Pool(unsigned workers, std::size_t keep) : keep_(keep) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void add(Job& job) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(&job);
    }
    wake_.notify_one();
  }
  void awaitDone(const Job& job) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return job.done; });
  }

 private:
  void run() {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        job = waiting_.front();
        waiting_.pop_front();
      }
      work(*job, keep_);
      {
        std::lock_guard lock(mutex_);
        job->done = true;
      }
      finished_.notify_all();
    }
  }
  std::size_t keep_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<Job*> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The block's lines into the log's builder, beside a fresh one, until the
// two agree; then the worker's nights from there on, and its end state.
void join(Job& job, NightBuilder& builder, const std::function<void(Night&&)>& take) {
  NightBuilder fresh([](Night&&) {});
  LogReader reader(job.bytes.bytes(), 0, static_cast<std::int64_t>(job.bytes.size));
  LogLine line;
  for (std::size_t at = 0; reader.next(line); ++at) {
    builder.take(line.bytes, line.cut);
    fresh.take(line.bytes, line.cut);
    if (!builder.sameState(fresh)) continue;
    const NightBuilder& worker = *job.builder;
    if (!builder.goOnFrom(worker, worker.lines() - fresh.lines(), worker.junk() - fresh.junk())) break;
    for (Closed& c : job.kept)
      if (c.line > at) take(std::move(c.night));
    return;
  }
  // Never agreed, or too early to go on from the worker: the rest line by line.
  while (reader.next(line)) builder.take(line.bytes, line.cut);
}

}  // namespace

Blocks blocksFor(std::int64_t size) {
  const unsigned processors = std::thread::hardware_concurrency();
  if (size < kSmallest || processors < 2) return {};
  const auto bytes = static_cast<std::size_t>(std::clamp<std::int64_t>(size / 64, 64 * 1024, 2 * 1024 * 1024));
  return {bytes, std::min(processors, kMostWorkers)};
}

bool feedInBlocks(LogReader& reader, NightBuilder& builder, const Blocks& blocks, std::size_t keep,
                  const std::function<void(Night&&)>& take, const std::function<void(std::int64_t)>& read) {
  std::deque<std::unique_ptr<Job>> jobs;  // in the log's order
  std::vector<LogBlock> spare;            // the room of the blocks joined, to read the next ones into
  Pool pool(blocks.workers, keep);
  bool more = true;
  for (;;) {
    while (more && jobs.size() < 2 * blocks.workers) {
      auto job = std::make_unique<Job>();
      if (!spare.empty()) {
        job->bytes = std::move(spare.back());
        spare.pop_back();
      }
      more = reader.nextBlock(job->bytes, blocks.bytes);
      if (!more) break;
      pool.add(*job);
      jobs.push_back(std::move(job));
    }
    if (jobs.empty()) break;
    pool.awaitDone(*jobs.front());
    join(*jobs.front(), builder, take);
    spare.push_back(std::move(jobs.front()->bytes));
    jobs.pop_front();
    if (read) read(reader.position());
  }
  return !reader.error() && !reader.shrank();
}

}  // namespace veldra::ctl
