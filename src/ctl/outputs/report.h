#pragma once
// The report's forms: the text, the JSON and the picture, each fed by the
// one reading of the log. A form that needs every night before the first
// (the picture's height and its overview) counts them in log order first;
// then it is begun, given the nights newest first, and ended; its whole
// document is asked for once the log has been read to its end unchanged.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ctl/judgement/judgement.h"
#include "ctl/outputs/style.h"
#include "ctl/reading/nights_read.h"

namespace veldra::ctl {

class ReportForm {
 public:
  virtual ~ReportForm() = default;
  virtual bool counts() const { return false; }
  virtual void count(const Night&, const Judgement&) {}
  // `none`: the log holds no night.
  virtual void begin(bool none) = 0;
  virtual void night(const Night& n, const Judgement& j) = 0;
  virtual void end(const LogSummary& summary) = 0;
  virtual ErrorOr<std::string, Problem> document() = 0;
};

std::unique_ptr<ReportForm> textForm(const std::string& logPath, const Style& style, std::int64_t now);
// Times in RFC 3339 with the local clock's offset at each (`utcOffset`
// as ReportOptions has it).
using UtcOffset = std::function<std::optional<std::int64_t>(const ClockReading&)>;
std::unique_ptr<ReportForm> jsonForm(const std::string& logPath, UtcOffset utcOffset);
std::unique_ptr<ReportForm> pictureForm(const std::string& logPath);

}  // namespace veldra::ctl
