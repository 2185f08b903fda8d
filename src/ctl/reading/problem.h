#pragma once
// What went wrong in veldractl, as a value: the kind the program decides
// by, and the one line it prints (after "veldractl: ", or in check's line).
#include <string>
#include <utility>

#include "host/result.h"

namespace veldra::ctl {

enum class ProblemKind {
  NoLog,            // nothing where --log points, or no regular file there
  LogUnreadable,    // a log there that cannot be opened or read
  LogCutShort,      // cut short while it was read (copytruncate)
  LogReplaced,      // another file under its name since it was opened (rotated)
  CellsMissing,     // no store at the cells' name
  CellsRefused,     // a store veldra refuses, for veldra's reason
  CellsUnreadable,  // a store there whose two bytes cannot be read
  PictureRefused,   // the picture's file is not one veldractl writes
  PictureFailed,    // the picture's file could not be written
  Json,             // the JSON library refused the document
  Usage,            // a command line veldractl does not take
  Input,            // standard input could not be read
};

class Problem {
 public:
  Problem(ProblemKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ProblemKind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  ProblemKind kind_;
  std::string text_;
};

}  // namespace veldra::ctl
