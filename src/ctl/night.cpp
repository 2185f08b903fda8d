// The log's lines grouped into nights, by the rule night.h states.
#include "ctl/night.h"

#include <algorithm>
#include <cstdio>

#include "coordination/event_log.h"

namespace veldra::ctl {

namespace {

// Days since 1970-01-01, negative before it. The year is taken to begin in March, so the leap day
// comes last and the month lengths fit one formula. 1970-01-01 becomes year 1969, era 4, yoe 369,
// doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool isOneOf(std::string_view m, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set)
    if (m == s) return true;
  return false;
}

// The messages only the main node writes.
bool mainMessage(std::string_view m) {
  return isOneOf(m, {logged::eventStarted, logged::waitingForSecondaryNodes, logged::nodesNotDown,
                     logged::waitingForSysop, logged::maintenanceSelected, logged::activateSelected,
                     logged::noResponse});
}

// The two flags come before the last message and take() never clears them, so a node that failed
// or timed out stays so for the night whatever it logs later.
NodeState stateAfter(const NodeNight& n) {
  if (n.failed) return NodeState::Failed;
  if (n.timedOut) return NodeState::TimedOut;
  const std::string_view m = n.lastMessage;
  if (m == logged::waitingForSecondaryNodes) return NodeState::WaitingForNodes;
  if (m == logged::waitingForStartUp) return NodeState::WaitingForStart;
  if (m == logged::waitingForCompletion) return NodeState::WaitingForCompletion;
  if (isOneOf(m, {logged::eventStarted, logged::waitingForSysop, logged::maintenanceSelected}))
    return NodeState::EventRunning;
  if (isOneOf(m, {logged::eventEnded, logged::completionDetected, logged::activateSelected}))
    return NodeState::Completed;
  // A node-down line ends up here, and so does any message not listed above.
  return NodeState::Down;
}

}  // namespace

