#pragma once
// The four subcommands of veldractl, above the host: each reads, none
// writes a cell or any file of the installation. Each returns its exit
// status; text goes to `out`, a failure's one line to `err`.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "ctl/judgement/judgement.h"
#include "ctl/outputs/picture.h"
#include "ctl/outputs/style.h"
#include "ctl/outputs/thresholds.h"
#include "ctl/reading/cells.h"
#include "ctl/reading/log_file.h"
#include "ctl/reading/nights_read.h"
#include "host/host.h"

namespace veldra::ctl {

// What status and check look at: the log, and the bounds of a night.
struct LookOptions {
  LogChoice log;
  std::int64_t maxEvent = kDefaultMaxEvent;
  int withinHours = kDefaultWithinHours;  // check --within
  // check -w and -c; the critical ones default to the bounds of a stuck
  // night: --max-event for the event, the longest wait and its margin.
  Thresholds warning, critical;
};

// Exits with check's status for the night it shows.
int statusCommand(Files& files, Clock& clock, const LookOptions& options, const CellsView& cells, const Style& style,
                  const Sink& out, const Sink& err);

struct ReportOptions {
  LogChoice log;
  std::int64_t maxEvent = kDefaultMaxEvent;
  const CellsView* cells = nullptr;  // for the newest night's judgement
  std::size_t nights = 10;  // the newest this many; 0 for every night
  bool json = false;
  std::optional<std::string> svgFile;  // "-": standard output
  PictureSink picture;                 // where a picture file is written
  Progress progress;
  // How far ahead of UTC the local clock stood at a local time (the JSON's
  // times carry it); nothing where the zone has no such time. Without it,
  // the times are taken as UTC's.
  std::function<std::optional<std::int64_t>(const ClockReading&)> utcOffset;
};
int reportCommand(Files& files, Clock& clock, const ReportOptions& options, const Style& style, const Sink& out,
                  const Sink& err);

// Status 0 when CHANGE would succeed, 1 when it would refuse or stop, 2 on
// a read error. `day` is a weekday name (any case, at least 3 letters).
int scheduleCommand(Host& host, const std::string& directory, const std::optional<std::string>& day,
                    const Style& style, const Sink& out, const Sink& err);

// Monitoring plugin: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN, one line.
int checkCommand(Files& files, Clock& clock, const LookOptions& options, const CellsView* cells, const Sink& out);

}  // namespace veldra::ctl
