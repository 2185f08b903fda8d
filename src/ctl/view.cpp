/*
 * Turns a log directory into the event log's path and opens that log for input through the host.
 * The result carries either a handle with the size at opening or one error line, so callers test
 * ok() before they use the handle.
 */
#include "ctl/view.h"

#include "night/run_state.h"
#include "text/ascii.h"

namespace veldra::ctl {

std::string upperCased(std::string_view s) { return asciiUpper(s); }

std::string logSpecOf(const std::string& logDirectory) {
  const std::string name(kEventLogName);
  return logDirectory.empty() ? name : upperCased(logDirectory) + "/" + name;
}

OpenLog openLog(Host& host, const std::string& logDirectory) {
  OpenLog log;
  log.fileSpec = logSpecOf(logDirectory);
  if (host.probe(log.fileSpec) != Entry::File) {
    log.error = "no event log " + log.fileSpec;
    return log;
  }
  const Opened o = host.openInput(log.fileSpec);
  if (!o.ok()) {
    log.error = log.fileSpec + ": " + std::string(fileErrorText(o.error));
    return log;
  }
  const FileSize size = host.size(o.handle);
  if (!size.ok()) {
    // The handle has not been put in log yet, so it must be closed here or it would leak.
    host.close(o.handle);
    log.error = log.fileSpec + ": " + std::string(fileErrorText(size.error));
    return log;
  }
  log.handle = o.handle;
  log.size = size.bytes;
  return log;
}

}  // namespace veldra::ctl