std::int64_t civilSeconds(const ClockReading& t) {
  return daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

ClockReading civilTime(std::int64_t seconds) {
  // Rounds down for times before 1970: -1 gives day -1 and second 86399, which is 23:59:59 of the
  // day before.
  std::int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t s = seconds - z * 86400;
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096, this is (146096
  // - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year outside the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  ClockReading t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February; they belong to the next
  // civil year, which the year's line adds back.
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(s / 3600);
  t.minute = static_cast<int>(s / 60 % 60);
  t.second = static_cast<int>(s % 60);
  return t;
}

std::string_view stateText(NodeState s) {
  switch (s) {
    case NodeState::Down: return "down";
    case NodeState::WaitingForNodes: return "waiting for secondary nodes";
    case NodeState::WaitingForStart: return "waiting for start";
    case NodeState::WaitingForCompletion: return "waiting for completion";
    case NodeState::EventRunning: return "event running";
    case NodeState::Completed: return "completed";
    case NodeState::TimedOut: return "timed out";
    case NodeState::Failed: return "failed";
  }
  return "";
}

std::string_view endText(NightEnd e) {
  switch (e) {
    case NightEnd::Open: return "open";
    case NightEnd::Completed: return "completed";
    case NightEnd::Failed: return "failed";
    case NightEnd::NeverEnded: return "never ended";
  }
  return "";
}

const NodeNight* Night::mainNode() const {
  for (const NodeNight& n : nodes)
    if (n.main) return &n;
  return nullptr;
}

// An abort or a missing response outweighs an end that was logged as well. A night without an end
// is NeverEnded once take() has opened another after it; the one finish() hands over stays Open.
NightEnd Night::end() const {
  if (aborted || noResponse) return NightEnd::Failed;
  if (endedAfterStart()) return NightEnd::Completed;
  if (ended) return NightEnd::Failed;  // ended before any start
  return followed ? NightEnd::NeverEnded : NightEnd::Open;
}

std::int64_t elapsed(std::int64_t from, std::int64_t to) {
  const std::int64_t d = to - from;
  // A start at 01:50 and an end at 01:10 differ by -2400, which becomes 1200 seconds. Anything
  // further back than an hour counts as 0.
  if (d < 0 && d >= -3600) return d + 3600;
  return std::max<std::int64_t>(d, 0);
}

std::optional<std::int64_t> Night::waitSeconds() const {
  const NodeNight* m = mainNode();
  // The start is preferred when both are set. There is no wait to tell without the main node's own
  // node-down line, as when the log begins after it.
  const std::optional<std::int64_t>& until = started ? started : aborted;
  if (!m || !m->down || !until) return std::nullopt;
  return elapsed(*m->down, *until);
}

std::optional<std::int64_t> Night::eventSeconds() const {
  if (!endedAfterStart()) return std::nullopt;
  return elapsed(*started, *ended);
}

std::size_t Night::nodesDown() const {
  std::size_t down = 0;
  for (const NodeNight& n : nodes) down += n.down.has_value();
  return down + moreNodes;
}

// The pointers lead into n.nodes, so the night must outlive the result and its nodes must not be
// added to or removed meanwhile.
std::vector<const NodeNight*> nodesInLabelOrder(const Night& n) {
  std::vector<const NodeNight*> nodes;
  for (const NodeNight& node : n.nodes) nodes.push_back(&node);
  auto number = [](const std::string& label) -> std::optional<unsigned long> {
    // Skips the five characters of "Node "; the min keeps substr from throwing on a shorter label.
    const std::string rest = label.substr(std::min<std::size_t>(5, label.size()));
    // Nine digits at most keep stoul within a 32-bit unsigned long.
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoul(rest);
  };
  // Labels with equal numbers, such as "Node 7" and "Node 07", keep the order in which they first
  // appeared.
  std::stable_sort(nodes.begin(), nodes.end(), [&](const NodeNight* a, const NodeNight* b) {
    const auto x = number(a->label), y = number(b->label);
    if (x && y) return *x < *y;
    if (x || y) return x.has_value();
    return a->label < b->label;
  });
  return nodes;
}

// The night is compared with the nights before it and then added to them, so it never counts
// towards its own expectation.
void RecentNodes::annotate(Night& n) {
  n.missing.clear();
  if (!recent_.empty()) {
    std::vector<std::pair<std::string, std::pair<std::size_t, std::int64_t>>> counted;  // label: nights, last
    for (const Seen& s : recent_)
      for (const auto& [label, last] : s.down) {
        auto it = std::find_if(counted.begin(), counted.end(), [&label = label](const auto& c) { return c.first == label; });
        if (it == counted.end()) counted.push_back({label, {1, last}});
        else it->second = {it->second.first + 1, std::max(it->second.second, last)};
      }
    for (const auto& [label, seen] : counted) {
      // Doubling avoids a rounded half: of 7 nights, 3 are too few (6 < 7) and 4 are enough.
      if (seen.first * 2 < recent_.size()) continue;
      const bool tonight = std::any_of(n.nodes.begin(), n.nodes.end(),
                                       [&label = label](const NodeNight& t) { return t.label == label && t.down; });
      if (!tonight) n.missing.push_back({label, seen.second});
    }
  }
  Seen s;
  for (const NodeNight& node : n.nodes)
    if (node.down) s.down.emplace_back(node.label, node.last);
  // A night begun in an earlier log shows only part of its nodes.
  if (n.begunEarlier) return;
  recent_.push_back(std::move(s));
  if (recent_.size() > kRecentNights) recent_.erase(recent_.begin());
}

void NightBuilder::take(std::string_view line, bool cut) {
  while (!line.empty() && line.front() == '\x1a') line.remove_prefix(1);
  if (line.empty() && !cut) return;
  // A cut line is not parsed even if its beginning looks valid; it counts as junk.
  const std::optional<LogEntry> entry = cut ? std::nullopt : parseLogLine(line);
  if (!entry) {
    ++junk_;
    if (open_) ++open_->junk;
    return;
  }
  ++lines_;
  std::int64_t t = civilSeconds(entry->stamp);
  // After 23:59:59, a line stamped 00:00:01 with the same date is 86398 seconds behind; a day
  // added puts it 2 seconds ahead. The second test leaves alone lines that would still be over an
  // hour behind after the shift.
  if (previous_ && t < *previous_ - kNightGap && t + 86400 >= *previous_ - 3600) t += 86400;
  const std::optional<std::int64_t> before = previous_;
  previous_ = t;

  const std::string_view m = entry->message;
  if (m == logged::nodeDown) {
    // The gap is measured from the open night's last line, not its first, and exactly 12 hours
    // still belongs to the night.
    bool fresh = !open_ || open_->ended || t > open_->last + kNightGap;
    bool again = false;
    if (!fresh)
      for (const NodeNight& n : open_->nodes)
        if (n.label == entry->label && n.down && !n.carried) fresh = again = true;
    if (fresh) {
      // Called before anything of the night changes, so a builder made from this state can take
      // this same line again and open the same night. The two-pass reading relies on that.
      if (opening) opening(State{open_, before});
      std::vector<NodeNight> waiting;
      if (open_) {
        // A node down again: its night is run anew, and the nodes still
        // waiting for the start wait for the new one.
        if (again) {
          auto& nodes = open_->nodes;
          for (auto it = nodes.begin(); it != nodes.end();) {
            const bool waits = !it->main && it->down && (it->state == NodeState::Down || it->state == NodeState::WaitingForStart);
            // The node that went down again leaves its old entry in the night being closed and
            // gets a new one below. If Node 2 restarts while Node 3 waits, only Node 3 moves.
            if (waits && it->label != entry->label) {
              it->carried = true;
              waiting.push_back(std::move(*it));
              it = nodes.erase(it);
            } else {
              ++it;
            }
          }
        }
        // Must be set before close() moves the night out, or end() would call it Open.
        open_->followed = true;
        close();
      }
      open_.emplace();
      open_->first = open_->last = t;
      for (const NodeNight& n : waiting) open_->first = std::min(open_->first, n.first);
      open_->nodes = std::move(waiting);
    }
  } else if (!open_) {
    // Just the first parsed line can open a night this way; the time of a stray is still kept in
    // previous_ for dating the next line.
    if (!beginsInside || lines_ > 1) {
      ++strays_;
      return;
    }
    if (opening) opening(State{open_, before});
    open_.emplace();
    open_->first = open_->last = t;
    open_->begunEarlier = true;
  }
  Night& night = *open_;
  ++night.lines;
  night.last = t;  // the last line in the log's order

  NodeNight* node = nullptr;
  for (NodeNight& n : night.nodes)
    if (n.label == entry->label) node = &n;
  if (!node) {
    if (night.nodes.size() == kMostNodes) {
      ++night.moreNodes;
      return;
    }
    // Nothing is added to the nodes after this, so the pointer stays valid to the end of the call.
    node = &night.nodes.emplace_back();
    node->label = entry->label;
    node->first = t;
  }
  node->last = t;
  node->lastMessage = m;
  if (m == logged::nodeDown) {
    if (node->carried) {
      // A carried node down again: its run was started anew for this
      // night, and its lines before belong to the night before.
      node->carried = false;
      node->first = t;
      night.first = t;
      // The node's own first must be reset before this loop, or its earlier run would pull the
      // night's beginning back.
      for (const NodeNight& n : night.nodes) night.first = std::min(night.first, n.first);
    }
    node->down = t;
  }
  if (mainMessage(m)) node->main = true;
  if (m == logged::completionDetected) node->sawCompletion = true;
  if (m == logged::startUpNotDetected) node->timedOut = true;
  if (m == logged::nodesNotDown || m == logged::noResponse) node->failed = true;
  // Comes after the flags and lastMessage are set, since stateAfter() reads them all.
  node->state = stateAfter(*node);

  // The first start is kept. Its line number lets endedAfterStart() judge the order even when the
  // clock was set back between start and end.
  if (m == logged::eventStarted && !night.started) {
    night.started = t;
    night.startedLine = night.lines;
  }
  if (m == logged::waitingForSysop && !night.sysopAsked) night.sysopAsked = t;
  if (m == logged::completionDetected && !night.ended && !night.earlyCompletion) {
    night.earlyCompletion = t;
    night.earlyLabel = entry->label;
  }
  if (m == logged::eventEnded && !night.ended) {
    night.ended = t;
    night.endedLine = night.lines;
    // END is the main node's, unless another node already is.
    if (!night.mainNode()) node->main = true;
  }
  // Unlike the start and the end, these four keep the latest line's time.
  if (m == logged::nodesNotDown) night.aborted = t;
  if (m == logged::noResponse) night.noResponse = t;
  if (m == logged::maintenanceSelected) night.maintenance = t;
  if (m == logged::activateSelected) night.activated = t;
}

// Needs an open night. The builder is emptied before done_ runs, so the callback receives a night
// the builder no longer holds.
void NightBuilder::close() {
  Night night = std::move(*open_);
  open_.reset();
  done_(std::move(night));
}

// A second call does nothing. A caller that wants to carry the open night into another log takes
// state() instead.
void NightBuilder::finish() {
  if (open_) close();
}

// Rounds down to whole units: 3599 gives "59 min" and 3900 gives "1 h 05 min".
std::string durationText(std::int64_t seconds) {
  char text[48];
  if (seconds < 0) seconds = 0;
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%lld min", static_cast<long long>(seconds / 60));
  else
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  return text;
}

std::string dateText(std::int64_t seconds) {
  const ClockReading t = civilTime(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month, t.day, t.year);
  return text;
}

std::string clockText(std::int64_t seconds) {
  const ClockReading t = civilTime(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// Compares calendar dates, not distance: a minute before midnight is shown with its date a minute
// after it.
std::string whenText(std::int64_t seconds, std::int64_t today) {
  if (dateText(seconds) == dateText(today)) return clockText(seconds);
  return dateText(seconds) + " " + clockText(seconds);
}

}  // namespace veldra::ctl
