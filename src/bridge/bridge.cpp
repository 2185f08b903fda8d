// The bridge's serving loop: a request taken, veldra run for it on a
// pseudo-terminal, the answer and the heartbeat written back.
#include "bridge/bridge.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "bridge/exchange.h"
#include "linux/processes.h"

namespace veldra::bridge {

using posix::monotonicMs;

namespace {

// The reason of a step ended because the bridge was told to stop.
constexpr std::string_view kStopped = "Service stopped -- the step was ended";

// What a request may hold: a DOS directory and a command tail.
constexpr std::size_t kRequestCap = 4096;
// The space an answer's file takes at the claim: its status and the
// longest reason the bridge gives.
constexpr std::size_t kAnswerSpace = 512;

std::string seconds(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms) / 1000.0);
  return text;
}

bool full(const HostError& e) { return e.errnum() == ENOSPC || e.errnum() == EDQUOT; }

// The milliseconds since 1970, modulo 2^32: a directory made again later,
// even within the second, starts past the numbers its earlier life could
// have used in the time between (a step takes longer than a millisecond).
std::uint32_t firstNumberOfALife() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  const auto first = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
  return first == 0 ? 1 : first;
}

// The parts only a request or its answer leave: what the stub writes
// while it waits (its pulse, its mark, its keys) says nothing of the
// directory's numbering.
bool isRequestOrAnswer(Part part) {
  return part == Part::RequestTemporary || part == Part::Request || part == Part::Claimed || part == Part::Output ||
         part == Part::StatusTemporary || part == Part::Status;
}

// A failed call as the journal says it.
std::string told(const HostError& e) { return e.call() + " " + e.name() + ": " + e.reason(); }

}  // namespace

Bridge::Bridge(Config config, Timing timing, const journal::Journal& journal)
    : config_(std::move(config)), timing_(timing), journal_(journal) {}

std::string Bridge::said(std::uint32_t number) const { return "exchange " + numberText(number) + ": "; }

ErrorOr<void, Problem> Bridge::start() {
  auto dir = posix::PrivateDirectory::open(config_.directory);
  if (!dir) {
    const HostError& e = dir.error();
    return Problem{Problem::Refused, e.refusedByRule() ? e.reason() : e.name() + ": " + e.reason()};
  }
  dir_.emplace(std::move(*dir));
  if (auto locked = dir_->lock(); !locked) {
    if (locked.error().errnum() != EWOULDBLOCK) return Problem{Problem::Failed, told(locked.error())};
    const std::optional<long> holder = dir_->lockHolder();
    return Problem{Problem::Held, config_.directory + ": served by another bridge" +
                                      (holder ? " (process " + std::to_string(*holder) + ")" : std::string()) +
                                      "; one bridge serves one directory"};
  }
  auto watch = posix::DirectoryWatch::on(dir_->fd(), config_.directory);
  if (!watch) return Problem{Problem::Failed, told(watch.error())};
  watch_.emplace(std::move(*watch));
  auto loop = posix::ServiceLoop::start(timing_.beatMs);
  if (!loop) return Problem{Problem::Failed, told(loop.error())};
  loop_.emplace(std::move(*loop));

  // Inside an emulator MOUNT reaches every directory its user can reach:
  // a DOS program of one node could answer for another of the same user.
  for (long other : posix::othersRunningThisProgram())
    journal_.warning(config_.directory + ": another bridge (process " + std::to_string(other) +
                     ") runs as this user: a DOS program of either node can answer for the other; give each node a user of its own");
  settle();
  if (lost_) return Problem{Problem::Failed, config_.directory + ": what an earlier bridge left could not be answered"};
  beat();
  if (heartbeatFailed_) return Problem{Problem::Failed, config_.directory + ": no heartbeat can be written"};
  std::string drives;
  for (const auto& [letter, root] : config_.drives) drives += std::string(drives.empty() ? "" : ", ") + letter + ": " + root;
  journal_.info("serving " + config_.directory + " (drives " + drives + "; cells " +
                (config_.cells.empty() ? "the default store" : config_.cells) + "; veldra " + config_.veldra + ")");
  return {};
}

