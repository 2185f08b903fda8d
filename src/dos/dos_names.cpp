// The DOS name mapping, over a directory source the caller provides.
#include "dos/dos_names.h"

#include <algorithm>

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

// The entry of `names` (in byte order) that `name` takes: itself, else the
// first that differs from it only in letter case.
std::optional<std::string> takenFrom(const std::vector<std::string>& names, std::string_view name) {
  if (std::binary_search(names.begin(), names.end(), name)) return std::string(name);
  for (const std::string& candidate : names)
    if (equalIgnoringCase(candidate, name)) return candidate;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DosNames::entry(const std::string& directory, std::string_view name) {
  auto key = std::make_pair(directory, std::string(name));
  if (auto kept = entries_.find(key); kept != entries_.end()) return kept->second;
  std::optional<std::string> found;
  if (auto listed = listings_.find(directory); listed != listings_.end()) {
    found = takenFrom(listed->second, name);
  } else if (source_.exists(host_path::joined(directory, name))) {
    found = std::string(name);
  } else {
    // Read once: the names kept for the next name asked for here, unless
    // there are too many to keep.
    std::vector<std::string> names;
    bool keeping = true;
    source_.list(directory, [&](std::string_view candidate) {
      if (equalIgnoringCase(candidate, name) && (!found || candidate < *found)) found = std::string(candidate);
      if (keeping && names.size() == kKeptNames) {
        keeping = false;
        names = {};
      }
      if (keeping) names.emplace_back(candidate);
    });
    if (keeping) {
      std::sort(names.begin(), names.end());
      listings_.emplace(directory, std::move(names));
    }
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
