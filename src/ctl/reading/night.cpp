// The log's lines grouped into nights, by the rule night.h states.
#include "ctl/reading/night.h"

#include <algorithm>
#include <utility>

#include "coordination/event_log.h"

namespace veldra::ctl {

namespace {

// The messages only the main node writes.
bool mainMessage(Message m) {
  // EventEnded is left out because noteOnNight decides about it: the node that logs it becomes the
  // main node when no other is known yet.
  switch (m) {
    case Message::EventStarted:
    case Message::WaitingForSecondaryNodes:
    case Message::NodesNotDown:
    case Message::WaitingForSysop:
    case Message::MaintenanceSelected:
    case Message::ActivateSelected:
    case Message::NoResponse: return true;
    default: return false;
  }
}

// The two flags go before the last message, so a later line does not hide a failure or a timeout.
// They must be set before this is called.
NodeState stateAfter(const NodeNight& n) {
  if (n.failed) return NodeState::Failed;
  if (n.timedOut) return NodeState::TimedOut;
  switch (n.lastMessage) {
    case Message::WaitingForSecondaryNodes: return NodeState::WaitingForNodes;
    case Message::WaitingForStartUp: return NodeState::WaitingForStart;
    case Message::WaitingForCompletion: return NodeState::WaitingForCompletion;
    case Message::EventStarted:
    case Message::WaitingForSysop:
    case Message::MaintenanceSelected: return NodeState::EventRunning;
    case Message::EventEnded:
    case Message::CompletionDetected:
    case Message::ActivateSelected: return NodeState::Completed;
    // NodeDown ends here. NodesNotDown, NoResponse and StartUpNotDetected have set a flag and
    // returned above.
    default: return NodeState::Down;
  }
}

}  // namespace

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

// The first node marked main, in order of appearance. The pointer leads into `nodes` and does not
// outlive a change to that vector.
const NodeNight* Night::mainNode() const {
  for (const NodeNight& n : nodes)
    if (n.main) return &n;
  return nullptr;
}

bool Night::gaveUp() const {
  if (started || ended || aborted || noResponse || mainNode()) return false;
  bool down = false;
  for (const NodeNight& n : nodes) {
    // One node that came down and has not timed out is enough to say no; nodes without a node-down
    // line are passed over. With Nodes 2 and 3 down and just Node 2 timed out, the night has not
    // given up.
    if (n.down && !n.timedOut) return false;
    down = down || n.down;
  }
  // Keeps a night without a node-down line from counting as given up.
  return down;
}

bool Night::endedEarlier() const {
  if (!begunEarlier || started) return false;
  return ended || std::any_of(nodes.begin(), nodes.end(), [](const NodeNight& n) { return n.sawCompletion; });
}

NightEnd Night::end() const {
  // Failure is asked first: a night with a NoResponse line stays failed even if an end was logged
  // after its start.
  if (aborted || noResponse || gaveUp()) return NightEnd::Failed;
  if (endedAfterStart() || endedEarlier()) return NightEnd::Completed;
  if (ended) return NightEnd::Failed;  // ended before any start
  // `followed` is set when a later night pushes this one out, but not by finish(), so the last
  // night of a log can still be open.
  return followed ? NightEnd::NeverEnded : NightEnd::Open;
}

std::optional<std::int64_t> Night::waitSeconds() const {
  const NodeNight* m = mainNode();
  const std::optional<std::int64_t>& until = started ? started : aborted;
  if (!m || !m->down || !until) return std::nullopt;
  return elapsed(*m->down, *until);
}

std::optional<std::int64_t> Night::eventSeconds() const {
  // The order comes from line numbers, so after a clock set back `ended` may be the lesser time: a
  // start at 01:50 and an end at 01:10 still make a pair.
  if (!endedAfterStart()) return std::nullopt;
  return elapsed(*started, *ended);
}

std::size_t Night::nodesDown() const {
  std::size_t down = 0;
  for (const NodeNight& n : nodes) down += n.down.has_value();
  return down + moreNodes;
}

std::vector<const NodeNight*> nodesInLabelOrder(const Night& n) {
  std::vector<const NodeNight*> nodes;
  for (const NodeNight& node : n.nodes) nodes.push_back(&node);
  auto number = [](const std::string& label) -> std::optional<unsigned long> {
    // The first five characters are skipped whatever they are: "Node 10" leaves "10". The min
    // keeps substr from throwing on a shorter label.
    const std::string rest = label.substr(std::min<std::size_t>(5, label.size()));
    // Digits alone, nine at most, so that stoul cannot throw: 999999999 fits even a 32-bit
    // unsigned long.
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoul(rest);
  };
  // Stable, so labels with equal numbers, such as "Node 7" and "Node 07", stay in the order they
  // appeared.
  std::stable_sort(nodes.begin(), nodes.end(), [&](const NodeNight* a, const NodeNight* b) {
    const auto x = number(a->label), y = number(b->label);
    if (x && y) return *x < *y;
    if (x || y) return x.has_value();
    return a->label < b->label;
  });
  return nodes;
}

// Tonight is compared with the nights before it and then added to them, so each night must be
// given once and in log order.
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
      // At least half: of 7 nights a label needs 4 (4 * 2 = 8), as 3 * 2 = 6 falls short; of a
      // single night, 1.
      if (seen.first * 2 < recent_.size()) continue;
      // A node seen tonight without a node-down line still counts as missing.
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
  // A cut line is not parsed at all and so counts as junk, as does a line that parses but whose
  // message is unknown.
  const std::optional<LogEntry> entry = cut ? std::nullopt : parseLogLine(line);
  const std::optional<Message> m = entry ? messageOf(entry->message) : std::nullopt;
  if (!m) {
    ++junk_;
    if (open_) ++open_->junk;
    return;
  }
  ++lines_;
  // Kept here because onTheNewDay overwrites previous_, while the `opening` callback is owed the
  // state before this line.
  const std::optional<std::int64_t> before = previous_;
  const std::int64_t t = onTheNewDay(entry->stamp);
  if (*m == Message::NodeDown) {
    if (const Opening o = openingBy(entry->label, t); o != Opening::None) openANight(entry->label, t, o, before);
  } else if (!open_) {
    // lines_ already counts this line, so 1 means the log's first line of a node. That one alone
    // may open a night without a node-down line.
    if (!beginsInside || lines_ > 1) {
      ++strays_;
      return;
    }
    if (opening) opening(State{open_, before, openFromEarlier_});
    open_.emplace();
    open_->first = open_->last = t;
    open_->begunEarlier = true;
    ++opened_;
  }
  Night& night = *open_;
  // A line has now joined the night, so close() will hand it to done_ and not to earlierNight.
  // After openANight the flag is already clear.
  openFromEarlier_ = false;
  ++night.lines;
  night.last = t;  // the last line in the log's order
  NodeNight* node = nodeOf(night, entry->label, t);
  if (!node) return;
  noteOnNode(night, *node, *m, t);
  noteOnNight(night, *node, *m, t);
}