// What an earlier bridge left: a request never answered gets the fatal
// status (its step may have run in part, or its stub may be gone: it is
// never run now); everything else goes, so that nothing stale meets the
// next step. Numbering goes on after the highest number handed out or
// found, so no number is handed out twice.
void Bridge::settle() {
  std::map<std::uint32_t, std::set<Part>> found;
  auto entries = dir_->entries();
  if (!entries) {
    journal_.error(told(entries.error()));
    lost_ = true;
    return;
  }
  if (auto alive = dir_->readWhole(std::string(kAlive), 64))
    if (auto handed = handedOutBy(*alive)) next_ = std::max(next_, *handed);
  bool numbered = false;  // a request or an answer of this directory's life is there
  for (const std::string& entry : *entries) {
    if (const auto name = exchangeNameOf(entry)) {
      found[name->number].insert(name->part);
      if (isRequestOrAnswer(name->part)) {
        numbered = true;
        next_ = std::max(next_, name->number + 1);
      }
    }
    if (entry == kAliveTemporary) dir_->remove(entry);
  }
  // A new directory's life: its numbers start where no earlier life's
  // are likely to be (one replaced under a waiting stub, whose pulse may
  // be here already), so that the stub meets a number it does not know
  // and gives up, never waits on.
  if (!numbered && next_ == 1) next_ = firstNumberOfALife();
  std::set<std::uint32_t> answered;
  for (const auto& [number, parts] : found) {
    const bool claimed = parts.count(Part::Claimed) != 0;
    if ((claimed || parts.count(Part::Request)) && !parts.count(Part::Status)) {
      journal_.warning(said(number) + (claimed ? "claimed" : "left") +
                       " before the bridge stopped and never answered: status 255, not run");
      refuse(number, nameOf({number, claimed ? Part::Claimed : Part::Request}),
             claimed ? "Service restarted -- the step was not finished" : "Service restarted -- the step was not run");
      answered.insert(number);
    }
  }
  for (const std::string& entry : *entries) {
    const auto name = exchangeNameOf(entry);
    if (name && !answered.count(name->number)) dir_->remove(entry);
  }
  if (next_ == 0) next_ = 1;
}

// The heartbeat, in place: a full disk cannot stop it.
void Bridge::beat() {
  ++beats_;
  const std::string name(kAlive);
  if (!alive_.ok() || !dir_->names(name, alive_.get())) {
    auto opened = dir_->openForWriting(name);
    if (!opened) opened = dir_->create(name);
    if (!opened) {
      if (!heartbeatFailed_) journal_.error("heartbeat: " + told(opened.error()));
      heartbeatFailed_ = true;
      return;
    }
    alive_ = std::move(*opened);
  }
  if (auto written = posix::rewriteWhole(alive_.get(), aliveText(next_, beats_), name); !written) {
    if (!heartbeatFailed_) journal_.error("heartbeat: " + told(written.error()));
    heartbeatFailed_ = true;
    return;
  }
  if (heartbeatFailed_) journal_.info("heartbeat: written again");
  heartbeatFailed_ = false;
}

// A refusal, or the answer for a request that has no answer's file of its
// own: written as a new status file, else into the request's own file,
// whose space is there already. When neither can be written the bridge
// cannot answer at all, and stops.
void Bridge::refuse(std::uint32_t number, const std::string& from, std::string_view reason) {
  const std::string text = statusText(255, reason);
  const std::string temporary = nameOf({number, Part::StatusTemporary});
  const std::string status = nameOf({number, Part::Status});
  std::string why;
  if (auto file = dir_->create(temporary)) {
    if (auto written = posix::rewriteWhole(file->get(), text, temporary); written && dir_->rename(temporary, status)) {
      dir_->remove(from);
      return;
    } else if (!written) {
      why = told(written.error());
    }
    dir_->remove(temporary);
  } else {
    why = told(file.error());
  }
  if (auto file = dir_->openForWriting(from)) {
    if (posix::rewriteWhole(file->get(), text, from) && dir_->rename(from, status)) {
      journal_.warning(said(number) + "answered in the request's own file: " + why);
      return;
    }
  }
  journal_.error(said(number) + "no answer can be written (" + why + "); the bridge stops");
  lost_ = true;
}

// The files of the exchanges before this one go, but the status of the one
// just before: its stub may still be reading it (an emulator believed
// gone, whose step was ended when the node sent this request).
void Bridge::removeAllBut(std::uint32_t number) {
  auto entries = dir_->entries();
  if (!entries) return;
  for (const std::string& entry : *entries) {
    const auto name = exchangeNameOf(entry);
    if (!name || name->number == number) continue;
    if (name->part == Part::Request && name->number > number) continue;
    if (name->part == Part::Status && name->number + 1 == number) continue;
    dir_->remove(entry);
  }
}

