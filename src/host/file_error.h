#pragma once
// Error codes of the text-file layer, the host's vocabulary for every file
// call. The numbers are part of what the program shows (the event log's
// "Unrecoverable error -- 70"), so they are fixed. OS-independent: no
// system header here.
#include <cstdint>
#include <string_view>

namespace veldra {

enum class FileError : std::int16_t {
  None = 0,
  FileNotFound = 53,
  DiskFull = 61,
  InputPastEnd = 62,
  TooManyFiles = 67,
  PermissionDenied = 70,
  AdvancedFeatureUnavailable = 73,
  PathFileAccess = 75,
  PathNotFound = 76,
};

constexpr std::string_view fileErrorText(FileError e) {
  switch (e) {
    case FileError::None: return "";
    case FileError::FileNotFound: return "File not found";
    case FileError::DiskFull: return "Disk full";
    case FileError::InputPastEnd: return "Input past end of file";
    case FileError::TooManyFiles: return "Too many files";
    case FileError::PermissionDenied: return "Permission denied";
    case FileError::AdvancedFeatureUnavailable: return "Advanced feature unavailable";
    case FileError::PathFileAccess: return "Path/File access error";
    case FileError::PathNotFound: return "Path not found";
  }
  return "";
}

}  // namespace veldra
