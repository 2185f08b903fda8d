#pragma once
// The SVG picture's file: one of the sysop's choosing, never a file of the
// installation, written as the picture is made. It is veldractl's own
// output, like standard output, and so goes to the path as given, not
// through the host's DOS names.
#include <string>
#include <string_view>
#include <vector>

namespace veldra::ctl {

// What the picture is never written to, under whatever name it is given
// (the same device and inode): these files, their links followed, and in
// these directories every entry named as a file of the installation.
struct Guarded {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

class SvgFile {
 public:
  SvgFile() = default;
  ~SvgFile();
  SvgFile(const SvgFile&) = delete;
  SvgFile& operator=(const SvgFile&) = delete;
  // An error line, or empty. The file is a regular file, made when missing;
  // anything else there (a FIFO, a device, a link at its name) is refused
  // without a write, and so is a file with another name beside this one,
  // which may be a file of the installation that veldractl does not know.
  std::string open(const std::string& path, const Guarded& guarded);
  std::string write(std::string_view text);
  std::string close();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace veldra::ctl