// The request with the number handed out, when no step runs. A request
// with another number was never handed out (a stub of another bridge
// directory's, or a forged one): it is answered 255 and never run. The
// handed-out number coming while a step runs means the node started over:
// its stub of the running step is gone.
void Bridge::takeRequest() {
  auto entries = dir_->entries();
  if (!entries) return;
  std::set<std::uint32_t> requests, answered;
  for (const std::string& entry : *entries) {
    const auto name = exchangeNameOf(entry);
    if (name && name->part == Part::Request) requests.insert(name->number);
    if (name && name->part == Part::Status) answered.insert(name->number);
  }
  for (std::uint32_t number : requests) {
    if (number == next_ || (step_ && number == step_->number)) continue;
    const std::string request = nameOf({number, Part::Request});
    journal_.warning(said(number) + "a request with a number never handed out (the bridge hands out " +
                     numberText(next_) + "): status 255, not run");
    if (answered.count(number))
      dir_->remove(request);
    else
      refuse(number, request, "Request refused -- exchange " + numberText(number) + " was never handed out");
  }
  if (!requests.count(next_)) return;
  if (step_) {
    if (!step_->ending)
      endStep("the node sent its next request, so its VELDRA.COM of this step is gone");
    return;
  }
  begin(next_);
}

void Bridge::begin(std::uint32_t number) {
  const std::string requested = nameOf({number, Part::Request});
  const std::string claimed = nameOf({number, Part::Claimed});
  // Claimed on disk: a bridge that starts again finds it and answers it.
  if (auto renamed = dir_->rename(requested, claimed); !renamed) {
    journal_.error(said(number) + told(renamed.error()));
    dir_->remove(requested);
    return;
  }
  // Handed out once: the next request carries the next number.
  next_ = number + 1 == 0 ? 1 : number + 1;
  beat();
  removeAllBut(number);

  auto text = dir_->readWhole(claimed, kRequestCap);
  if (!text) {
    journal_.warning(said(number) + "the request cannot be read: " + told(text.error()));
    refuse(number, claimed, "Request refused -- it cannot be read: " + text.error().reason());
    return;
  }
  auto request = parseRequest(*text);
  if (!request) {
    journal_.warning(said(number) + request.error().text + ": status 255, not run");
    refuse(number, claimed, "Request refused -- " + request.error().text);
    return;
  }
  Step step;
  step.number = number;
  step.tail = request->tail;
  step.word = commandWordOf(request->tail);
  const std::string temporary = nameOf({number, Part::StatusTemporary});
  auto status = dir_->create(temporary);
  if (status) {
    if (auto reserved = posix::reserveSpace(status->get(), kAnswerSpace, temporary); !reserved) {
      dir_->remove(temporary);
      status = reserved.error();
    }
  }
  if (!status) {
    journal_.error(said(number) + "no space for the answer: " + told(status.error()) + ": status 255, not run");
    refuse(number, claimed,
           full(status.error()) ? "Service refused -- the bridge directory is full"
                                : "Service refused -- " + status.error().reason());
    return;
  }
  step.status = std::move(*status);
  step.startedAt = step.pulsedAt = monotonicMs();
  if (std::optional<std::string> failed = launch(step, *request)) {
    answer(step, 255, *failed);
    return;
  }
  step_.emplace(std::move(step));
}

// The node's veldra on its terminal, with the node's environment and
// nothing of the bridge's own: the drives, the DOS current directory, the
// store, and the local time's zone. The reason it could not be had, if so.
std::optional<std::string> Bridge::launch(Step& step, const Request& request) {
  const std::string outputName = nameOf({step.number, Part::Output});
  auto output = dir_->create(outputName);
  if (!output) {
    journal_.error(said(step.number) + told(output.error()) + ": status 255, not run");
    return full(output.error()) ? "Service refused -- the bridge directory is full"
                                : "Service refused -- " + output.error().reason();
  }
  step.output = std::move(*output);
  posix::TerminalProgram::Launch launch;
  launch.program = config_.veldra;
  if (!request.tail.empty()) launch.arguments.push_back(request.tail);
  for (const auto& [letter, root] : config_.drives)
    launch.environment.push_back(std::string("VELDRA_DRIVE_") + letter + "=" + root);
  launch.environment.push_back("VELDRA_DIRECTORY=" + request.directory);
  if (!config_.cells.empty()) launch.environment.push_back("VELDRA_CELLS=" + config_.cells);
  if (const char* tz = std::getenv("TZ")) launch.environment.push_back(std::string("TZ=") + tz);
  launch.leashMs = timing_.leashMs;
  auto program = posix::TerminalProgram::start(launch);
  if (!program) {
    journal_.error(said(step.number) + "cannot run veldra: " + told(program.error()));
    return "Cannot run VELDRA -- " + config_.veldra + ": " + program.error().reason();
  }
  step.program.emplace(std::move(*program));
  return std::nullopt;
}

