// The one judgement of a night that every subcommand shows.
#include "ctl/judgement/judgement.h"

#include <algorithm>


namespace veldra::ctl {

// The switch has no default, so a compiler can warn when a new state lacks its text; the empty
// text answers a value outside the enumeration.
std::string_view nightStateText(NightState s) {
  switch (s) {
    case NightState::WaitingForNodes: return "waiting for nodes";
    case NightState::WaitingForOperator: return "waiting for the operator";
    case NightState::EventRunning: return "event running";
    case NightState::Completed: return "completed";
    case NightState::Failed: return "failed";
    case NightState::Stuck: return "stuck";
    case NightState::Interfered: return "interfered";
  }
  return "";
}

// Interfered counts even where its status is just a warning, as it is for a completed night whose
// flag fell early.
bool needsAction(NightState s) {
  return s == NightState::Failed || s == NightState::Stuck || s == NightState::Interfered;
}

// A status out of range is clamped before it indexes the table: -1 gives "OK" and 7 gives
// "UNKNOWN".
std::string_view statusWord(int status) {
  static constexpr std::string_view kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  return kWords[std::clamp(status, 0, 3)];
}

namespace {

std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "Node 2", "Node 2 and Node 3", "Node 2, Node 3 and Node 4".
std::string listed(const std::vector<std::string>& labels) {
  std::string s;
  for (std::size_t i = 0; i < labels.size(); ++i)
    s += (i == 0 ? "" : i + 1 == labels.size() ? " and " : ", ") + labels[i];
  return s;
}

std::string labels(const std::vector<MissingNode>& missing) {
  std::vector<std::string> all;
  for (const MissingNode& m : missing) all.push_back(m.label);
  return listed(all);
}

// A node still in the Down state counts as waiting too, so the bounds on a wait also catch a run
// that stopped right after its node-down line.
bool waitsForStart(const NodeNight& node) {
  return !node.main && !node.timedOut && !node.failed &&
         (node.state == NodeState::WaitingForStart || node.state == NodeState::Down);
}

// Decides the state; the anomalies are gathered beside it.
class Judge {
 public:
  // Both arguments are kept by reference, and `cells_` points into the context, so they must
  // outlive this object.
  Judge(const Night& n, const JudgeContext& c) : n_(n), c_(c), main_(n.mainNode()), now_(c.now) {
    // A night that a later one follows is history: today's cells say nothing about it, and no run
    // of its nodes is judged as still waiting.
    live_ = !n.followed;
    // A rotated log's newest night may go on in a newer log: it is judged
    // as far as this log tells, never against the cells of today's.
    if (c.rotatedLog) now_ = n.last;
    // Without readable cells the pointer stays null, which turns off `cellAnomalies` and leaves
    // the number out of the advice in `gaveUp`.
    if (live_ && !c.rotatedLog && c.cells && c.cells->bytes) cells_ = &*c.cells->bytes;
  }

  // Settles one base verdict from the log, then lets the nodes and the cells add anomalies or
  // replace it. Results gather in `j_`, so it is meant to run once per object.
  Judgement run() {
    if (n_.begunEarlier)
      j_.notes.push_back("begun in an earlier log: its start is not in " + c_.logName);
    const bool over = n_.ended || n_.aborted || n_.noResponse || n_.followed || n_.gaveUp() || n_.endedEarlier();
    if (c_.rotatedLog && !over)
      j_.notes.push_back("the log was rotated inside it: its end is in a newer log than " + c_.logName);
    // The order of these tests matters. The main node logs "Event Ended" after an abort and after
    // an unanswered wait too, so both must be recognised before `ended` is looked at, or such a
    // night would be taken for one that ended by END.
    if (n_.aborted) {
      failed("not all nodes came down in time" + (n_.missing.empty() ? "" : " (" + labels(n_.missing) + " never came down)"),
             n_.missing.empty() ? "look at why a node did not come down; the next night runs as usual"
                                : "look at why " + labels(n_.missing) + " did not come down; the next night runs as usual");
    } else if (n_.noResponse) {
      failed("no answer from the operator in time",
             "the board was reactivated without maintenance; run it by hand or on the next night");
    } else if (n_.ended && n_.end() != NightEnd::Completed) {
      failed("the event ended before it started: END ran with no event (from another window?)",
             "nothing is held; the next night runs as usual");
    } else if (n_.gaveUp()) {
      gaveUp();
    } else if (n_.end() == NightEnd::NeverEnded) {
      failed(n_.started ? "the event started and never ended (the main node's run was killed?)"
                        : "the night stopped before the event started (the main node's run was killed?)",
             "a later night began; nothing to clear");
    } else if (n_.end() == NightEnd::Completed) {
      completed();
    } else {
      // What remains has no end of any kind in the log, so it is judged by how long it has been
      // waiting or running.
      open();
    }
    // These come after the base verdict because they read `j_.state` and may replace it; the cells
    // come last, so that they also see a node found stuck here.
    nodeAnomalies();
    cellAnomalies();
    if (n_.moreNodes)
      add(count(n_.moreNodes, "more node", "more nodes") + ", not shown", "more than 64 nodes in one night",
          "nothing; the report holds the first 64", kOk);
    if (n_.junk)
      add(count(static_cast<std::size_t>(n_.junk), "line", "lines") + " not VELDRA's, skipped",
          "another program wrote to the log, or a line was torn", "nothing; the lines are skipped");
    // The worst status wins: a completed night at 0 with one warning at 1 exits with 1, while an
    // anomaly added as `kOk` changes nothing.
    for (const Anomaly& a : j_.anomalies) j_.status = std::max(j_.status, a.status);
    // An open night is judged as of now, but not earlier than its last line, in case the clock
    // reads behind the log. A finished or followed night stays at its last line.
    j_.asOf = live_ && !over ? std::max(now_, n_.last) : n_.last;
    return j_;
  }

