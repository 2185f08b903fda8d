#pragma once
// Which names of the rotated logs change in a rotation, decided from the
// directory's names before any is changed: LOG.KEEP (and LOG.KEEP.gz) go,
// every LOG.n and LOG.n.gz below it moves one up, the highest first, so
// that no move meets a name still taken. Other names, LOG.n above KEEP
// among them, stay as they are.
#include <string>
#include <string_view>
#include <vector>

namespace veldra::rotatelog {

struct Step {
  enum class Kind { Remove, Rename };
  Kind kind = Kind::Rename;
  std::string from;
  std::string to;  // for Rename
  bool operator==(const Step&) const = default;
};

std::vector<Step> planShift(std::string_view log, unsigned keep, const std::vector<std::string>& names);

}  // namespace veldra::rotatelog