// What veldra wrote, to the output file as it comes. A write that fails
// (a full disk) cuts the output there; the step goes on, and its status
// still has its space.
void Bridge::pump(Step& step) {
  if (!step.program) return;
  const std::optional<std::string> got = step.program->read();
  // Once the terminal closed, a sequence held back is all there is.
  show(step, got ? step.screen.pass(*got) : step.screen.rest());
}

void Bridge::show(Step& step, const std::string& text) {
  if (text.empty() || step.outputCut || !step.output.ok()) return;
  if (const int err = posix::writeAll(step.output.get(), text); err != 0) {
    step.outputCut = true;
    journal_.warning(said(step.number) + "the output is cut here: write " + nameOf({step.number, Part::Output}) +
                     ": " + std::strerror(err));
  }
}

void Bridge::passKey(const std::string& entry, std::uint32_t number) {
  const auto text = dir_->readWhole(entry, 16);
  dir_->remove(entry);
  if (!step_ || number != step_->number || !step_->program || step_->ending || !text) return;
  const std::string_view keys = keySequence(*text);
  if (!keys.empty()) (void)step_->program->type(keys);
}

// Ends the running step as a hang-up ends a native node's veldra.
void Bridge::endStep(std::string reason) {
  if (!step_ || step_->ending) return;
  journal_.warning(said(step_->number) + step_->word + ": " + reason + "; the step is ended (hang-up)");
  step_->ending = std::move(reason);
  step_->endingSince = monotonicMs();
  if (step_->program) step_->program->hangUp();
}

// Each beat: the stub's pulse looked at, a step that does not end after
// its hang-up killed, the keeper told the bridge is there.
void Bridge::watchStep() {
  if (!step_ || !step_->program) return;
  const std::int64_t now = monotonicMs();
  step_->program->pull();
  if (!step_->ending && now - step_->pulsedAt > timing_.stubSilenceMs)
    endStep("VELDRA.COM gave no sign of life for " + seconds(now - step_->pulsedAt));
  if (step_->ending && !step_->killed && !step_->ended && now - step_->endingSince > timing_.stopGraceMs) {
    step_->program->kill();
    step_->killed = true;
  }
}

void Bridge::finishStep() {
  Step& step = *step_;
  pump(step);
  const posix::TerminalProgram::Ended& ended = *step.ended;
  // A veldra ended by a signal is the fatal stop.
  const int status = ended.bySignal ? 255 : ended.code;
  std::string reason;
  if (step.ending)
    reason = "Step ended -- " + *step.ending;
  else if (ended.leashed)
    reason = "Service held up -- the step was ended";
  else if (ended.bySignal)
    reason = "VELDRA ended by signal " + std::to_string(ended.code);
  answer(step, status, reason);
  step_.reset();
}

// Ends an exchange: the status goes into its reserved file, renamed in
// last, after the output is whole.
void Bridge::answer(Step& step, int status, std::string_view reason) {
  show(step, step.screen.rest());
  step.output.reset();
  const std::string temporary = nameOf({step.number, Part::StatusTemporary});
  const std::string name = nameOf({step.number, Part::Status});
  auto written = posix::rewriteWhole(step.status.get(), statusText(status, reason), temporary);
  step.status.reset();
  if (!written || !dir_->rename(temporary, name)) {
    journal_.error(said(step.number) + "the answer's file failed" + (written ? "" : ": " + told(written.error())));
    dir_->remove(temporary);
    refuse(step.number, nameOf({step.number, Part::Claimed}), reason.empty() ? "Service failed -- the answer was lost" : reason);
  }
  const std::string line = said(step.number) + step.word + ": status " + std::to_string(status) + " after " +
                           seconds(monotonicMs() - step.startedAt) + (reason.empty() ? "" : " (" + std::string(reason) + ")") +
                           ": " + step.tail;
  if (status == 255 || !reason.empty())
    journal_.warning(line);
  else
    journal_.info(line);
}

