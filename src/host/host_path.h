#pragma once
// A host path as text: entries with '/' between them. Taken apart and put
// together here alone, for the Linux side and for veldractl; nothing here
// asks the system.
#include <string>
#include <string_view>

namespace veldra::host_path {

// The directory that holds the last entry: "." for a bare name, "/" for
// an entry of the root.
inline std::string parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The last entry; a bare name is all of it.
inline std::string lastEntry(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// `name` in the directory `dir`, one '/' between them.
inline std::string joined(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace veldra::host_path
