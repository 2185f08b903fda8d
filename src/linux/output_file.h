#pragma once
// A file of the user's choosing, written whole: never a file the caller
// guards, under whatever name it is given (the same device and inode),
// and never anything but a regular file. It goes to the path as given,
// not through the host's DOS names: it is the program's own output, like
// standard output.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"
#include "linux/posix.h"

namespace veldra {

// Why the file was not written.
struct OutputRefusal {
  enum class Why { NotRegular, Guarded, OtherNames, Failed };
  Why why = Why::Failed;
  std::string path;
  std::string guardedAs;  // Guarded: the guarded file it is
  int errnum = 0;         // Failed
};

// What the file may never be: these files (their links followed), and in
// these directories every entry whose name `guardedName` accepts.
struct GuardedFiles {
  std::vector<std::string> files;
  std::vector<std::string> directories;
  std::function<bool(std::string_view)> guardedName;
};

class OutputFile {
 public:
  // Made when missing, else cut to nothing, once it is known to be none
  // of the guarded files: anything else there (a FIFO, a device, a link at
  // its name) is refused without a write, and so is a file with another
  // name beside this one, which may be a file the caller does not know.
  static ErrorOr<OutputFile, OutputRefusal> open(const std::string& path, const GuardedFiles& guarded);
  ErrorOr<void, OutputRefusal> write(std::string_view text);
  ErrorOr<void, OutputRefusal> close();

 private:
  OutputFile(std::string path, posix::Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  posix::Descriptor fd_;
};

}  // namespace veldra
