// veldractl report: the nights of the log as text, JSON or an SVG picture,
// every form fed by one reading and each night judged once.
#include "ctl/outputs/report.h"

#include <deque>
#include <vector>

#include "ctl/outputs/commands.h"
#include "host/host_path.h"

namespace veldra::ctl {

namespace {

// The forms asked for: the words (text or JSON) and the picture.
struct Forms {
  std::unique_ptr<ReportForm> words;
  std::unique_ptr<ReportForm> picture;

  void begin(bool none) {
    words->begin(none);
    if (picture) picture->begin(none);
  }
  void night(const Night& n, const Judgement& j) {
    words->night(n, j);
    if (picture) picture->night(n, j);
  }
  void end(const LogSummary& summary) {
    words->end(summary);
    if (picture) picture->end(summary);
  }
};

// The newest night alone is judged with the cells.
class Judging {
 public:
  Judging(JudgeContext context, const CellsView* cells) : context_(std::move(context)), cells_(cells) {}
  Judgement older(const Night& n) const { return judge(n, context_); }
  Judgement newest(const Night& n) const {
    JudgeContext c = context_;
    c.cells = cells_;
    return judge(n, c);
  }

 private:
  JudgeContext context_;
  const CellsView* cells_;
};

// The newest few, held while the log streams by.
ErrorOr<LogSummary, Problem> newestNights(Files& files, const OpenLog& log, const ReportOptions& options,
                                          const Judging& judging, Forms& forms) {
  std::deque<Night> nights;
  ErrorOr<LogSummary, Problem> read = readNewestNights(files, log, options.nights, [&](Night&& n) {
    nights.push_back(std::move(n));
    if (nights.size() > options.nights) nights.pop_front();
  }, options.progress);
  if (!read) return read;
  std::vector<Judgement> judged;
  for (std::size_t i = 0; i < nights.size(); ++i)
    judged.push_back(i + 1 == nights.size() ? judging.newest(nights[i]) : judging.older(nights[i]));
  if (forms.picture)
    for (std::size_t i = 0; i < nights.size(); ++i) forms.picture->count(nights[i], judged[i]);
  forms.begin(nights.empty());
  for (std::size_t i = nights.size(); i-- > 0;) forms.night(nights[i], judged[i]);
  return read;
}

// Every night, read twice and never held whole. The picture counts each
// night on the first reading; the newest, judged there with the cells, is
// not judged again.
ErrorOr<LogSummary, Problem> everyNight(Files& files, const OpenLog& log, const ReportOptions& options,
                                        const Judging& judging, Forms& forms) {
  std::optional<Night> counting;  // the night counted last, not yet known to be the newest
  std::optional<Judgement> newest;
  std::size_t taken = 0;
  auto count = [&](Night&& n) {
    if (!forms.picture) return;
    if (counting) forms.picture->count(*counting, judging.older(*counting));
    counting = std::move(n);
  };
  auto take = [&](Night&& n) {
    if (taken++ > 0) return forms.night(n, judging.older(n));
    // The newest, the one the picture counted last: judged once, for both.
    newest = judging.newest(counting ? *counting : n);
    if (counting) forms.picture->count(*counting, *newest);
    forms.begin(false);
    forms.night(n, *newest);
  };
  ErrorOr<LogSummary, Problem> read = readNightsNewestFirst(files, log, count, take, options.progress);
  if (read && taken == 0) forms.begin(true);
  return read;
}

// The files the picture must never overwrite: the log read, the one
// beside it, the store, and the installation's files beside the log and
// here.
Guarded guardedFor(const OpenLog& log, const CellsView* cells) {
  Guarded guarded;
  if (!log.fromStandardInput()) {
    const std::string& path = log.path();
    guarded.files = {path};
    for (const std::string& read : log.paths())
      if (read != path) guarded.files.push_back(read);
    for (const std::string& beside : rotatedBeside(log.earliestPath())) guarded.files.push_back(beside);
    guarded.directories.push_back(host_path::parent(path));
  }
  guarded.directories.push_back(".");
  if (cells) guarded.files.push_back(cells->store);
  return guarded;
}

}  // namespace

int reportCommand(Files& files, Clock& clock, const ReportOptions& options, const Style& style, const Sink& out,
                  const Sink& err) {
  auto fail = [&](const Problem& p) {
    err("veldractl: " + p.text() + "\n");
    return 1;
  };
  ErrorOr<OpenLog, Problem> log = OpenLog::open(files, options.log);
  if (!log) return fail(log.error());
  JudgeContext context;
  context.now = civilSeconds(clock.now());
  context.maxEvent = options.maxEvent;
  context.logName = log->earliestPath();
  context.rotatedLog = log->rotated();
  const Judging judging(context, options.cells);
  Forms forms;
  forms.words = options.json ? jsonForm(log->path(), options.utcOffset) : textForm(log->path(), style, context.now);
  if (options.svgFile) forms.picture = pictureForm(log->path());

  // Everything is made in memory and written once the whole log has been
  // read: a log cut short or replaced under the read gives a failure, never
  // half a document.
  const ErrorOr<LogSummary, Problem> read = options.nights == 0 ? everyNight(files, *log, options, judging, forms)
                                                                : newestNights(files, *log, options, judging, forms);
  const Guarded guarded = guardedFor(*log, options.cells);
  if (auto closed = log->close(); !closed) return fail(closed.error());
  if (!read) return fail(read.error());
  forms.end(*read);
  ErrorOr<std::string, Problem> document = forms.words->document();
  if (!document) return fail(document.error());
  if (forms.picture) {
    const ErrorOr<std::string, Problem> picture = forms.picture->document();
    if (!picture) return fail(picture.error());
    // "-": the picture is standard output, in place of the text.
    if (*options.svgFile == "-") {
      out(*picture);
      return 0;
    }
    if (installationName(host_path::lastEntry(*options.svgFile)))
      return fail(pictureRefused(PictureRefusal::InstallationName, *options.svgFile));
    if (auto written = options.picture(*options.svgFile, guarded, *picture); !written) return fail(written.error());
  }
  out(*document);
  return 0;
}

}  // namespace veldra::ctl
