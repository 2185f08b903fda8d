#pragma once
// The four subcommands of veldractl, above the host: each reads, none
// writes a cell or any file of the installation. Each returns its exit
// status; text goes to `out`, a failure's one line to `err`.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <deque>

#include "ctl/judgement.h"
#include "ctl/night.h"
#include "ctl/log_file.h"
#include "ctl/output.h"
#include "ctl/store.h"
#include "host/host.h"

namespace veldra::ctl {

// status reads no more than this of the log's end, whatever its size;
// the nights in it before tonight (up to kRecentNights) are the recent
// nights whose nodes tonight should have seen.
inline constexpr std::int64_t kStatusTail = 256 * 1024;

// What status and check look at: the log, and the bound of an event.
struct LookOptions {
  LookOptions() = default;
  LookOptions(LogChoice l) : log(std::move(l)) {}
  LookOptions(const char* l) : log(l) {}
  LogChoice log;
  std::int64_t maxEvent = kDefaultMaxEvent;
  int withinHours = 26;  // check --within
};

// Tonight as status and check see it: the newest night judged with the
// cells, and the recent nights before it.
struct Tonight {
  std::string fileSpec;
  std::string error;  // the log could not be read: UNKNOWN
  std::int64_t now = 0;
  std::deque<Night> nights;  // in log order, tonight last
  std::optional<Judgement> judgement;
  int status = kUnknown;  // check's status, which status exits with
  std::string line;       // check's line, without "VELDRA WORD - "
  std::string perf;       // check's performance data
};
Tonight lookAtTonight(Host& host, const LookOptions& options, const CellsView* cells);

// Exits with check's status for the night it shows.
int statusCommand(Host& host, const LookOptions& options, const CellsView& cells, const Style& style,
                  const Sink& out, const Sink& err);

struct ReportOptions {
  LogChoice logDirectory;
  std::int64_t maxEvent = kDefaultMaxEvent;
  const CellsView* cells = nullptr;  // for the newest night's judgement
  std::size_t nights = 10;  // the newest this many; 0 for every night
  bool json = false;
  std::optional<std::string> svgFile;
  // Called now and then while reading: bytes read, bytes in all.
  std::function<void(std::int64_t, std::int64_t)> progress;
};
int reportCommand(Host& host, const ReportOptions& options, const Style& style, const Sink& out,
                  const Sink& err);

// Status 0 when CHANGE would succeed, 1 when it would refuse or stop, 2 on
// a read error. `day` is a weekday name (any case, at least 3 letters).
int scheduleCommand(Host& host, const std::string& directory, const std::optional<std::string>& day,
                    const Style& style, const Sink& out, const Sink& err);

// Monitoring plugin: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN, one line.
inline constexpr int kDefaultWithinHours = 26;
int checkCommand(Host& host, const LookOptions& options, const CellsView* cells, const Sink& out);

// Reads the whole log (or its tail from `from`) into nights; false with
// a line in `error` when the log cannot be read.
struct LogSummary {
  std::int64_t lines = 0, junk = 0, strays = 0, pending = 0, bytes = 0;
};
bool readNights(Host& host, const OpenLog& log, std::int64_t from, const std::function<void(Night&&)>& take,
                LogSummary& summary, std::string& error,
                const std::function<void(std::int64_t, std::int64_t)>& progress = nullptr);

// Every night of the log, newest first, in memory bounded by a window of
// kNightsAWindow nights and one kept state per window: the log is read
// twice, the second time a window at a time from its end. `counted` is
// called with the summary and each night's picture height (the SVG head
// needs their sum) before the first night is handed over.
inline constexpr std::size_t kNightsAWindow = 1024;
// status and check: the log's tail, and the rotated log beside a log too
// short to hold the recent nights.
bool readRecentNights(Host& host, const OpenLog& log, const std::function<void(Night&&)>& take, LogSummary& summary,
                      std::string& error);
bool readNightsNewestFirst(Host& host, const OpenLog& log, const std::function<void(const Night&)>& counting,
                           const std::function<void(Night&&)>& take, LogSummary& summary, std::string& error,
                           const std::function<void(std::int64_t, std::int64_t)>& progress = nullptr);

}  // namespace veldra::ctl
