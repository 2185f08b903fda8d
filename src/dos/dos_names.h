#pragma once
// The DOS name mapping: each component of a DOS-style name takes the entry
// of exactly that name, else the first in byte order that differs from it
// only in letter case, else keeps its letters as written. The exact name is
// tried first, so a directory is read only for a name in other letters,
// and at most once for the life of the mapper (one run): the mapping of
// each component is kept, and so are the names a read found (of a
// directory of up to kKeptNames), from which the other names asked for in
// that directory are mapped. Only the mapping is kept; what the entry is,
// and whether it may be opened, is asked afresh at every open.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldra {

// Where the mapper looks: the real file system on Linux, a counting fake
// in the tests.
class DirectorySource {
 public:
  virtual ~DirectorySource() = default;
  // Whether an entry of exactly this path exists (a link counts as itself).
  virtual bool exists(const std::string& path) = 0;
  // Shows `visit` every name in a directory; none when it cannot be read.
  virtual void list(const std::string& directory, const std::function<void(std::string_view)>& visit) = 0;
};

class DosNames {
 public:
  explicit DosNames(DirectorySource& source) : source_(source) {}

  // The host path, or nothing when the name cannot name an entry (empty,
  // ending in a separator).
  std::optional<std::string> hostName(std::string_view dosName);
  // The same below `root`, a host directory taken as it is (a drive's).
  std::optional<std::string> hostNameBelow(const std::string& root, std::string_view dosName);
  // Forgets every kept mapping and listing: an open found a mapped entry
  // gone.
  void forget() {
    entries_.clear();
    listings_.clear();
  }

  // A larger directory is read again where another name in other letters
  // is asked for in it: its names are not kept.
  static constexpr std::size_t kKeptNames = 4096;

 private:
  // The entry `name` stands for in `directory`, or nothing.
  std::optional<std::string> entry(const std::string& directory, std::string_view name);

  DirectorySource& source_;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> entries_;
  std::map<std::string, std::vector<std::string>> listings_;  // directory -> its names, in byte order
};

}  // namespace veldra
