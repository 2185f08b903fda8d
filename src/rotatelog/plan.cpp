// The rotated logs' new names, from the names there are.
#include "rotatelog/plan.h"

#include <algorithm>
#include <optional>

namespace veldra::rotatelog {

namespace {

// Computes the renames that free LOG.1, touching no file. numberedOf picks the rotated logs out of
// the directory's names, planShift sorts them into removals and moves, and nameOf builds the
// names; the caller must carry the steps out in the order given.
constexpr std::string_view kCompressed = ".gz";

struct Numbered {
  unsigned number = 0;
  bool compressed = false;
};

// LOG.n or LOG.n.gz, n written as the rotation writes it (no leading zero).
std::optional<Numbered> numberedOf(std::string_view log, std::string_view name) {
  // The size test comes first, so the index of the dot is within the name.
  if (name.size() <= log.size() + 1 || !name.starts_with(log) || name[log.size()] != '.') return std::nullopt;
  std::string_view digits = name.substr(log.size() + 1);
  Numbered n;
  if (digits.ends_with(kCompressed)) {
    digits.remove_suffix(kCompressed.size());
    n.compressed = true;
  }
  // LOG.007 is refused because nameOf would turn its number into LOG.7, another file.
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n.number = n.number * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

std::string nameOf(std::string_view log, unsigned number, bool compressed) {
  return std::string(log) + "." + std::to_string(number) + (compressed ? std::string(kCompressed) : "");
}

}  // namespace

std::vector<Step> planShift(std::string_view log, unsigned keep, const std::vector<std::string>& names) {
  std::vector<Numbered> moved;
  std::vector<Step> steps;
  for (const std::string& name : names) {
    const std::optional<Numbered> n = numberedOf(log, name);
    if (!n || n->number > keep) continue;
    if (n->number == keep)
      steps.push_back({Step::Kind::Remove, name, {}});
    else
      moved.push_back(*n);
  }
  // Sorting makes the plan independent of the order the directory was listed in.
  std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.from < b.from; });
  std::sort(moved.begin(), moved.end(), [](const Numbered& a, const Numbered& b) {
    return a.number != b.number ? a.number > b.number : !a.compressed && b.compressed;
  });
  // With keep 3, LOG.1, LOG.2.gz and LOG.3 give: remove LOG.3, LOG.2.gz to LOG.3.gz, LOG.1 to
  // LOG.2.
  for (const Numbered& n : moved)
    steps.push_back({Step::Kind::Rename, nameOf(log, n.number, n.compressed), nameOf(log, n.number + 1, n.compressed)});
  return steps;
}

}  // namespace veldra::rotatelog