// The line's time; a line dated a day behind the one before it with a
// time just after midnight was dated before midnight.
std::int64_t NightBuilder::onTheNewDay(const ClockReading& stamp) {
  std::int64_t t = civilSeconds(stamp);
  // Say the line before is at 00:00:02 on the 6th and this one reads 00:00:05 on the 5th: it is
  // 86397 seconds behind, more than the gap, and a day added puts it 3 seconds ahead. The 3600
  // allows for a clock set back an hour; a line two days behind stays as it is.
  if (previous_ && t < *previous_ - kNightGap && t + 86400 >= *previous_ - 3600) t += 86400;
  // The corrected time is kept, so the next line is measured against the new day.
  previous_ = t;
  return t;
}

// Whether a node-down line opens a night, and why.
NightBuilder::Opening NightBuilder::openingBy(std::string_view label, std::int64_t t) const {
  // A line exactly 12 hours after the last still joins the night.
  if (!open_ || open_->ended || t > open_->last + kNightGap) return Opening::Fresh;
  // A carried node's node-down line dates from the run before, so its next one joins the open
  // night instead of opening another.
  for (const NodeNight& n : open_->nodes)
    if (n.label == label && n.down && !n.carried) return Opening::Again;
  return Opening::None;
}

void NightBuilder::openANight(std::string_view label, std::int64_t t, Opening why, std::optional<std::int64_t> before) {
  // Called before anything is moved or closed, so that the state handed out still holds the old
  // night whole.
  if (opening) opening(State{open_, before, openFromEarlier_});
  std::vector<NodeNight> waiting;
  if (open_) {
    // A node down again: its night is run anew, and the nodes still
    // waiting for the start wait for the new one.
    if (why == Opening::Again) {
      auto& nodes = open_->nodes;
      for (auto it = nodes.begin(); it != nodes.end();) {
        const bool waits = !it->main && it->down && (it->state == NodeState::Down || it->state == NodeState::WaitingForStart);
        // The node that went down again stays with the old night, and nodeOf makes it a new entry
        // in the new one. The others that wait are moved, not copied, so they do not count in both
        // nights.
        if (waits && it->label != label) {
          it->carried = true;
          waiting.push_back(std::move(*it));
          it = nodes.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Must be set before close() gives the night away, since Night::end() tells NeverEnded from
    // Open by it.
    open_->followed = true;
    close();
  }
  open_.emplace();
  open_->first = open_->last = t;
  for (const NodeNight& n : waiting) open_->first = std::min(open_->first, n.first);
  open_->nodes = std::move(waiting);
  // Counted after close(), which takes opened_ == 1 to mean that the night being closed is this
  // log's first.
  ++opened_;
}

// The night's node of that label, made at its first line; none past kMostNodes.
NodeNight* NightBuilder::nodeOf(Night& night, std::string_view label, std::int64_t t) {
  for (NodeNight& n : night.nodes)
    if (n.label == label) return &n;
  if (night.nodes.size() == kMostNodes) {
    ++night.moreNodes;
    return nullptr;
  }
  // The reference and the pointer returned hold until `nodes` next grows, so take() looks the node
  // up anew for every line.
  NodeNight& node = night.nodes.emplace_back();
  node.label = label;
  node.first = t;
  return &node;
}

void NightBuilder::noteOnNode(Night& night, NodeNight& node, Message m, std::int64_t t) {
  node.last = t;
  node.lastMessage = m;
  switch (m) {
    case Message::NodeDown:
      if (node.carried) {
        // A carried node down again: its run was started anew for this
        // night, and its lines before belong to the night before.
        node.carried = false;
        node.first = t;
        // Worked out afresh, as the old value may have been this node's own. If Node 1 opened the
        // night at 23:10 and Node 2, carried, had its first line at 22:50, then Node 2 down again
        // at 23:12 moves the night's first from 22:50 to 23:10.
        night.first = t;
        for (const NodeNight& n : night.nodes) night.first = std::min(night.first, n.first);
      }
      node.down = t;
      break;
    case Message::CompletionDetected: node.sawCompletion = true; break;
    case Message::StartUpNotDetected: node.timedOut = true; break;
    case Message::NodesNotDown:
    case Message::NoResponse: node.failed = true; break;
    default: break;
  }
  if (mainMessage(m)) node.main = true;
  // Comes last because stateAfter reads the flags and lastMessage set above.
  node.state = stateAfter(node);
}

void NightBuilder::noteOnNight(Night& night, NodeNight& node, Message m, std::int64_t t) {
  switch (m) {
    case Message::EventStarted:
      // The first start counts and later ones are ignored. night.lines already includes this line,
      // so startedLine and endedLine are numbered from 1 by the same count.
      if (!night.started) {
        night.started = t;
        night.startedLine = night.lines;
      }
      break;
    case Message::WaitingForSysop:
      if (!night.sysopAsked) night.sysopAsked = t;
      break;
    case Message::CompletionDetected:
      // The first sight of the completion is kept, and just while no end is logged; once the end
      // is there, a completion is the usual order.
      if (!night.ended && !night.earlyCompletion) {
        night.earlyCompletion = t;
        night.earlyLabel = node.label;
      }
      break;
    case Message::EventEnded:
      if (!night.ended) {
        night.ended = t;
        night.endedLine = night.lines;
        // END is the main node's, unless another node already is.
        if (!night.mainNode()) node.main = true;
      }
      break;
    // Unlike the start and the end, the abort and the missing response keep the time of their
    // latest line.
    case Message::NodesNotDown: night.aborted = t; break;
    case Message::NoResponse: night.noResponse = t; break;
    default: break;
  }
}

bool NightBuilder::goOnFrom(const NightBuilder& other, std::int64_t lines, std::int64_t junk) {
  // close() judges whether the first night began in an earlier log while opened_ is 1, so that
  // night must be closed before the state is replaced. On false nothing has changed.
  if (opened_ < 2) return false;
  open_ = other.open_;
  previous_ = other.previous_;
  openFromEarlier_ = other.openFromEarlier_;
  lines_ += lines;
  junk_ += junk;
  opened_ += other.opened_;
  return true;
}

void NightBuilder::close() {
  // open_ must hold a night. It is emptied before the callbacks run, so one that asks for state()
  // finds no open night.
  Night night = std::move(*open_);
  open_.reset();
  // The earlier log's night that no line of this log joined is that log's.
  if (std::exchange(openFromEarlier_, false)) {
    // Without an earlierNight callback the night is dropped; done_ does not get it either way.
    if (earlierNight) earlierNight(std::move(night));
    return;
  }
  const bool nodeWithoutItsDown =
      std::any_of(night.nodes.begin(), night.nodes.end(), [](const NodeNight& n) { return !n.down; });
  // If a log starts with Node 2's node-down line and then has Node 1's "Event Started", Node 1
  // lacks its own node-down line, so the night began before the log did.
  if (beginsInside && opened_ == 1 && nodeWithoutItsDown) night.begunEarlier = true;
  done_(std::move(night));
}

// A second call does nothing, as close() leaves no night open.
void NightBuilder::finish() {
  if (open_) close();
}

}  // namespace veldra::ctl
