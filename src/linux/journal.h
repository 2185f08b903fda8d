#pragma once
// Lines for the system's journal. Under systemd a service's standard error
// is a stream into the journal (JOURNAL_STREAM names it): there a line
// starts with its priority, "<3>" for an error, and the journal puts the
// unit's name in front of it, so the program's own name would stand twice.
// Elsewhere (a terminal, a file, a test's pipe) a line starts with the
// program's name and no priority.
#include <string>
#include <string_view>

namespace veldra::journal {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

class Journal {
 public:
  // Looks once at what standard error is.
  explicit Journal(std::string_view program);

  // One line, in one write; a line break inside `text` is made a blank.
  void say(Priority priority, std::string_view text) const;
  void error(std::string_view text) const { say(Priority::Error, text); }
  void warning(std::string_view text) const { say(Priority::Warning, text); }
  void info(std::string_view text) const { say(Priority::Info, text); }

  // Whether standard error is the journal's stream.
  bool toJournal() const { return toJournal_; }

 private:
  std::string program_;
  bool toJournal_ = false;
};

}  // namespace veldra::journal
