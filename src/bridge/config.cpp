// The bridge's configuration file read line by line, each setting checked.
#include "bridge/config.h"

#include "text/ascii.h"

namespace veldra::bridge {

namespace {

// Turns the text of a configuration into a Config in one pass and stops at the first fault, giving
// the line's number where one line is to blame. The same trimming serves the whole line and both
// sides of its '='. Required settings can be missed only once every line is read, so those faults
// carry no number.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

Problem fault(std::string text) { return Problem{Problem::Configuration, std::move(text)}; }

}  // namespace

ErrorOr<Config, Problem> parseConfig(std::string_view text) {
  Config config;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    // Only the first '=' divides the line, so a value may hold others.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fault(at + "not a setting (name = value)");
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string value(trimmed(line.substr(equals + 1)));
    // The size test comes first, so key[6] exists. "drive c" passes and is stored under 'C';
    // "drive CD" falls through to the unknown settings.
    const bool drive = key.size() == 7 && key.substr(0, 6) == "drive " &&
                       ((key[6] >= 'A' && key[6] <= 'Z') || (key[6] >= 'a' && key[6] <= 'z'));
    if (value.empty()) return fault(at + "no value");
    if (key == "directory")
      config.directory = value;
    else if (key == "cells")
      config.cells = value;
    else if (key == "veldra")
      config.veldra = value;
    else if (drive)
      config.drives[asciiUpper(key[6])] = value;
    else
      return fault(at + "unknown setting \"" + std::string(key) + "\"");
  }
  if (config.directory.empty()) return fault("no directory = setting");
  if (config.drives.empty()) return fault("no drive setting (drive C = /host/directory)");
  return config;
}

}  // namespace veldra::bridge
