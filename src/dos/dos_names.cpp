// The DOS name mapping, over a directory source the caller provides.
#include "dos/dos_names.h"

#include "host/host_path.h"
#include "text/ascii.h"

namespace veldra {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

}  // namespace

std::optional<std::string> DosNames::entry(const std::string& directory, std::string_view name) {
  auto key = std::make_pair(directory, std::string(name));
  if (auto kept = entries_.find(key); kept != entries_.end()) return kept->second;
  std::optional<std::string> found;
  if (source_.exists(host_path::joined(directory, name))) {
    found = std::string(name);
  } else {
    source_.list(directory, [&](std::string_view candidate) {
      if (equalIgnoringCase(candidate, name) && (!found || candidate < *found)) found = std::string(candidate);
    });
  }
  entries_.emplace(std::move(key), found);
  return found;
}

std::optional<std::string> DosNames::hostName(std::string_view dosName) {
  if (dosName.empty()) return std::nullopt;
  return hostNameBelow(isSeparator(dosName.front()) ? "/" : "", dosName);
}

std::optional<std::string> DosNames::hostNameBelow(const std::string& root, std::string_view dosName) {
  if (dosName.empty() || isSeparator(dosName.back())) return std::nullopt;
  std::string path = root;
  // Once a component is missing, nothing below it can exist: the rest keep
  // their letters as written.
  bool looking = true;
  std::size_t at = 0;
  while (at < dosName.size()) {
    if (isSeparator(dosName[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < dosName.size() && !isSeparator(dosName[end])) ++end;
    const std::string_view part = dosName.substr(at, end - at);
    at = end;

    std::string taken(part);
    if (looking && part != "." && part != "..") {
      if (auto found = entry(path.empty() ? "." : path, part))
        taken = std::move(*found);
      else
        looking = false;
    }
    path = path.empty() ? taken : host_path::joined(path, taken);
  }
  return path;
}

}  // namespace veldra