 private:
  // Replaces the whole verdict, status included, so the last call wins and an earlier reason is
  // lost unless the caller saves it. `since` and `until` are left as they were.
  void set(NightState s, std::string reason, std::string clears, int status) {
    j_.state = s;
    j_.reason = std::move(reason);
    j_.clears = std::move(clears);
    j_.status = status;
  }
  void failed(std::string reason, std::string clears) { set(NightState::Failed, std::move(reason), std::move(clears), kCritical); }
  void stuck(std::string reason, std::string clears) { set(NightState::Stuck, std::move(reason), std::move(clears), kCritical); }
  // Leaves the state alone; the status given here takes effect when `run` takes the maximum at its
  // end.
  void add(std::string what, std::string probably, std::string clears, int status = kWarning) {
    j_.anomalies.push_back({std::move(what), std::move(probably), std::move(clears), status});
  }
  // A time of the night, with its date when it is not on today's.
  std::string at(std::int64_t t) const { return whenText(t, c_.now); }
  std::string mainName() const { return main_ ? main_->label : std::string("the main node"); }
  // For a short while after the end, the secondary nodes may not have polled yet, and a missing
  // completion line means nothing. The last moment of the grace still counts as settling.
  bool settling() const { return live_ && n_.ended && now_ <= *n_.ended + kEndGrace; }

  // Takes the best evidence there is: the event's length, else the time of its end, else the
  // moment a secondary node saw it end.
  void completed() {
    // A night begun in an earlier log may have its start there, and its
    // "Event Ended" too, where the secondary nodes saw the end here.
    if (const std::optional<std::int64_t> event = n_.eventSeconds())
      set(NightState::Completed, "event " + durationText(*event), "", kOk);
    else if (n_.ended)
      set(NightState::Completed, "the event ended at " + at(*n_.ended), "", kOk);
    else
      set(NightState::Completed, "the secondary nodes saw the event's end at " + at(*n_.earlyCompletion), "", kOk);
    // Needs both times, and overrides the Completed just set. With the completion seen at 02:10
    // and "Event Ended" at 02:30, the secondary nodes were released 20 minutes too soon.
    if (n_.earlyCompletion && n_.ended) {
      set(NightState::Interfered,
          n_.earlyLabel + " saw the completion " + durationText(elapsed(*n_.earlyCompletion, *n_.ended)) +
              " before \"Event Ended\": the flag fell before END (a RESET, SET or END from elsewhere)",
          "nothing is held now; find who cleared the flag: the secondary nodes came up during the event", kWarning);
    }
    if (!n_.missing.empty())
      add(labels(n_.missing) + " did not come down: the event ran without it",
          "its event batch did not run (machine off, batch changed, fewer nodes configured)",
          "look at " + labels(n_.missing) + "; the next night expects it again");
  }

