#include "files/text_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/host_results.h"
#include "host/fake_host.h"

namespace veldra {
namespace {

using testing::FakeHost;
using testing::FieldRead;
using testing::Op;
using namespace std::string_literals;

// File bytes, readable: control bytes in hex, long runs of one byte counted.
std::string shown(std::string_view bytes) {
  std::string s = "\"";
  // A turn takes one byte or a whole run, so i moves on in the body and not here.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    // As a signed char a byte of 0x80 or more would be negative: it would pass for a control byte
    // and print with leading FF digits.
    const unsigned char u = static_cast<unsigned char>(bytes[i]);
    char one[8];
    if (u < 0x20 || u >= 0x7f) std::snprintf(one, sizeof one, "<%02X>", u);
    else std::snprintf(one, sizeof one, "%c", bytes[i]);
    // Nine equal bytes or more are folded, so 300 times x prints as x{300}; eight or fewer are
    // written out one by one.
    if (run > 8) {
      s += one + std::string("{") + std::to_string(run) + "}";
      i += run;
    } else {
      s += one;
      ++i;
    }
  }
  return s + "\"";
}

// The quotes from shown keep apart what would else look alike: no fields give [], one empty field
// gives [""].
std::string shownList(const std::vector<std::string>& fields) {
  std::string s = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) s += (i ? ", " : "") + shown(fields[i]);
  return s + "]";
}

// Both forms of code turn a result into its plain error number, 0 for success, so that a check can
// name the number and a failed one prints it.
int code(FileError e) { return static_cast<int>(e); }
template <class T>
int code(const ErrorOr<T>& r) {
  return code(testing::codeOf(r));
}

// Reads fields for as long as atEnd says there are some; a read that fails
// ends the list.
std::vector<std::string> readAllFields(TextFile& file, FileError& error) {
  std::vector<std::string> fields;
  error = FileError::None;
  // The bound of 1000 fields ends the loop even if atEnd never turns true, so a broken reader
  // fails the test and does not hang it.
  while (!file.atEnd() && fields.size() < 1000) {
    FieldRead f = file.readField();
    if (f.error != FileError::None) {
      error = f.error;
      break;
    }
    fields.push_back(std::move(f.text));
  }
  return fields;
}

