#pragma once
// The SVG picture's file: one of the sysop's choosing, never a file of the
// installation, written as the picture is made. It is veldractl's own
// output, like standard output, and so goes to the path as given, not
// through the host's DOS names.
#include <string>
#include <string_view>

namespace veldra::ctl {

class SvgFile {
 public:
  SvgFile() = default;
  ~SvgFile();
  SvgFile(const SvgFile&) = delete;
  SvgFile& operator=(const SvgFile&) = delete;
  // An error line, or empty.
  std::string open(const std::string& path);
  std::string write(std::string_view text);
  std::string close();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace veldra::ctl