void Bridge::stop(std::string_view reason) {
  if (!step_ || !step_->program) return;
  if (!step_->ended) {
    step_->ending = std::string(reason);
    step_->program->terminate();
    const std::int64_t until = monotonicMs() + timing_.stopGraceMs;
    while (!(step_->ended = step_->program->ended())) {
      if (monotonicMs() >= until && !step_->killed) {
        step_->program->kill();
        step_->killed = true;
      }
      const int fds[] = {step_->program->terminal()};
      bool ready[1] = {false};
      (void)loop_->wait(fds, ready, 50);
      pump(*step_);
    }
  }
  // Said as it is: the stub shows it in the fatal stop's form.
  const int status = step_->ended->bySignal ? 255 : step_->ended->code;
  answer(*step_, status, reason);
  step_.reset();
}

void Bridge::reload(const std::function<ErrorOr<Config, Problem>()>& reread) {
  auto fresh = reread();
  if (!fresh) {
    journal_.error("the configuration was not read again: " + fresh.error().text);
    return;
  }
  if (fresh->directory != config_.directory)
    journal_.warning("the directory changes only when the bridge starts again: still serving " + config_.directory);
  fresh->directory = config_.directory;
  config_ = std::move(*fresh);
  journal_.info("configuration read again; the next step runs with it");
}

void Bridge::serveEvents() {
  bool requests = false;
  for (const posix::DirectoryEvent& event : watch_->take()) {
    if (event.kind == posix::DirectoryEvent::Lost) {
      journal_.error(config_.directory + ": the bridge directory was removed or moved away; the bridge stops, to start again on the one there");
      lost_ = true;
      return;
    }
    if (event.kind == posix::DirectoryEvent::Overflow) {
      requests = true;
      continue;
    }
    const auto name = exchangeNameOf(event.name);
    if (!name) continue;
    const bool ours = step_ && name->number == step_->number;
    switch (name->part) {
      case Part::Request:
        requests = requests || event.kind == posix::DirectoryEvent::Arrived;
        break;
      case Part::Pulse:
        if (ours) step_->pulsedAt = monotonicMs();
        break;
      case Part::Abandoned:
        if (ours) endStep("VELDRA.COM gave the step up, its bridge silent too long");
        break;
      case Part::Key:
        if (event.kind == posix::DirectoryEvent::Arrived) passKey(event.name, name->number);
        break;
      default:
        break;
    }
  }
  if (requests) takeRequest();
}

int Bridge::serve(const std::function<ErrorOr<Config, Problem>()>& reread) {
  takeRequest();
  while (!lost_) {
    const int fds[] = {watch_->fd(), step_ && step_->program ? step_->program->terminal() : -1};
    bool ready[2] = {false, false};
    // After veldra ended its terminal's last bytes come within the grace.
    const int timeout = step_ && step_->ended ? 50 : -1;
    auto woken = loop_->wait(fds, ready, timeout);
    if (!woken) {
      journal_.error(told(woken.error()));
      stop(kStopped);
      return 1;
    }
    if (ready[1] && step_) pump(*step_);
    if (ready[0]) serveEvents();
    if (woken->stop) {
      stop(kStopped);
      journal_.info("stopped");
      return 0;
    }
    if (woken->reload) reload(reread);
    if (woken->beats > 0) {
      if (woken->beats * timing_.beatMs >= 3000)
        journal_.warning("the bridge was held up for about " + seconds(static_cast<std::int64_t>(woken->beats * timing_.beatMs)));
      beat();
      if (!dir_->stillAtItsPath()) {
        journal_.error(config_.directory + ": the path no longer names the bridge directory (removed, renamed or replaced); the bridge stops, to start again on the one there");
        lost_ = true;
        break;
      }
      watchStep();
      // A request made in place (not renamed in) shows no arrival.
      takeRequest();
    }
    if (step_ && step_->program && !step_->ended && (woken->childEnded || woken->beats > 0)) {
      step_->ended = step_->program->ended();
      if (step_->ended) step_->endedAt = monotonicMs();
    }
    if (step_ && step_->ended &&
        (step_->program->terminal() < 0 || monotonicMs() - step_->endedAt >= timing_.hangupGraceMs)) {
      finishStep();
      takeRequest();
    }
  }
  // Answered where the stub may still look: an emulator that holds the
  // old directory open (a namespace's bind mount) sees it there.
  stop("Service lost its bridge directory -- the step was ended");
  return 1;
}

}  // namespace veldra::bridge
