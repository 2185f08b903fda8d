// veldra_spawn: times whole processes for bench/run, with as little of its
// own cost in the figures as it can: posix_spawn, standard streams on
// /dev/null, the monotonic clock, wait4 for the child's own processor time.
//
//   veldra_spawn pair ROUNDS -- A ... -- B ...
//       A and B in turn, one at a time, ROUNDS times each. Prints the median
//       wall time of each and the median of the ratios A/B, pair by pair.
//   veldra_spawn crowd ROUNDS WIDTH -- A ... -- B ...
//       WIDTH copies of A started at once and waited for, then WIDTH of B;
//       ROUNDS times. Prints the median batch time of each and the median
//       of the ratios.
//   veldra_spawn crowd ROUNDS WIDTH -- A1 ... -- A2 ... -- B1 ... -- B2 ...
//       The same, each batch made of A1 and A2 (B1 and B2) in turn: the
//       nodes of two machines, say.
//   veldra_spawn one -- CMD ...
//       CMD once. Prints its status, wall time, processor time and peak
//       memory (maximum resident set).
//   veldra_spawn nap COUNT MS
//       Sleeps COUNT times for MS milliseconds, and nothing else: measured
//       by "one", what waking up every MS milliseconds costs this machine.
//
// Output is one line of key=value pairs; times in microseconds.
#include <spawn.h>
#include <fcntl.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Command {
  std::vector<char*> argv;  // null-terminated
};

// Splits "-- A ... -- B ..." into its commands.
std::vector<Command> commandsOf(int argc, char** argv, int from) {
  std::vector<Command> commands;
  for (int i = from; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      commands.emplace_back();
      continue;
    }
    if (commands.empty()) return {};
    commands.back().argv.push_back(argv[i]);
  }
  for (Command& c : commands) {
    if (c.argv.empty()) return {};
    c.argv.push_back(nullptr);
  }
  return commands;
}

pid_t start(const Command& c) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, c.argv[0], &actions, nullptr, c.argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "veldra_spawn: cannot start %s: %s\n", c.argv[0], std::strerror(rc));
    std::exit(2);
  }
  return pid;
}

// Waits for the child; its exit status, or 128 + signal.
int finish(pid_t pid, rusage* usage = nullptr) {
  int status = 0;
  rusage ignored{};
  while (wait4(pid, &status, 0, usage ? usage : &ignored) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `width` copies at once, of the commands in turn; the time until the
// last has ended.
double batch(const std::vector<Command>& c, int width, int& failures) {
  std::vector<pid_t> pids;
  pids.reserve(static_cast<std::size_t>(width));
  const auto t0 = Clock::now();
  for (int i = 0; i < width; ++i) pids.push_back(start(c[static_cast<std::size_t>(i) % c.size()]));
  for (pid_t p : pids)
    if (finish(p) != 0) ++failures;
  return micros(Clock::now() - t0);
}

int usage() {
  std::fprintf(stderr,
               "usage: veldra_spawn pair ROUNDS -- A ... -- B ...\n"
               "       veldra_spawn crowd ROUNDS WIDTH -- A ... -- B ...\n"
               "       veldra_spawn crowd ROUNDS WIDTH -- A1 ... -- A2 ... -- B1 ... -- B2 ...\n"
               "       veldra_spawn one -- CMD ...\n"
               "       veldra_spawn nap COUNT MS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];

  if (mode == "nap") {
    if (argc != 4) return usage();
    const long ms = std::atol(argv[3]);
    const timespec each{ms / 1000, ms % 1000 * 1'000'000};
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      timespec left = each;
      while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
      }
    }
    return 0;
  }

  if (mode == "one") {
    const std::vector<Command> cmds = commandsOf(argc, argv, 2);
    if (cmds.size() != 1) return usage();
    rusage ru{};
    const auto t0 = Clock::now();
    const int rc = finish(start(cmds[0]), &ru);
    const double wall = micros(Clock::now() - t0);
    const double user = static_cast<double>(ru.ru_utime.tv_sec) * 1e6 + static_cast<double>(ru.ru_utime.tv_usec);
    const double sys = static_cast<double>(ru.ru_stime.tv_sec) * 1e6 + static_cast<double>(ru.ru_stime.tv_usec);
    std::printf("status=%d wall_us=%.0f user_us=%.0f sys_us=%.0f maxrss_kb=%ld\n", rc, wall, user, sys, ru.ru_maxrss);
    return 0;
  }

  const bool crowd = mode == "crowd";
  if (!crowd && mode != "pair") return usage();
  const int rounds = std::atoi(argv[2]);
  const int width = crowd ? std::atoi(argv[3]) : 1;
  const std::vector<Command> cmds = commandsOf(argc, argv, crowd ? 4 : 3);
  if (rounds < 1 || width < 1 || (cmds.size() != 2 && !(crowd && cmds.size() == 4))) return usage();
  const std::size_t half = cmds.size() / 2;
  const std::vector<Command> first(cmds.begin(), cmds.begin() + static_cast<long>(half));
  const std::vector<Command> second(cmds.begin() + static_cast<long>(half), cmds.end());

  int failuresA = 0, failuresB = 0;
  batch(first, width, failuresA);  // warm-up: page cache, dynamic loader
  batch(second, width, failuresB);
  failuresA = failuresB = 0;
  std::vector<double> a, b, ratio;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(batch(first, width, failuresA));
    b.push_back(batch(second, width, failuresB));
    ratio.push_back(a.back() / b.back());
  }
  std::printf("a_us=%.0f b_us=%.0f ratio=%.3f a_failed=%d b_failed=%d runs=%d\n", median(a), median(b),
              median(ratio), failuresA, failuresB, rounds);
  return 0;
}