  // No main node came down: the secondary nodes gave up, and the count
  // they left would start the next night's event before every node is down.
  void gaveUp() {
    std::vector<std::string> gave;
    // The names are listed in label order, not in the order in which the nodes logged.
    for (const NodeNight* node : nodesInLabelOrder(n_))
      if (node->timedOut) gave.push_back(node->label);
    const std::string reason = "no main node came down" +
                               (n_.missing.empty() ? "" : " (" + labels(n_.missing) + " never came down)") + "; " +
                               listed(gave) + " gave up waiting for the start";
    const std::string look = "look at why the main node did not come down (its machine off, its event batch broken?)";
    // RESET is advised only where a count may still be standing: not once a later night has begun,
    // and not when the cell already reads 0. With unreadable cells the advice stays but names no
    // number.
    if (!live_) return failed(reason, look + "; a later night began");
    if (cells_ && cells_->count == 0) return failed(reason, look + "; the node count is 0 already");
    failed(reason, look + "; the node count " + (cells_ ? std::to_string(cells_->count) + " " : "") +
                       "they left would start the next night's event before every node is down: veldra RESET clears it");
  }

  // A node down before the event, or during it, that has not logged the
  // start: a waiting node sees it at its next poll, or gives up within its
  // longest wait.
  void silentDuringTheEvent() {
    // Must run after the caller has set its state, because `stuck` replaces the verdict and a
    // later `set` would wipe it out.
    for (const NodeNight& node : n_.nodes) {
      if (!node.down || !waitsForStart(node)) continue;
      // Measured from the node's last line, not from its coming down, so a node that logged its
      // wait later gets the full wait from there.
      if (now_ > node.last + kLongestWait + kWaitMargin) {
        // The first stuck node keeps the verdict; a further one must not overwrite its reason.
        if (j_.state == NightState::Stuck) continue;
        stuck(node.label + " came down at " + at(*node.down) + " and has logged nothing since " + at(node.last) +
                  ": it neither saw the event start at " + at(*n_.started) + " nor gave up",
              "its run is hung or gone and keeps it off the board: look at " + node.label +
                  "; the event is not held by it");
      } else if (now_ > std::max(*n_.started, node.last) + kEndGrace) {
        // The quiet is counted from the later of the start and the node's own last line, so a node
        // that comes down in mid-event also gets its grace. Until the longest wait is over this is
        // just a warning.
        add(node.label + " has not logged the start at " + at(*n_.started),
            "its run is hung or was killed: a waiting node sees the start at its next poll",
            "look at " + node.label + "'s run; it gives up by " + at(*node.down + kLongestWait));
      }
    }
  }

  void open() {
    if (!n_.started) return waiting();
    // Looks at the main node's last message: once the operator has chosen maintenance, that
    // message is a different one and the night is judged as a running event below.
    if (main_ && main_->lastMessage == Message::WaitingForSysop && n_.sysopAsked) {
      j_.since = n_.sysopAsked;
      j_.until = *n_.sysopAsked + kLongestWait;
      // The margin lies on top of the longest wait, and the comparison is strict, so a night
      // exactly at the limit is still waiting. Being stuck returns at once, without the checks on
      // silent and missing nodes.
      if (now_ > *j_.until + kWaitMargin)
        return stuck(mainName() + " asked the operator at " + at(*n_.sysopAsked) +
                         " and logged no answer past the longest wait (" + durationText(kLongestWait) + ")",
                     "its run is gone (killed?) and the flag holds the secondary nodes: veldra END on " +
                         mainName() + " releases them");
      set(NightState::WaitingForOperator, "asked at " + at(*n_.sysopAsked) + ", at most until " +
                                              at(*j_.until),
          "the operator answers at " + mainName() + "'s keyboard", kOk);
      silentDuringTheEvent();
      return missingStarted();
    }
    // The bound on the event runs from its start, not from the operator's answer, so the time
    // spent waiting for that answer counts towards it.
    j_.since = n_.started;
    const std::int64_t running = now_ - *n_.started;
    // A run exactly as long as the bound still passes as running.
    if (running > c_.maxEvent)
      return stuck("the event has run " + durationText(running) + ", past the bound of " + durationText(c_.maxEvent) +
                       " (--max-event)",
                   "see whether " + mainName() + "'s event work is still running; veldra END, once it is done "
                   "or gone, releases the secondary nodes");
    set(NightState::EventRunning, "since " + at(*n_.started), "END at the end of the event work", kOk);
    silentDuringTheEvent();
    missingStarted();
  }

