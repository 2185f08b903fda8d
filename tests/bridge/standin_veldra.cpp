// A stand-in for veldra behind the bridge: the tail's first word says what
// it does, and what the bridge gave it is recorded in drive C's directory
// (the one setting the bridge passes on), where the test reads it.
//
//   EXIT n     says "exit n" and exits with n
//   SLEEP s    says "sleeping" every second for s seconds, then exits 0;
//              SIGHUP is recorded (HANGUP) and then ends it, as it ends veldra
//   FDS        says which descriptors it holds ("fds: 0 1 2")
//   ENV        says each variable of its environment, one a line
//   SPEW k s   after s seconds says k KiB of text at once, then exits 3
//   KEYS s     for s seconds says, in hex, each byte typed at its terminal
// Every start is recorded (RAN), with its tail.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_drive;

void say(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void record(const char* file, const std::string& line) {
  const std::string path = g_drive + "/" + file;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

extern "C" void onHangUp(int) {
  record("HANGUP", std::to_string(::getpid()));
  ::signal(SIGHUP, SIG_DFL);
  ::raise(SIGHUP);
}

}  // namespace

int main(int argc, char** argv) {
  const char* drive = std::getenv("VELDRA_DRIVE_C");
  g_drive = drive != nullptr ? drive : "/tmp";
  const std::string tail = argc > 1 ? argv[1] : "";
  record("RAN", tail);
  std::istringstream words(tail);
  std::string what;
  long n = 0;
  words >> what >> n;
  if (what == "EXIT") {
    say("exit " + std::to_string(n) + "\r\n");
    return static_cast<int>(n);
  }
  if (what == "SLEEP") {
    ::signal(SIGHUP, onHangUp);
    record("PID", std::to_string(::getpid()));
    for (long i = 0; i < n; ++i) {
      say("sleeping\r\n");
      ::sleep(1);
    }
    record("DONE", tail);
    return 0;
  }
  if (what == "FDS") {
    std::string held = "fds:";
    DIR* d = ::opendir("/proc/self/fd");
    const int own = d != nullptr ? ::dirfd(d) : -1;
    std::vector<int> fds;
    while (const dirent* e = d != nullptr ? ::readdir(d) : nullptr)
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.push_back(std::atoi(e->d_name));
    if (d != nullptr) ::closedir(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) held += " " + std::to_string(fd);
    say(held + "\r\n");
    return 0;
  }
  if (what == "ENV") {
    for (char** e = environ; *e != nullptr; ++e) say(std::string(*e) + "\r\n");
    return 0;
  }
  if (what == "SPEW") {
    long delay = 0;
    words >> delay;
    ::sleep(static_cast<unsigned>(delay));
    say(std::string(static_cast<std::size_t>(n) * 1024, 'x') + "\r\n");
    ::sleep(1);
    return 3;
  }
  if (what == "KEYS") {
    for (long waited = 0; waited < n * 10; ++waited) {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char c;
        if (::read(0, &c, 1) == 1) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(c));
          say(hex);
        }
      }
    }
    say("\r\n");
    return 0;
  }
  say("stand-in: unknown tail '" + tail + "'\r\n");
  return 99;
}
