#pragma once
// veldractl run as the sysop runs it, beside the nodes of a process test:
// with the test's cells, at a moment of its clock's choosing (libfaketime),
// and never changing a byte of the installation.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "process/process_support.h"

namespace veldra::process {

using namespace std::chrono_literals;

inline constexpr const char* kVeldractl = VELDRACTL_BINARY;

struct Ran {
  Finished finished;
  std::string out, err;
  int status() const { return finished.exited ? finished.status : -1; }
};

// Every file under a directory: its bytes and its modification time.
inline std::map<std::string, std::pair<std::string, long long>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, long long>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    files[e.path().string()] = {readFile(e.path()), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return files;
}

inline constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The clock time of the last log line with `message`, moved by `seconds`,
// as libfaketime's absolute start ("@yyyy-mm-dd hh:mm:ss"). The log's
// clock times are local, as libfaketime's are: plain arithmetic on them.
// An empty message: the log's last line.
inline std::string momentAfter(const std::string& log, std::string_view message, long seconds) {
  const std::size_t at = message.empty() ? log.size() - 2 : log.rfind(" - " + std::string(message) + "\r\n");
  if (at == std::string::npos) return "";
  const std::size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  std::tm t{};
  t.tm_mon = std::stoi(log.substr(line, 2)) - 1;
  t.tm_mday = std::stoi(log.substr(line + 3, 2));
  t.tm_year = std::stoi(log.substr(line + 6, 4)) - 1900;
  t.tm_hour = std::stoi(log.substr(line + 11, 2));
  t.tm_min = std::stoi(log.substr(line + 14, 2));
  t.tm_sec = std::stoi(log.substr(line + 17, 2));
  const time_t moved = timegm(&t) + seconds;
  std::tm m{};
  gmtime_r(&moved, &m);
  char text[40];
  std::strftime(text, sizeof text, "@%Y-%m-%d %H:%M:%S", &m);
  return text;
}

class CtlTest : public ProcessTest {
 protected:
  // veldractl with this test's cells; output kept apart from the installation.
  Ran ctl(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    Launch l;
    l.argv = {kVeldractl};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.env = std::move(env);
    l.env.emplace("VELDRA_CELLS", cells().string());
    const fs::path outputs = fs::temp_directory_path() / ("veldractl-out-" + std::to_string(::getpid()));
    fs::create_directories(outputs);
    l.stdoutFile = outputs / "out";
    l.stderrFile = outputs / "err";
    const auto before = snapshot(dir());
    Ran r;
    r.finished = runToEnd(l, 60s);
    r.out = readFile(outputs / "out");
    r.err = readFile(outputs / "err");
    fs::remove_all(outputs);
    EXPECT_EQ(snapshot(dir()), before) << "veldractl changed a file: " << ::testing::PrintToString(args);
    return r;
  }

  // veldractl with its clock at `moment` (libfaketime), the nodes' clocks as they are.
  Ran ctlAt(const std::string& moment, std::vector<std::string> args) {
    std::map<std::string, std::string> env = {{"FAKETIME", moment}, {"FAKETIME_NO_CACHE", "1"}};
    preload(env, kFaketime);
    return ctl(std::move(args), std::move(env));
  }

  bool logHolds(std::string_view text, std::size_t times = 1) { return occurrences(log(), text) >= times; }
};

}  // namespace veldra::process