  // Once the event has started, a missing node can no longer hold it up, so it is a warning here,
  // where `waiting` merely notes it.
  void missingStarted() {
    if (!n_.missing.empty())
      add(labels(n_.missing) + " did not come down: the event started without it",
          "its event batch did not run (machine off, batch changed, fewer nodes configured)",
          "look at " + labels(n_.missing) + "; it is not held by the event");
  }

  void waiting() {
    // Before the start these nodes may still come, so they are notes and do not raise the status.
    for (const MissingNode& m : n_.missing) j_.notes.push_back(m.label + " not down yet");
    // A main node without a node-down time falls through to the part below, as there is no moment
    // to count its wait from.
    if (main_ && main_->down) {
      j_.since = main_->down;
      j_.until = *main_->down + kLongestWait;
      const std::int64_t waited = now_ - *main_->down;
      if (now_ > *j_.until + kWaitMargin)
        return stuck(mainName() + " has waited for the other nodes " + durationText(waited) +
                         ", past the longest wait (" + durationText(kLongestWait) + ")",
                     "its run is gone (killed?) and the count holds the nodes down: veldra RESET, then run the "
                     "night again or leave it to the next");
      set(NightState::WaitingForNodes,
          mainName() + " waits since " + at(*main_->down) + ", at most until " + at(*j_.until),
          "each node's event batch brings it down", kOk);
      return;
    }
    // No main node yet: the secondary nodes wait for a start, each at most its longest wait.
    std::optional<std::int64_t> oldest;
    // Finds the earliest node-down time among the waiting nodes; `value_or` makes the first one
    // compare with itself. The oldest wait is the first to run out, so it alone decides whether
    // the night is stuck.
    for (const NodeNight& node : n_.nodes)
      if (node.down && waitsForStart(node)) oldest = std::min(oldest.value_or(*node.down), *node.down);
    if (oldest && now_ > *oldest + kLongestWait + kWaitMargin)
      return stuck("no main node, and a node has waited for the start " + durationText(now_ - *oldest) +
                       ", past the longest wait (" + durationText(kLongestWait) + ")",
                   "the waiting runs are gone (killed?): veldra RESET clears the count they left");
    // A node that waits for the completion has seen the event start, so the event is running even
    // though this night holds no start line.
    const bool running = std::any_of(n_.nodes.begin(), n_.nodes.end(), [](const NodeNight& node) {
      return node.state == NodeState::WaitingForCompletion;
    });
    if (running) {
      set(NightState::EventRunning, "the secondary nodes wait for its completion", "END at the end of the event work", kOk);
      return;
    }
    // Stays empty when no node is waiting for the start.
    j_.since = oldest;
    set(NightState::WaitingForNodes, "the main node has not come down yet", "the main node's event batch", kOk);
  }

  void nodeAnomalies() {
    // Narrower than `over` in `run`: a night given up or followed without an end is not included,
    // and its nodes are checked just for a missing node-down line.
    const bool over = n_.ended || n_.aborted || n_.noResponse;
    for (const NodeNight& node : n_.nodes) {
      // A night begun in an earlier log may have its node-down lines there, so their absence here
      // proves nothing.
      if (!node.down && !n_.begunEarlier)
        add(node.label + " has no node-down line", "its log write failed, or the line was lost",
            "nothing for tonight; look at the log's disk");
      if (node.main || node.timedOut || node.failed || !over) continue;
      if (node.sawCompletion) continue;
      // Leaving the loop body here also means that past this block the night is known to have
      // ended, which the use of `*n_.ended` further down relies on.
      if (n_.aborted || n_.noResponse) {
        // The secondary nodes' waits run out by themselves.
        if (node.down && waitsForStart(node) && live_ && now_ > *node.down + kLongestWait + kWaitMargin)
          stuckNode(node);
        continue;
      }
      if (settling()) continue;
      // The node missed the event altogether. Past its longest wait it makes the night stuck, and
      // it is still listed as an anomaly. Otherwise the times tell the cause: with the end at
      // 02:05, a node down at 02:10 came too late, and one down at 02:00 polled on either side of
      // a very short event.
      if (waitsForStart(node) && node.down) {
        if (live_ && now_ > *node.down + kLongestWait + kWaitMargin) stuckNode(node);
        if (node.lastMessage == Message::NodeDown)
          add(node.label + " stopped after its node-down line", "a log lock that failed, or a killed run",
              "look at " + node.label + "'s run");
        else
          add(node.label + " waits for a start after the event ended",
              *node.down > *n_.ended ? "it came down after the event ended" : "the event passed within one poll, unseen",
              live_ ? "it gives up by " + at(*node.down + kLongestWait) : "nothing now");
        continue;
      }
      // What is left did not see the end and is not waiting for a start with a known node-down
      // time.
      add(node.label + " never saw the completion", "its run was killed, or the flag was raised again after END",
          "look at " + node.label + "'s run; veldra RESET if the flag is up");
    }
  }

