#pragma once
// PCBOARD.DAT as the tests write it: one item a line, each line ending in
// CR LF. Line k is "L<k>" unless it is given.
#include <map>
#include <string>
#include <vector>

namespace veldra::testing {

inline std::vector<std::string> boardLines(int count, const std::map<int, std::string>& given = {}) {
  std::vector<std::string> lines;
  for (int k = 1; k <= count; ++k) {
    auto it = given.find(k);
    lines.push_back(it != given.end() ? it->second : "L" + std::to_string(k));
  }
  return lines;
}

inline std::string joinedLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

inline std::string boardFile(int count, const std::map<int, std::string>& given = {}) {
  return joinedLines(boardLines(count, given));
}

// The smallest board file a node can read its label from: 91 items, the
// last one the node number.
inline std::string boardOfNode(const std::string& node) { return boardFile(91, {{91, node}}); }

}  // namespace veldra::testing
