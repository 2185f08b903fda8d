#include "rotation/rotation.h"

#include "frame/console.h"
#include "support/date_format.h"
#include "support/routines.h"
#include "support/text_file.h"

namespace veldra {

namespace {

constexpr char kCtrlZ = 0x1A;

// One line of the board file as it stands: its bytes and its line end.
struct BoardLine {
  std::int64_t start = 0;
  std::string text;
  std::string ending;
};

struct BoardFile {
  std::vector<std::string> items;
  std::vector<std::int64_t> itemStarts;  // file position where each item's read began
  std::vector<BoardLine> lines;
};

// The lines of the file up to its end or a Ctrl-Z. A line ends where a
// field would end at a line end: at a CR, with an LF right behind it.
std::vector<BoardLine> splitLines(const std::string& bytes) {
  std::vector<BoardLine> lines;
  std::size_t limit = bytes.find(kCtrlZ);
  if (limit == std::string::npos) limit = bytes.size();
  std::size_t i = 0;
  while (i < limit) {
    BoardLine line;
    line.start = static_cast<std::int64_t>(i);
    std::size_t cr = bytes.find('\r', i);
    if (cr == std::string::npos || cr >= limit) {
      line.text = bytes.substr(i, limit - i);
      i = limit;
    } else {
      line.text = bytes.substr(i, cr - i);
      std::size_t after = cr + 1;
      if (after < limit && bytes[after] == '\n') ++after;
      line.ending = bytes.substr(cr, after - cr);
      i = after;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Reads the items by the field rules, noting where each began, and keeps
// the bytes read for the lines.
Outcome readBoardFile(Host& host, RunState& run, const std::string& fileSpec, BoardFile& board) {
  if (FileError e = open(host, run.file1, fileSpec, "I"); e != FileError::None)
    return fileStop(e, "reading " + fileSpec);
  std::string bytes;
  run.file1.captured = &bytes;
  bool tooMany = false;
  while (!atEnd(host, run.file1)) {
    if (board.items.size() == kMaxBoardItems) {
      tooMany = true;
      break;
    }
    const std::int64_t start = run.file1.offset;
    Field item = readField(host, run.file1);
    if (item.error != FileError::None) {
      close(host, run.file1);
      return fileStop(item.error, "reading " + fileSpec);
    }
    board.items.push_back(std::move(item.text));
    board.itemStarts.push_back(start);
  }
  close(host, run.file1);
  board.lines = splitLines(bytes);
  if (tooMany) {
    showLine(host, colour::blue, "PCBoard Data File Elements Exceed Expected Maximum");
    return Outcome::fail();
  }
  return Outcome::next();
}

// Whether every item up to the event time (and the one after it) begins
// its own line, so that the event time is line 113 and nothing else.
bool eventTimeIsItsOwnLine(const BoardFile& board) {
  const std::size_t checked = std::min<std::size_t>(board.items.size(), kEventTimeItem + 1);
  for (std::size_t k = 0; k < checked; ++k)
    if (k >= board.lines.size() || board.lines[k].start != board.itemStarts[k]) return false;
  if (board.items.size() >= kEventTimeItem || board.items.empty()) return true;

  // Line 113 will be a padding line: the last item must be all of its own
  // line and end with it. Otherwise the padding lines would be read into
  // it (a quote left open, an LF at its end) or, after a comma that ends
  // it at the end of the file, as one item more, and the new time would
  // not be item 113.
  if (board.lines.size() != board.items.size()) return false;
  const std::string& last = board.lines.back().text;
  const std::size_t first = last.find_first_not_of(' ');
  const bool openQuote = first != std::string::npos && last[first] == '"' && last.find('"', first + 1) == std::string::npos;
  return !openQuote && (last.empty() || (last.back() != '\n' && last.back() != ','));
}

// Whether a time written as line 113 is read back as that one item: a
// comma would end the item early, a CR end the line, and an LF (dropped
// with the CR behind it) join the line to the next; each would move every
// item after it.
bool staysOneItem(const std::string& time) { return time.find_first_of(",\r\n") == std::string::npos; }

// The file as it was, line 113 replaced, at least 198 lines.
std::string rewrittenContent(const BoardFile& board, const std::string& newTime) {
  std::string out;
  const std::size_t total = std::max<std::size_t>(board.lines.size(), kMaxBoardItems);
  for (std::size_t k = 0; k < total; ++k) {
    const bool kept = k < board.lines.size();
    const std::string ending = kept && !board.lines[k].ending.empty() ? board.lines[k].ending : "\r\n";
    if (k + 1 == kEventTimeItem)
      out += newTime;
    else if (kept)
      out += board.lines[k].text;
    out += ending;
  }
  return out;
}

// Replaces the file whole: the old file or the new one, never a mix.
Outcome replaceBoardFile(Host& host, const std::string& fileSpec, const std::string& content) {
  const std::string what = "writing " + fileSpec;
  Replacement r = host.openReplacement(fileSpec);
  if (!r.ok()) return fileStop(r.error, what);
  FileError e = host.write(r.handle, content);
  if (e == FileError::None) e = host.sync(r.handle);
  FileError closed = host.close(r.handle);
  if (e == FileError::None) e = closed;
  if (e == FileError::None) e = host.commitReplacement(r);
  if (e != FileError::None) {
    host.discardReplacement(r);
    return fileStop(e, what);
  }
  return Outcome::next();
}

bool hasDay(const ScheduledEvent& e, char digit) { return e.days.find(digit) != std::string::npos; }

}  // namespace

Outcome updateBoard(Host& host, RunState& run, const std::vector<ScheduledEvent>& events) {
  const std::string fileSpec = run.pcboardDirectory + "/PCBOARD.DAT";
  if (fileProbe(host, fileSpec) != 0) {
    showLine(host, colour::blue, "PCBoard Data File " + fileSpec + " Not Found");
    return Outcome::fail();
  }
  BoardFile board;
  if (Outcome o = readBoardFile(host, run, fileSpec, board); !o.goesOn()) return o;
  const std::string eventTime =
      board.items.size() >= kEventTimeItem ? board.items[kEventTimeItem - 1] : std::string();

  std::string weekday(9, ' ');
  formatDate(host, weekday, "W");
  char today = '0';
  for (int d = 0; d < 7; ++d)
    if (weekday == kWeekdayNames[d]) {
      today = static_cast<char>('1' + d);
      break;
    }
  if (today == '0') {
    showLine(host, colour::blue, "Unable to Determine the Day of the Week for Current Event");
    return Outcome::fail();
  }

  std::size_t current = events.size();
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].time == eventTime && hasDay(events[i], today)) {
      current = i;
      break;
    }
  if (current == events.size()) {
    showLine(host, colour::blue, "Unable to Locate Current Event in Event Table");
    return Outcome::fail();
  }
  run.exitStatus = static_cast<std::int16_t>(current + 1);
  showLine(host, colour::green, "Current Event is: " + weekday + " at " + eventTime);

  char nextDay = today;
  std::size_t next = events.size();
  for (std::size_t i = current + 1; i < events.size() && next == events.size(); ++i)
    if (hasDay(events[i], today)) next = i;
  if (next == events.size()) {
    nextDay = today == '7' ? '1' : static_cast<char>(today + 1);
    for (std::size_t i = 0; i < events.size() && next == events.size(); ++i)
      if (hasDay(events[i], nextDay)) next = i;
  }
  if (next == events.size()) {
    showLine(host, colour::blue, "Unable to Locate Next Event in Event Table");
    return Outcome::fail();
  }
  const std::string& newTime = events[next].time;
  showLine(host, colour::green,
           "Next Event is: " + std::string(kWeekdayNames[nextDay - '1']) + " at " + newTime);

  if (!eventTimeIsItsOwnLine(board) || !staysOneItem(newTime)) {
    showLine(host, colour::blue, "PCBoard Data File Layout Not Supported");
    return Outcome::fail();
  }
  if (Outcome o = replaceBoardFile(host, fileSpec, rewrittenContent(board, newTime)); !o.goesOn()) return o;
  showLine(host, colour::blue, fileSpec + " Updated for Next Event");
  return Outcome::end();
}

}  // namespace veldra