  // Replaces even a Completed or Failed verdict, since a hung run keeps its node off the board.
  // The first stuck verdict stands, whichever check made it.
  void stuckNode(const NodeNight& node) {
    if (j_.state == NightState::Stuck) return;
    stuck(node.label + " has waited for the start " + durationText(now_ - *node.down) +
              " after the night ended, past the longest wait (" + durationText(kLongestWait) + ")",
          "its run is hung or gone and keeps it off the board: look at " + node.label +
              "; the cells need nothing");
  }

  void cellAnomalies() {
    // The cells are read before the log, and a node changes a cell and
    // writes its line one after the other: a disagreement counts only once
    // the log has been quiet for a poll and the margin.
    if (!cells_ || now_ <= n_.last + kEndGrace) return;
    // The log's own number of nodes down, which the count cell should match while the main node
    // waits.
    const std::size_t down = n_.nodesDown();
    const bool over = n_.ended || n_.aborted || n_.noResponse;
    const int flag = cells_->flag, nodeCount = cells_->count;
    if (!over && n_.started && !flag) {
      // A lowered flag outranks a stuck event, so the reason already found is saved before `set`
      // overwrites it and comes back as an anomaly.
      const std::string was = j_.state == NightState::Stuck ? j_.reason : "";
      set(NightState::Interfered,
          "the event flag is 0 while " + mainName() + "'s event runs: a RESET, SET or END from elsewhere "
          "released the secondary nodes",
          "let the event work finish and END it; find who cleared the flag", kCritical);
      if (!was.empty()) add(was, "the bound passed as well", "see the remedy above", kCritical);
      return;
    }
    // Compared only while the main node waits, when the count decides the start. With three nodes
    // down, a count of 1 makes it wait in vain and a count of 5 may start the event early; in both
    // cases the advice is "SET 0 3". A night already stuck keeps its verdict, as RESET is its
    // remedy.
    if (!over && !n_.started && main_ && main_->down) {
      if (static_cast<std::size_t>(nodeCount) < down && j_.state != NightState::Stuck)
        set(NightState::Interfered,
            "the node count " + std::to_string(nodeCount) + " is below the " + count(down, "node", "nodes") +
                " down: a RESET or SET from elsewhere; " + mainName() + " will wait its full minutes and abort",
            "veldra SET 0 " + std::to_string(down) + " gives the count back", kCritical);
      else if (static_cast<std::size_t>(nodeCount) > down && j_.state != NightState::Stuck)
        set(NightState::Interfered,
            "the node count " + std::to_string(nodeCount) + " is above the " + count(down, "node", "nodes") +
                " down: a SET from elsewhere, or a node-down whose line was lost; the event may start before every "
                "node is down",
            "veldra SET 0 " + std::to_string(down) + " if no node-down line was lost", kCritical);
      return;
    }
    // Both cells should be 0 by now, and each is reported by itself. A flag of 255 with a count of
    // 2 gives two anomalies, and the flag's makes the night critical while the count's alone would
    // be a warning.
    if (over && !settling()) {
      if (flag)
        add("the event flag is " + std::to_string(flag) + " after the night ended",
            "a SET from elsewhere, or an END that failed; the next night's secondary nodes would not wait for its start",
            "veldra RESET clears it", kCritical);
      if (nodeCount)
        add("the node count is " + std::to_string(nodeCount) + " after the night ended",
            "a node-down after the night, or a SET; the next night's main node would start before every node is down",
            "veldra RESET clears it, when no node is waiting");
    }
  }

  const Night& n_;
  const JudgeContext& c_;
  // Null when the night has no main node; `mainName` then gives a general wording.
  const NodeNight* main_;
  const CellBytes* cells_ = nullptr;
  // The present time, or the night's last line for a rotated log, so that time passed since the
  // rotation does not make a wait look overdue.
  std::int64_t now_;  // what the bounds are judged at
  bool live_ = true;
  Judgement j_;
};

}  // namespace

// Builds a fresh object per call, so no anomaly or note carries over from one night to the next.
Judgement judge(const Night& n, const JudgeContext& c) { return Judge(n, c).run(); }

}  // namespace veldra::ctl
