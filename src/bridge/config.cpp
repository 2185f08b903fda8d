// The bridge's configuration file read line by line, each setting checked.
#include "bridge/config.h"

namespace veldra::bridge {

namespace {

// The CR is taken off at the end only, so files with CR LF line ends read the same.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

Config parseConfig(std::string_view text, std::string& error) {
  Config config;
  error.clear();
  int number = 0;
  // The first fault ends the loop, so `error` names the earliest bad line; blank and comment lines
  // are counted too.
  while (!text.empty() && error.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    // Only the first '=' divides, so a value may contain others: "drive c = /x=y" gives the key
    // "drive c" and the value "/x=y".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      error = at + "not a setting (name = value)";
      break;
    }
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string value(trimmed(line.substr(equals + 1)));
    if (value.empty()) {
      error = at + "no value";
    } else if (key == "directory") {
      config.directory = value;
    } else if (key == "cells") {
      config.cells = value;
    } else if (key == "veldra") {
      // Exactly one space and one letter must follow "drive". Lower case is folded, so "drive c"
      // and "drive C" set the same entry and the later line wins.
      config.veldra = value;
    } else if (key.size() == 7 && key.substr(0, 6) == "drive " && key[6] >= 'A' && key[6] <= 'Z') {
      config.drives[key[6]] = value;
    } else if (key.size() == 7 && key.substr(0, 6) == "drive " && key[6] >= 'a' && key[6] <= 'z') {
      config.drives[static_cast<char>(key[6] - 'a' + 'A')] = value;
    } else {
      error = at + "unknown setting \"" + std::string(key) + "\"";
    }
  }
  // These checks need the whole file and so carry no line number.
  if (error.empty() && config.directory.empty()) error = "no directory = setting";
  if (error.empty() && config.drives.empty()) error = "no drive setting (drive C = /host/directory)";
  return config;
}

}  // namespace veldra::bridge
