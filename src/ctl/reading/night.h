#pragma once
// Nights: the event log's lines grouped into the event nights they tell
// of. The rule (stated in veldractl(1) as well):
//
// - A line the nodes write has a time: its date and time of day. A line
//   whose date is a day behind the line before it while its time of day
//   is after midnight was dated just before midnight; it counts on the new
//   day.
// - A "Node Down Counter Updated" line opens a new night when no night is
//   open, when the open night's event has ended ("Event Ended"), when its
//   node has already gone down in the open night, or when it comes more
//   than 12 hours after the open night's last line.
// - Which of two lines came first is their order in the log, never their
//   times: a clock set back an hour (daylight saving time's end) makes an
//   event's end earlier than its start.
// - Every other line of the nodes belongs to the open night; before the
//   first night it belongs to none and is counted as a stray line.
// - Other lines (junk, torn or overlong lines) are counted in the open
//   night and skipped; a Ctrl-Z at the start of a line is no part of it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/reading/civil_time.h"
#include "ctl/reading/message.h"

namespace veldra::ctl {

inline constexpr std::int64_t kNightGap = 12 * 3600;  // seconds
inline constexpr std::size_t kMostNodes = 64;          // per night; more are counted

enum class NodeState { Down, WaitingForNodes, WaitingForStart, WaitingForCompletion, EventRunning,
                       Completed, TimedOut, Failed };
std::string_view stateText(NodeState s);

struct NodeNight {
  std::string label;  // as the log holds it: CP437 bytes
  std::optional<std::int64_t> down;  // its node-down line
  std::int64_t first = 0, last = 0;  // its first and last line
  Message lastMessage = Message::NodeDown;
  bool main = false;
  bool sawCompletion = false;
  bool timedOut = false;
  bool failed = false;
  bool carried = false;  // still waiting from the night before, which was run anew
  NodeState state = NodeState::Down;
  bool operator==(const NodeNight&) const = default;
};

enum class NightEnd { Open, Completed, Failed, NeverEnded };

// A node of the recent nights that tonight has not seen go down.
struct MissingNode {
  std::string label;
  std::int64_t lastSeen = 0;  // its last line on a recent night
  bool operator==(const MissingNode&) const = default;
};

struct Night {
  std::int64_t first = 0, last = 0;  // its first and last line
  std::vector<NodeNight> nodes;      // in the order they first appear
  std::size_t moreNodes = 0;         // nodes beyond kMostNodes, not kept
  std::optional<std::int64_t> started, ended, aborted, noResponse;
  std::optional<std::int64_t> sysopAsked;  // the main node's "Waiting for Sysop"
  // Line numbers (in the night) of the start and the end: their order decides.
  std::int64_t startedLine = 0, endedLine = 0;
  // A secondary node saw the completion before the main node logged the end.
  std::optional<std::int64_t> earlyCompletion;
  std::string earlyLabel;
  bool begunEarlier = false;  // the log begins inside it
  std::vector<MissingNode> missing;  // set by RecentNodes
  std::int64_t lines = 0;  // lines of the nodes
  std::int64_t junk = 0;   // other lines, skipped
  bool followed = false;   // a later night came after it

  const NodeNight* mainNode() const;
  NightEnd end() const;
  // How long the main node waited for the others: its node-down line to
  // the event start (or to the abort).
  std::optional<std::int64_t> waitSeconds() const;
  std::optional<std::int64_t> eventSeconds() const;
  bool endedAfterStart() const { return started && ended && endedLine > startedLine; }
  // No main node came down, and every node that did gave up waiting for
  // the start ("Event StartUp Not Detected").
  bool gaveUp() const;
  // Begun in an earlier log, which holds its start: its end is here (its
  // "Event Ended", or a secondary node's sight of it).
  bool endedEarlier() const;
  std::size_t nodesDown() const;
  bool operator==(const Night&) const = default;
};

// The nodes in the order of their labels: "Node 10" after "Node 9" (the
// rest of the label as a number where it is one), the others after them.
std::vector<const NodeNight*> nodesInLabelOrder(const Night& n);

// The nodes a night is expected to have: those that came down on at least
// half of the recent nights before it (kRecentNights). Nights are given in
// log order; each is told which expected nodes it lacks.
inline constexpr std::size_t kRecentNights = 7;
class RecentNodes {
 public:
  void annotate(Night& n);

 private:
  struct Seen {
    std::vector<std::pair<std::string, std::int64_t>> down;  // label, last line
  };
  std::vector<Seen> recent_;  // oldest first, at most kRecentNights
};

// Takes the log's lines in order and hands over each night once no later
// line can belong to it.
class NightBuilder {
 public:
  // What the builder carries from one line to the next.
  struct State {
    std::optional<Night> open;
    std::optional<std::int64_t> previous;  // the time of the last line of the nodes
    // The open night is the rotated log's beside this one: it is handed
    // over only once a line of this log joins it.
    bool openFromEarlierLog = false;
  };
  explicit NightBuilder(std::function<void(Night&&)> done) : NightBuilder(std::move(done), State()) {}
  NightBuilder(std::function<void(Night&&)> done, State from)
      : done_(std::move(done)), open_(std::move(from.open)), previous_(from.previous),
        openFromEarlier_(from.openFromEarlierLog && open_) {}
  // Called when a line is about to open a night, with the state before it.
  std::function<void(const State&)> opening;
  // Called, in place of `done`, with the earlier log's open night that no
  // line of this log joined.
  std::function<void(Night&&)> earlierNight;
  // A log that may begin inside a night, its earlier part not at hand: its
  // first lines of the nodes, before any node-down line, open a night begun
  // in an earlier log, and its first night is begun in an earlier log when
  // a node of it has no node-down line.
  bool beginsInside = false;
  State state() const { return State{open_, previous_, openFromEarlier_}; }
  // Whether the two have come to the same state: from here on the same
  // lines make the same nights of both.
  bool sameState(const NightBuilder& other) const {
    return open_ == other.open_ && previous_ == other.previous_ && openFromEarlier_ == other.openFromEarlier_;
  }
  // Goes on from where `other` is, which has read `lines` and `junk` more
  // than this one; only once this one's first night is over (it is told
  // whether it began in an earlier log).
  bool goOnFrom(const NightBuilder& other, std::int64_t lines, std::int64_t junk);
  void take(std::string_view line, bool cut = false);
  // The end of the log: the open night is handed over.
  void finish();

  std::int64_t lines() const { return lines_; }
  std::int64_t junk() const { return junk_; }      // every junk line, in nights or not
  std::int64_t strays() const { return strays_; }  // node lines before the first night

 private:
  std::int64_t onTheNewDay(const ClockReading& stamp);
  // A node-down line opens a night afresh, or again: its node is down in
  // the open night already.
  enum class Opening { None, Fresh, Again };
  Opening openingBy(std::string_view label, std::int64_t t) const;
  void openANight(std::string_view label, std::int64_t t, Opening why, std::optional<std::int64_t> before);
  NodeNight* nodeOf(Night& night, std::string_view label, std::int64_t t);
  static void noteOnNode(Night& night, NodeNight& node, Message m, std::int64_t t);
  static void noteOnNight(Night& night, NodeNight& node, Message m, std::int64_t t);
  void close();
  std::function<void(Night&&)> done_;
  std::optional<Night> open_;
  std::optional<std::int64_t> previous_;
  bool openFromEarlier_ = false;
  std::int64_t opened_ = 0;  // nights opened by this log's lines
  std::int64_t lines_ = 0, junk_ = 0, strays_ = 0;
};

}  // namespace veldra::ctl