TEST(TextFileRead, SplitsFileIntoFields) {
  // The lengths set where the separator falls. Behind 510 bytes a CR LF just fills the 512-byte
  // buffer; behind 511 the CR is its last byte and the LF the first of the next; behind 512 the
  // whole separator lies in the next buffer.
  const std::string x300(300, 'x'), x510(510, 'x'), x511(511, 'x'), x512(512, 'x');
  struct Case { std::string bytes; std::vector<std::string> fields; };
  // Bytes with a NUL inside need the s suffix, as a plain literal would end at the NUL. A literal
  // is split behind \x1a where a hex digit such as a or b follows, since the escape would take
  // that digit in too.
  const Case cases[] = {
      {"", {}},
      {"04:00,135\r\n", {"04:00", "135"}},
      {"  04:00 ,  135  \r\n", {"04:00", "135"}},
      {"04:00,135\r\nMON\r\n", {"04:00", "135", "MON"}},
      // Empty lines and trailing commas give empty fields.
      {"\r\n", {""}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a,\r\n", {"a", ""}},
      {"a,,b\r\n", {"a", "", "b"}},
      {",\r\n", {"", ""}},
      {"   \r\n", {""}},
      // Quoted fields keep commas, blanks and line ends; the quotes go.
      {"\"a, b \",c\r\n", {"a, b ", "c"}},
      {"  \"a,b\"  ,c\r\n", {"a,b", "c"}},
      {"\"a\r\nb\"\r\nc\r\n", {"a\r\nb", "c"}},
      {"\"\",x\r\n", {"", "x"}},
      {"\"a\"\r\n", {"a"}},
      {"\"a\"\rb\r\n", {"a", "b"}},
      {"\"a\"b,c\r\n", {"a", "b", "c"}},
      {"\"a\"\t,b\r\n", {"a", "", "b"}},
      {"\"open to the end", {"open to the end"}},
      {"\"a\"", {"a"}},
      {"\"a\0b\"\r\n"s, {"ab"}},
      // A quote behind a leading tab quotes the field, up to the comma.
      {"\t\"a b\"  ,c\r\n", {"a b", "c"}},
      {"\t\"a,b\",c\r\n", {"a", "b\"", "c"}},
      {"a\"b\"\r\n", {"a\"b\""}},
      // Tabs: dropped in front, kept behind.
      {"\ta\t\r\n", {"a\t"}},
      {"a\t  ,b\r\n", {"a\t", "b"}},
      {"a b  \r\n", {"a b"}},
      // LF-only line ends do not end a field.
      {"abc\ndef\r\n", {"abcdef"}},
      {"abc\n\n\ndef\r\n", {"abcdef"}},
      {"abc\n\rdef\r\n", {"abcdef"}},
      {"ab\n\n\r\rcd\r\n", {"ab", "cd"}},
      {"abc\n,def\n", {"abc", "def"}},
      {"\nabc\r\n", {"abc"}},
      // A CR alone ends the field and the next byte begins the next one.
      {"a\rb\r\n", {"a", "b"}},
      {"a\r\rb\r\n", {"a", "", "b"}},
      {"a\r", {"a"}},
      // A Ctrl-Z ends the file; nothing behind it is read.
      {"a,b\x1a,c\r\n", {"a", "b"}},
      {"a\r\n\x1a" "b\r\n", {"a"}},
      {"\x1a" "abc", {}},
      {"a\r\x1a\r\n", {"a"}},
      // The last line may lack its CR LF.
      {"04:00,135", {"04:00", "135"}},
      {"a\r\nb", {"a", "b"}},
      // NUL bytes are dropped.
      {"a\0b\r\n"s, {"ab"}},
      {"\0\0,x\r\n"s, {"", "x"}},
      // Long fields are whole, also across the 512-byte buffer.
      {x300 + "\r\n", {x300}},
      {x300 + "," + x300 + "\r\n", {x300, x300}},
      {x510 + ",abc\r\n", {x510, "abc"}},
      {x511 + ",abc\r\n", {x511, "abc"}},
      {x512 + ",abc\r\n", {x512, "abc"}},
      {x511 + "\r\nabc\r\n", {x511, "abc"}},
      {x511 + "\rz\r\n", {x511, "z"}},
      {x511 + "\ndef\r\n", {x511 + "def"}},
      {x510 + "\n\rdef\r\n", {x510 + "def"}},
      {"\"" + x510 + "\"\r\nabc\r\n", {x510, "abc"}},
      {"\"" + x510 + "\" ,abc\r\n", {x510, "abc"}},
      {x512 + "\x1a" "abc", {x512}},
      {std::string(511, ' ') + "  abc\r\n", {"abc"}},
      {std::string(2000, 'y') + "\r\n", {std::string(2000, 'y')}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.addFile("F.DAT", c.bytes);
    TextFile file;
    ASSERT_EQ(code(file.open(host, "F.DAT", "I")), 0) << shown(c.bytes);
    FileError error;
    const std::vector<std::string> fields = readAllFields(file, error);
    EXPECT_EQ(code(error), 0) << shown(c.bytes);
    EXPECT_EQ(shownList(fields), shownList(c.fields)) << shown(c.bytes);
    // At the end, atEnd stays true and a further read finds the end.
    EXPECT_TRUE(file.atEnd()) << shown(c.bytes);
    // 62 is the error for a read past the end; it comes as an error and not as one more empty
    // field.
    EXPECT_EQ(code(file.readField()), 62) << shown(c.bytes);
    EXPECT_EQ(code(file.close()), 0) << shown(c.bytes);
  }
}

// Reads that find nothing but the end, with atEnd not asked first.
TEST(TextFileRead, ReadAtTheEndFails) {
  struct Case { std::string bytes; std::size_t before; };  // fields read first
  // What is missing here is the line end: blanks alone hold no field, while the same blanks with
  // CR LF give one empty field above. Likewise "a," gives only a, but "a,\r\n" gives a and an
  // empty field. The 600 blanks make the search for a field run over the edge of the buffer.
  const Case cases[] = {
      {"", 0}, {"   ", 0}, {"  \x1a  abc", 0}, {"\x1a", 0}, {"a,", 1}, {"a\r\n", 1},
      {"a\r\n   ", 1}, {std::string(600, ' '), 0},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.addFile("F.DAT", c.bytes);
    TextFile file;
    ASSERT_EQ(code(file.open(host, "F.DAT", "I")), 0);
    for (std::size_t i = 0; i < c.before; ++i)
      ASSERT_EQ(code(file.readField()), 0) << shown(c.bytes) << ", field " << i + 1;
    const FieldRead f = file.readField();
    EXPECT_EQ(code(f.error), 62) << shown(c.bytes);
    EXPECT_EQ(f.text, "") << shown(c.bytes);
    // The end stays the end: asking again gives the same error.
    EXPECT_EQ(code(file.readField()), 62) << shown(c.bytes) << ", read again";
  }
}

// One field holds at most 65535 bytes: a longer one, or a damaged file
// that never ends its field, is refused as a failed read (75), after a
// bounded read, and the file reads no further.
TEST(TextFileRead, FieldPastTheLongestTextIsRefused) {
  const std::string longest(65535, 'x');
  struct Case { std::string what; std::string bytes; std::size_t goodFields; std::size_t mostBytesRead; };
  // The accepted files are at most 65542 bytes long, so 70000 leaves them room to be read whole.
  // For the refused ones the bound allows up to one more buffer of 512 bytes, as the reader takes
  // whole buffers. The last three hold 4194304 bytes each, of which no more than 66051 may be
  // read, though they never yield a field.
  const Case cases[] = {
      {"longest field, CR LF", longest + "\r\nabc\r\n", 2, 70000},
      {"longest field, quoted", "\"" + longest + "\"\r\nabc", 2, 70000},
      {"longest field, comma", longest + ",abc", 2, 70000},
      {"one byte more, CR LF", longest + "x\r\nabc\r\n", 0, 65539 + 512},
      {"one byte more, comma", "abc\r\n" + longest + "x,abc", 1, 65545 + 512},
      {"one byte more, quoted", "\"" + longest + "x\"", 0, 65539 + 512},
      {"NUL bytes, no line end", std::string(1 << 22, '\0'), 0, 65539 + 512},
      {"blanks, no field", std::string(1 << 22, ' '), 0, 65539 + 512},
      {"LFs, no CR", std::string(1 << 22, '\n'), 0, 65539 + 512},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.addFile("F.DAT", c.bytes);
    TextFile file;
    ASSERT_EQ(code(file.open(host, "F.DAT", "I")), 0) << c.what;
    FileError error;
    const std::vector<std::string> fields = readAllFields(file, error);
    EXPECT_EQ(fields.size(), c.goodFields) << c.what;
    // offset tells how far the file was read, which shows that the refusal came early and not
    // after the whole file.
    EXPECT_LE(file.offset(), static_cast<std::int64_t>(c.mostBytesRead)) << c.what;
    // Two good fields mark the accepted cases; the checks below the continue are for refusals
    // only.
    if (c.goodFields == 2) {
      EXPECT_EQ(code(error), 0) << c.what;
      EXPECT_EQ(fields[0], longest) << c.what;
      EXPECT_EQ(fields[1], "abc") << c.what;
      continue;
    }
    EXPECT_EQ(code(error), 75) << c.what;
    EXPECT_FALSE(file.atEnd()) << c.what << ": the refusal is no end of file";
    // The refusal must last. Were the next read to go on from here, the rest of the long field
    // would pass for a field of its own.
    EXPECT_EQ(code(file.readField()), 75) << c.what << ", read again";
  }
}

// atEnd looks at the next byte without taking it.
TEST(TextFileRead, AtEndConsumesNothing) {
  FakeHost host;
  host.addFile("F.DAT", "a,b");
  TextFile file;
  // The small letters are meant: neither the file name nor the mode depends on case.
  ASSERT_EQ(code(file.open(host, "f.dat", "i")), 0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(file.atEnd());
  EXPECT_EQ(FieldRead(file.readField()).text, "a");
  EXPECT_FALSE(file.atEnd());
  EXPECT_FALSE(file.atEnd());
  EXPECT_EQ(FieldRead(file.readField()).text, "b");
  // No CR LF follows b, so the end of the file closes the field, and taking it uses up the last
  // byte.
  EXPECT_TRUE(file.atEnd());
}

// A failing read ends the field read with its own error, whether the field
// read or atEnd came upon it first.
TEST(TextFileRead, ReadFailureSurfacesFromReadField) {
  struct Case { std::string_view what; bool askAtEnd; int failingRead; std::size_t goodFields; };
  const Case cases[] = {
      {"first read, by readField", false, 1, 0},
      {"first read, by atEnd", true, 1, 0},
      {"second buffer, inside a field", false, 2, 1},
      {"second buffer, by atEnd between fields", true, 2, 1},
  };
  // The first line takes 202 bytes, so the first buffer of 512 ends 310 bytes into the b's and the
  // second read falls inside the second field.
  const std::string bytes = std::string(200, 'a') + "\r\n" + std::string(400, 'b') + "\r\nc\r\n";
  for (const Case& c : cases) {
    FakeHost host;
    // For atEnd to meet the failure the first field must end with the buffer: 510 bytes and CR LF
    // make 512, and the look at the next byte then needs the second read.
    host.addFile("F.DAT", c.failingRead == 2 && c.askAtEnd ? std::string(510, 'a') + "\r\nc\r\n" : bytes);
    host.failOn(Op::Read, FileError::PathFileAccess, c.failingRead);
    TextFile file;
    ASSERT_EQ(code(file.open(host, "F.DAT", "I")), 0);
    std::size_t good = 0;
    FieldRead f;
    for (;;) {
      // atEnd must answer false on a failed read. If it said true, the loop would stop here with
      // no error in f, and the check for 75 below would fail.
      if (c.askAtEnd && file.atEnd()) break;
      f = file.readField();
      if (f.error != FileError::None) break;
      ++good;
    }
    EXPECT_EQ(good, c.goodFields) << c.what;
    EXPECT_EQ(code(f.error), 75) << c.what;
    // The error is kept by the file and given again, so a caller cannot read on past a gap.
    EXPECT_EQ(code(file.readField()), 75) << c.what << ", read again";
  }
}

TEST(TextFileWrite, WritesTextAndCrLf) {
  struct Case { std::vector<std::string> lines; };
  // Lines go out as they are, with no quotes added or doubled. 510 bytes and CR LF fill the buffer
  // exactly, 511 splits the CR LF over two buffers, and 1100 fills two buffers and leaves 76 bytes
  // for a third.
  const Case cases[] = {
      {{"a,b"}},
      {{""}},
      {{"\"quoted\" , as it is\t"}},
      {{"one", "two", "three"}},
      {{std::string(510, 'x')}},
      {{std::string(511, 'x')}},
      {{std::string(512, 'x')}},
      {{std::string(1100, 'x'), "tail"}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    TextFile file;
    std::string expected;
    ASSERT_EQ(code(file.openAppendExclusive(host, "NEW.DAT")), 0);
    for (const std::string& line : c.lines) {
      EXPECT_EQ(code(file.writeLine(line)), 0) << shown(line);
      expected += line + "\r\n";
    }
    EXPECT_EQ(code(file.close()), 0) << shown(c.lines[0]);
    EXPECT_EQ(shown(host.file("NEW.DAT")), shown(expected)) << shown(c.lines[0]);
  }
}

// writeLine does not quote a comma, so one line written comes back as two fields. The same
// TextFile can be opened again once it is closed.
TEST(TextFileWrite, LineReadsBackAsItsFields) {
  FakeHost host;
  TextFile file;
  ASSERT_EQ(code(file.openAppendExclusive(host, "NEW.DAT")), 0);
  ASSERT_EQ(code(file.writeLine("a,b")), 0);
  ASSERT_EQ(code(file.close()), 0);
  EXPECT_EQ(host.file("NEW.DAT"), "a,b\r\n");
  ASSERT_EQ(code(file.open(host, "NEW.DAT", "I")), 0);
  FileError error;
  EXPECT_EQ(shownList(readAllFields(file, error)), shownList({"a", "b"}));
  EXPECT_EQ(code(error), 0);
}

TEST(TextFileWrite, LongLineIsWrittenOutAsTheBufferFills) {
  FakeHost host;
  host.addFile("OLD.DAT", "old content\r\n");
  TextFile file;
  ASSERT_EQ(code(file.openAppendExclusive(host, "OLD.DAT")), 0);
  ASSERT_EQ(code(file.writeLine(std::string(600, 'x'))), 0);
  // 512 of the 600 bytes have reached the host; the other 88 and the CR LF wait for close. The
  // buffer counts from the place of writing: the 13 old bytes take up none of it.
  EXPECT_EQ(host.file("OLD.DAT"), "old content\r\n" + std::string(512, 'x')) << "one buffer written out";
  ASSERT_EQ(code(file.close()), 0);
  EXPECT_EQ(host.file("OLD.DAT"), "old content\r\n" + std::string(600, 'x') + "\r\n");
}

TEST(TextFileAppend, WritesAtTheEndOrOverATrailingCtrlZ) {
  const std::string y127(127, 'y'), y128(128, 'y'), y300(300, 'y');
  struct Case { std::string_view what; bool exists; std::string before, after; };
  // The new text, three bytes long, is written over what stands at the Ctrl-Z and behind it, and
  // the file is not cut: in "cdefgh" the Ctrl-Z, c and d go and efgh stays. Only the last 128
  // bytes are searched, and the first Ctrl-Z found there counts. With 127 bytes behind it a Ctrl-Z
  // is just inside; with 128 it is missed, and the text goes to the end.
  const Case cases[] = {
      {"missing file is created", false, "", "x\r\n"},
      {"empty file", true, "", "x\r\n"},
      {"lines", true, "ab\r\n", "ab\r\nx\r\n"},
      {"no line end", true, "ab", "abx\r\n"},
      {"Ctrl-Z last", true, "ab\r\n\x1a", "ab\r\nx\r\n"},
      {"Ctrl-Z only", true, "\x1a", "x\r\n"},
      {"first of two Ctrl-Z", true, "ab\x1a\x1a", "abx\r\n"},
      {"Ctrl-Z with bytes behind it, nothing cut", true, "ab\x1a" "cdefgh", "abx\r\nefgh"},
      {"Ctrl-Z 128 bytes before the end", true, "a\x1a" + y127, "ax\r\n" + y127.substr(2)},
      {"Ctrl-Z 129 bytes before the end", true, "a\x1a" + y128, "a\x1a" + y128 + "x\r\n"},
      {"Ctrl-Z early in a long file", true, "\x1a" + y300, "\x1a" + y300 + "x\r\n"},
      {"Ctrl-Z early and last", true, "\x1a" + y300 + "\x1a", "\x1a" + y300 + "x\r\n"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    if (c.exists) host.addFile("TAVRIKON.LOG", c.before);
    TextFile file;
    ASSERT_EQ(code(file.openAppendExclusive(host, "TAVRIKON.LOG")), 0) << c.what;
    ASSERT_EQ(code(file.writeLine("x")), 0) << c.what;
    ASSERT_EQ(code(file.close()), 0) << c.what;
    EXPECT_EQ(shown(host.file("TAVRIKON.LOG")), shown(c.after)) << c.what;
  }
}

TEST(TextFileAppend, LockedLogIsRefusedWith70) {
  FakeHost host;
  host.addFile("TAVRIKON.LOG", "line\r\n");
  host.locked.insert("TAVRIKON.LOG");
  TextFile file;
  EXPECT_EQ(code(file.openAppendExclusive(host, "TAVRIKON.LOG")), 70);
  // The refused open left the file closed, and closing a closed file is no error.
  EXPECT_EQ(code(file.close()), 0) << "nothing to close";
  EXPECT_EQ(host.file("TAVRIKON.LOG"), "line\r\n");
}

// A failure while finding the write position closes the file again, so the
// log is not left held.
TEST(TextFileAppend, FailureWhileFindingThePositionReleasesTheFile) {
  for (Op op : {Op::Read, Op::Seek}) {
    FakeHost host;
    // The Ctrl-Z at the end shows that the second open finds its position afresh: x must land on
    // it and not behind it.
    host.addFile("TAVRIKON.LOG", "line\r\n\x1a");
    host.failOn(op, FileError::PathFileAccess);
    TextFile file;
    EXPECT_EQ(code(file.openAppendExclusive(host, "TAVRIKON.LOG")), 75) << static_cast<int>(op);
    EXPECT_EQ(file.mode(), FileMode::Closed) << static_cast<int>(op);
    // The failure set up above strikes only once, so this open succeeds, unless the first one
    // still held the log.
    ASSERT_EQ(code(file.openAppendExclusive(host, "TAVRIKON.LOG")), 0) << static_cast<int>(op);
    ASSERT_EQ(code(file.writeLine("x")), 0);
    ASSERT_EQ(code(file.close()), 0);
    EXPECT_EQ(host.file("TAVRIKON.LOG"), "line\r\nx\r\n") << static_cast<int>(op);
  }
}

// A file destroyed open lets its handle go, and with it the lock; what
// its buffer held is not written: only close() writes it out.
TEST(TextFileOwner, DestroyedOpenItClosesItsHandleAndWritesNothing) {
  struct Case { std::string_view what; bool append; };
  const Case cases[] = {{"input", false}, {"append", true}};
  for (const Case& c : cases) {
    // The host is declared before the file, so it is still there when the file's destructor closes
    // the handle.
    FakeHost host;
    host.addFile("TAVRIKON.LOG", "line\r\n");
    {
      TextFile file;
      if (c.append) {
        ASSERT_EQ(code(file.openAppendExclusive(host, "TAVRIKON.LOG")), 0) << c.what;
        // Eleven bytes with the CR LF, far less than a buffer, so nothing has reached the host
        // when the file goes.
        ASSERT_EQ(code(file.writeLine("unwritten")), 0) << c.what;
      } else {
        ASSERT_EQ(code(file.open(host, "TAVRIKON.LOG", "I")), 0) << c.what;
        ASSERT_EQ(code(file.readField()), 0) << c.what;
      }
    }
    // Close as the last call shows both that the handle was let go and that no write came after
    // it.
    EXPECT_EQ(host.calls.back(), Op::Close) << c.what;
    EXPECT_EQ(host.file("TAVRIKON.LOG"), "line\r\n") << c.what;
    TextFile again;
    EXPECT_EQ(code(again.openAppendExclusive(host, "TAVRIKON.LOG")), 0) << c.what << ": the log is not held";
  }
}

TEST(TextFileErrors, WriteFailureSurfacesFromClose) {
  FakeHost host;
  host.failOn(Op::Write, FileError::DiskFull);
  TextFile file;
  ASSERT_EQ(code(file.openAppendExclusive(host, "NEW.DAT")), 0);
  ASSERT_EQ(code(file.writeLine("a,b")), 0) << "the line is only buffered";
  // The five buffered bytes are first written here, so 61, the disk full error, can only come from
  // close. A caller that ignores its result would not learn that the line is lost.
  EXPECT_EQ(code(file.close()), 61);
  EXPECT_EQ(file.mode(), FileMode::Closed);
  EXPECT_EQ(host.calls.back(), Op::Close) << "the handle is closed all the same";
  EXPECT_EQ(code(file.close()), 0) << "a second close does nothing";
}

TEST(TextFileErrors, WriteFailureSurfacesFromTheLineThatFillsTheBuffer) {
  FakeHost host;
  host.failOn(Op::Write, FileError::DiskFull);
  TextFile file;
  ASSERT_EQ(code(file.openAppendExclusive(host, "TAVRIKON.LOG")), 0);
  // 600 bytes do not fit in the buffer, so writeLine itself has to write and must report the
  // failure at once.
  EXPECT_EQ(code(file.writeLine(std::string(600, 'x'))), 61);
}

TEST(TextFileErrors, OpenFailuresPassThrough) {
  struct Case { std::string_view filePath, mode; int error; };
  // A missing file gives 53 and a missing directory 76. No F.DAT exists either, yet mode O gives
  // 75 and not 53: the mode is judged before the file is looked for.
  const Case cases[] = {
      {"MISSING.DAT", "I", 53},
      {"NODIR/F.DAT", "I", 76},
      {"F.DAT", "O", 75},  // input is the one mode: files are written by append or replaced whole
  };
  for (const Case& c : cases) {
    FakeHost host;
    TextFile file;
    EXPECT_EQ(code(file.open(host, c.filePath, c.mode)), c.error) << c.filePath << " mode " << c.mode;
    EXPECT_EQ(file.mode(), FileMode::Closed) << c.filePath << " mode " << c.mode;
  }
}

}  // namespace
}  // namespace veldra
