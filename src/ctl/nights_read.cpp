#include "ctl/commands.h"
#include "ctl/log_reader.h"

namespace veldra::ctl {

bool readNights(Host& host, const OpenLog& log, std::int64_t from, const std::function<void(Night&&)>& take,
                LogSummary& summary, std::string& error,
                const std::function<void(std::int64_t, std::int64_t)>& progress) {
  NightBuilder builder(take);
  LogReader reader(host, log.handle, from, log.size);
  LogLine line;
  std::int64_t count = 0;
  while (reader.next(line)) {
    builder.take(line.bytes, line.cut);
    if (progress && ++count % 65536 == 0) progress(reader.position(), log.size);
  }
  if (reader.error() != FileError::None) {
    error = log.spec + ": " + std::string(fileErrorText(reader.error()));
    return false;
  }
  builder.finish();
  summary.lines = builder.lines();
  summary.junk = builder.junk();
  summary.strays = builder.strays();
  summary.pending = reader.pending();
  summary.bytes = log.size - from;
  return true;
}

}  // namespace veldra::ctl
