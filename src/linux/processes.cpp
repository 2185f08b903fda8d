// This program's processes, found by their executable in /proc.
#include "linux/processes.h"

#include "host/host_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace veldra::posix {

namespace {

std::string linkText(const std::string& path) {
  char text[4096];
  const ssize_t n = ::readlink(path.c_str(), text, sizeof text - 1);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

long parentOf(const std::string& at) {
  std::ifstream stat(at + "/stat");
  std::string text;
  std::getline(stat, text);
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

std::vector<long> othersRunningThisProgram() {
  std::vector<long> others;
  const std::string self = linkText("/proc/self/exe");
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr || self.empty()) {
    if (proc != nullptr) ::closedir(proc);
    return others;
  }
  const long me = static_cast<long>(::getpid());
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == me) continue;
    const std::string at = std::string("/proc/") + e->d_name;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (linkText(at + "/exe") != self) continue;
    // A process this program forked for itself (a bridge's keeper) is
    // part of the one that forked it.
    const long parent = parentOf(at);
    if (parent > 0 && linkText("/proc/" + std::to_string(parent) + "/exe") == self) continue;
    others.push_back(pid);
  }
  ::closedir(proc);
  return others;
}

std::string besideThisProgram(const std::string& name) {
  return host_path::joined(host_path::parent(linkText("/proc/self/exe")), name);
}

}  // namespace veldra::posix
