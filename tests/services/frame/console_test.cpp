#include "services/frame/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "services/texts/text.h"
#include "support/fake_terminal.h"

namespace zkl {
namespace {

using platform::CursorPosition;
using platform::TerminalSize;
using testing::EventLog;
using testing::FakeTerminal;

// A console started on a fake terminal that the test set up first.
struct ConsoleFixture {
  explicit ConsoleFixture(TerminalSize size = {25, 80},
                          std::optional<CursorPosition> cursor = CursorPosition{5, 1},
                          bool outputTerminal = true)
      : terminal(log), console(terminal, sites) {
    terminal.terminalSize = size;
    terminal.cursor = cursor;
    terminal.outputTerminal = outputTerminal;
    console.start();
  }

  // The bytes the program showed in `row`, trailing blanks left out.
  std::string row(int number) const {
    std::string text;
    for (int column = 1; column <= console.columns(); ++column) {
      text += static_cast<char>(console.cell(number, column));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  int failureOf(int row, int column) {
    try {
      console.positionCursor(row, column);
    } catch (const Failure& failure) {
      return failure.number();
    }
    return 0;
  }

  EventLog log;
  FakeTerminal terminal;
  CallSites sites;
  Console console;
};

// `length` bytes a, b, c, ... so that each byte shows where it went.
std::string letters(int length) {
  std::string text;
  for (int i = 0; i < length; ++i)
    text += static_cast<char>('a' + i % 26);
  return text;
}

// A terminal as far as the console drives one: the cells, the cursor and its saved place, the
// scrolling region and the cursor mark, moved by the bytes the console writes. A byte it cannot
// take (an unknown sequence, a glyph beyond the last column, which a terminal would wrap on its
// own) fails the test.
class TerminalScreen {
 public:
  TerminalScreen(int rows, int columns)
      : rows_(rows), columns_(columns), bottom_(rows), cells_(rows * columns, U' ') {}

  void take(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1b) {
        i = takeEscape(bytes, i);
      } else if (byte == '\r') {
        column_ = 1;
        ++i;
      } else if (byte == '\n') {
        lineFeed();
        ++i;
      } else {
        i = takeGlyph(bytes, i);
      }
    }
  }

  char32_t cell(int row, int column) const { return cells_[index(row, column)]; }
  int row() const { return row_; }
  int column() const { return column_; }
  std::pair<int, int> region() const { return {top_, bottom_}; }
  bool cursorShown() const { return shown_; }

 private:
  std::size_t index(int row, int column) const {
    return static_cast<std::size_t>((row - 1) * columns_ + column - 1);
  }

  std::size_t takeEscape(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size()) {
      ADD_FAILURE() << "an escape at the end of a write";
      return bytes.size();
    }
    if (bytes[i + 1] == '7' || bytes[i + 1] == '8') {
      if (bytes[i + 1] == '7') {
        saved_ = {row_, column_};
      } else {
        std::tie(row_, column_) = saved_;
      }
      return i + 2;
    }
    std::size_t end = i + 2;
    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e))
      ++end;
    if (bytes[i + 1] != '[' || end >= bytes.size()) {
      ADD_FAILURE() << "a control sequence split or unknown at byte " << i;
      return bytes.size();
    }
    const std::string parameters(bytes.substr(i + 2, end - i - 2));
    int first = 0;
    int second = 0;
    const int count = std::sscanf(parameters.c_str(), "%d;%d", &first, &second);
    switch (bytes[end]) {
      case 'H':
        row_ = count >= 1 ? first : 1;
        column_ = count >= 2 ? second : 1;
        break;
      case 'r':
        top_ = count >= 1 ? first : 1;
        bottom_ = count >= 2 ? second : rows_;
        row_ = column_ = 1;
        break;
      case 'K':
        EXPECT_EQ(parameters, "2");
        std::fill_n(cells_.begin() + static_cast<std::ptrdiff_t>(index(row_, 1)), columns_, U' ');
        break;
      case 'l':
      case 'h':
        EXPECT_EQ(parameters, "?25");
        shown_ = bytes[end] == 'h';
        break;
      default:
        ADD_FAILURE() << "unknown control sequence " << parameters << bytes[end];
    }
    return end + 1;
  }

  std::size_t takeGlyph(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : 3;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1f : lead & 0x0f;
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3f);
    if (column_ > columns_) {
      ADD_FAILURE() << "a glyph beyond the last column, left to the terminal to wrap";
    } else {
      cells_[index(row_, column_)] = code;
      ++column_;
    }
    return i + length;
  }

  void lineFeed() {
    column_ = std::min(column_, columns_);
    if (row_ != bottom_) {
      row_ = std::min(row_ + 1, rows_);
      return;
    }
    const auto width = static_cast<std::ptrdiff_t>(columns_);
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(index(top_, 1));
    const auto end = cells_.begin() + static_cast<std::ptrdiff_t>(index(bottom_, 1)) + width;
    std::copy(first + width, end, first);
    std::fill(end - width, end, U' ');
  }

  int rows_;
  int columns_;
  int row_ = 1;
  int column_ = 1;
  std::pair<int, int> saved_{1, 1};
  int top_ = 1;
  int bottom_;
  bool shown_ = true;
  std::vector<char32_t> cells_;
};

// The cells that `screen` shows and the console's model holds differ in, as text for a message.
std::string differences(const TerminalScreen& screen, const Console& console) {
  std::string text;
  for (int row = 1; row <= console.rows(); ++row) {
    for (int column = 1; column <= console.columns(); ++column) {
      if (screen.cell(row, column) != glyphOf(console.cell(row, column))) {
        text += " (" + std::to_string(row) + ", " + std::to_string(column) + ")";
      }
    }
  }
  return text;
}

TEST(ConsoleTest, CursorPositioningAllowsTheCellsOfTheScreenOnly) {
  struct Case {
    TerminalSize size;
    bool outputTerminal;
    int row, column, failure;
  };
  const Case cases[] = {
      {{25, 80}, true, 0, 1, 5},
      {{25, 80}, true, 26, 1, 5},
      {{25, 80}, true, 23, 0, 5},
      {{25, 80}, true, 23, 81, 5},
      {{25, 80}, true, -1, 1, 5},
      {{25, 80}, true, 1, -300, 5},
      {{25, 80}, true, 25, 80, 0},
      {{25, 80}, true, 1, 1, 0},
      {{25, 80}, true, 23, 27, 0},
      // A terminal too small for console mode gets the usual display of plain mode.
      {{20, 80}, true, 23, 1, 0},
      {{20, 80}, true, 26, 1, 5},
      {{25, 26}, true, 23, 27, 0},
      {{60, 300}, true, 60, 255, 0},
      {{60, 300}, true, 1, 256, 5},
      {{300, 80}, true, 256, 1, 5},
      // Redirected output keeps to the usual display, whatever the terminal.
      {{60, 132}, false, 26, 1, 5},
      {{60, 132}, false, 25, 81, 5},
      {{60, 132}, false, 25, 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.rows) + "x" + std::to_string(c.size.columns) + " (" +
                 std::to_string(c.row) + ", " + std::to_string(c.column) + ")");
    ConsoleFixture f(c.size, CursorPosition{3, 4}, c.outputTerminal);
    const int rowBefore = f.console.cursorRow();
    const int columnBefore = f.console.cursorColumn();
    EXPECT_EQ(f.failureOf(c.row, c.column), c.failure);
    if (c.failure == 0) {
      EXPECT_EQ(f.console.cursorRow(), c.row);
      EXPECT_EQ(f.console.cursorColumn(), c.column);
    } else {
      EXPECT_EQ(f.console.cursorRow(), rowBefore);
      EXPECT_EQ(f.console.cursorColumn(), columnBefore);
    }
  }
}

// Console mode needs a terminal that takes control sequences, of 25 x 80 up to the largest size
// the model takes (a size it cannot tell counts as 25 x 80); any other terminal gets plain mode.
TEST(ConsoleTest, OutputModeFollowsWhatTheTerminalIsAndTakes) {
  struct Case {
    std::optional<TerminalSize> size;
    bool controlSequences;
    bool outputTerminal;
    OutputMode mode;
    int rows, columns;
  };
  const Case cases[] = {
      {TerminalSize{25, 80}, true, true, OutputMode::Console, 25, 80},
      {std::nullopt, true, true, OutputMode::Console, 25, 80},
      {TerminalSize{60, 132}, true, true, OutputMode::Console, 60, 132},
      {TerminalSize{kMaxConsoleRows, kMaxConsoleColumns}, true, true, OutputMode::Console,
       kMaxConsoleRows, kMaxConsoleColumns},
      {TerminalSize{24, 80}, true, true, OutputMode::Plain, 25, 80},
      {TerminalSize{25, 79}, true, true, OutputMode::Plain, 25, 80},
      {TerminalSize{20, 80}, true, true, OutputMode::Plain, 25, 80},
      {TerminalSize{23, 80}, true, true, OutputMode::Plain, 25, 80},
      {TerminalSize{25, 26}, true, true, OutputMode::Plain, 25, 80},
      {TerminalSize{25, 80}, false, true, OutputMode::Plain, 25, 80},
      {std::nullopt, false, true, OutputMode::Plain, 25, 80},
      // Sizes a terminal may report but no screen has: (row - 1) x columns would pass int.
      {TerminalSize{kMaxConsoleRows + 1, 80}, true, true, OutputMode::Plain, 25, 80},
      {TerminalSize{25, kMaxConsoleColumns + 1}, true, true, OutputMode::Plain, 25, 80},
      {TerminalSize{65535, 65535}, true, true, OutputMode::Plain, 25, 80},
      {TerminalSize{60, 132}, true, false, OutputMode::Redirected, 25, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.size ? std::to_string(c.size->rows) + "x" + std::to_string(c.size->columns)
                         : std::string("no size")) +
                 (c.controlSequences ? "" : " dumb") + (c.outputTerminal ? "" : " redirected"));
    EventLog log;
    FakeTerminal terminal(log);
    terminal.terminalSize = c.size;
    terminal.controlSequences = c.controlSequences;
    terminal.outputTerminal = c.outputTerminal;
    CallSites sites;
    Console console(terminal, sites);
    console.start();
    EXPECT_EQ(console.mode(), c.mode);
    EXPECT_EQ(console.rows(), c.rows);
    EXPECT_EQ(console.columns(), c.columns);
    // Only console mode asks for the cursor, and arms the stop signals before it does.
    const EventLog asked{"restoreOnStopSignals:", "cursorPosition"};
    EXPECT_EQ(log, c.mode == OutputMode::Console ? asked : EventLog{});
    EXPECT_EQ(console.cell(c.rows, c.columns), ' ');  // the last cell of the grid
  }
}

// Plain mode writes the byte stream of redirected mode, the glyphs of the bytes 128 to 255 UTF-8
// encoded when the terminal takes UTF-8; no control sequence ever.
TEST(ConsoleTest, PlainModeWritesTheRedirectedStream) {
  const std::string status = "\xF9\xF9\xF9" + std::string(45, ' ');
  const std::string dots = "\xE2\x88\x99\xE2\x88\x99\xE2\x88\x99" + std::string(45, ' ');
  const std::string closing = "Returning to program for search...";
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "8-bit");
    EventLog log;
    FakeTerminal terminal(log);
    terminal.terminalSize = TerminalSize{20, 80};
    terminal.utf8 = utf8;
    CallSites sites;
    Console console(terminal, sites);
    console.start();
    console.positionCursor(23, 1);
    console.showText(status);
    console.positionCursor(23, 27);
    console.showText(closing);
    console.writeSystemText("\r\nreport\r\n");
    console.giveBack();
    EXPECT_EQ(terminal.output, (utf8 ? dots : status) + "\r\n" + closing + "\r\nreport\r\n");
    EXPECT_EQ(console.outputColumn(), 35);
  }
}

// In plain mode on a terminal that takes UTF-8 the bytes up to 127 go as they are, from 128 on each
// as its glyph of code page 437, UTF-8 encoded; any other terminal gets every byte as it is.
TEST(ConsoleTest, PlainModeSendsTheBytesFrom128AsGlyphs) {
  const std::string bytes = "~\x7F\x80\x9F\xA0\xFF";
  const std::string glyphs =
      "~\x7F"
      "\xC3\x87"   // U+00C7, for 128
      "\xC6\x92"   // U+0192, for 159
      "\xC3\xA1"   // U+00E1, for 160
      "\xC2\xA0";  // U+00A0, for 255
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "8-bit");
    EventLog log;
    FakeTerminal terminal(log);
    terminal.terminalSize = TerminalSize{20, 80};
    terminal.utf8 = utf8;
    CallSites sites;
    Console console(terminal, sites);
    console.start();
    console.showText(bytes);
    console.giveBack();
    EXPECT_EQ(terminal.output, utf8 ? glyphs : bytes);
    EXPECT_EQ(console.outputColumn(), 7);
  }
}

// The bytes for the terminal are composed in fixed storage and handed over in pieces: long texts
// arrive whole and in order, each piece placing the cursor before the bytes it shows.
TEST(ConsoleTest, LongTextsReachTheTerminalWhole) {
  {
    ConsoleFixture f;
    f.console.positionCursor(1, 1);
    f.terminal.output.clear();
    f.log.clear();
    f.console.showText(std::string(400, '\xB0'));  // each byte a glyph of 3 bytes
    EXPECT_GT(f.log.size(), 2u);
    for (const std::string& event : f.log)
      EXPECT_TRUE(event.starts_with("write:\x1b[")) << event.substr(0, 20);
    TerminalScreen screen(25, 80);
    screen.take(f.terminal.output);
    EXPECT_EQ(differences(screen, f.console), "");
    EXPECT_EQ(f.row(5), std::string(80, '\xB0'));
    EXPECT_EQ(f.row(6), "");
    EXPECT_EQ(screen.row(), 5);
    EXPECT_EQ(screen.column(), 81);  // held after the last column, as the program's cursor
  }
  {
    ConsoleFixture f({25, 80}, CursorPosition{5, 1}, /*outputTerminal=*/false);
    f.console.showText(letters(kMaxTextLength));
    EXPECT_EQ(f.terminal.output, letters(kMaxTextLength));
  }
}

// Stop signals: nothing to undo before the screen is used; the scrolling region and the cursor
// mark once it is, with the bytes that set them up again after a job control stop; once the
// screen is being given back, still the bytes that undo it, but none that set it up again.
TEST(ConsoleTest, StopSignalsGetTheBytesThatUndoTheScreensChanges) {
  ConsoleFixture f;
  EXPECT_EQ(f.terminal.stopResetBytes, "");
  EXPECT_EQ(f.terminal.stopSetUpBytes, "");
  f.console.guardStopSignals();
  EXPECT_EQ(f.terminal.stopResetBytes, "");
  EXPECT_EQ(f.terminal.stopSetUpBytes, "");
  const std::string setUp =
      "\x1b"
      "7\x1b[1;24r\x1b"
      "8\x1b[?25l";
  f.terminal.onWrite = [&] {
    EXPECT_EQ(f.terminal.stopResetBytes, kStopResetBytes);
    EXPECT_EQ(f.terminal.stopSetUpBytes, setUp);
  };
  f.console.positionCursor(23, 1);  // armed before the terminal is changed
  f.terminal.onWrite = nullptr;
  f.console.guardStopSignals();
  EXPECT_EQ(f.terminal.stopResetBytes, kStopResetBytes);
  EXPECT_EQ(f.terminal.stopSetUpBytes, setUp);
  f.terminal.onWrite = [&] {
    EXPECT_EQ(f.terminal.stopResetBytes, kStopResetBytes);
    EXPECT_EQ(f.terminal.stopSetUpBytes, "");
  };
  f.console.giveBack();  // armed again before the give-back is written
  EXPECT_EQ(f.terminal.stopSetUpBytes, "");
}

// The bytes that set the terminal up again: the text window as the scrolling region, whatever the
// screen's size, and the cursor mark hidden; the cursor stays where it stands. None in the modes
// that leave the terminal as it is.
TEST(ConsoleTest, SetUpBytesFollowTheScreensSize) {
  struct Case {
    TerminalSize size;
    bool outputTerminal;
    std::string setUp;
  };
  const Case cases[] = {
      {{25, 80},
       true,
       "\x1b"
       "7\x1b[1;24r\x1b"
       "8\x1b[?25l"},
      {{60, 132},
       true,
       "\x1b"
       "7\x1b[1;59r\x1b"
       "8\x1b[?25l"},
      {{kMaxConsoleRows, 80},
       true,
       "\x1b"
       "7\x1b[1;999r\x1b"
       "8\x1b[?25l"},
      {{20, 80}, true, ""},
      {{25, 80}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.rows) + "x" + std::to_string(c.size.columns) +
                 (c.outputTerminal ? "" : " redirected"));
    ConsoleFixture f(c.size, CursorPosition{3, 1}, c.outputTerminal);
    EXPECT_EQ(f.console.setUpBytes(), c.setUp);
    f.console.positionCursor(1, 1);
    f.console.showText("x");
    f.console.guardStopSignals();
    EXPECT_EQ(f.terminal.stopSetUpBytes, c.setUp);
  }
}

// A job control stop may come between any two writes, and the shell moves the terminal's cursor
// meanwhile: what the run shows afterwards still lands in its cells, and the terminal is set up
// again as the run had it.
TEST(ConsoleTest, AStopBetweenAnyTwoWritesDisplacesNothingTheRunShowsAfterwards) {
  for (const bool stops : {false, true}) {
    SCOPED_TRACE(stops ? "a stop before every write" : "no stop");
    ConsoleFixture f({25, 80}, CursorPosition{25, 7});  // a scroll owed to the first operation
    TerminalScreen screen(25, 80);
    if (stops) {
      f.terminal.onWrite = [&] {
        if (f.console.used()) f.terminal.stopAndContinue("\x1b[3;40H");
      };
    }
    f.console.positionCursor(25, 1);
    f.console.showText("bottom");
    f.console.positionCursor(23, 1);
    f.console.showText("\xF9\xF9\xF9" + std::string(45, ' '));
    f.console.showText("more");  // goes on from the cursor
    f.console.positionCursor(1, 70);
    f.console.showText(std::string(300, '\xB0'));  // wraps, in pieces
    f.console.positionCursor(24, 5);
    f.console.writeSystemText("\r\nFile not found in module ZKLSORT  at address 0002:0010\r\n");
    f.console.writeSystemText("\r\nHit any key to return to system");
    f.console.writeSystemText("\r\n");
    f.terminal.onWrite = nullptr;
    screen.take(f.terminal.output);
    EXPECT_EQ(differences(screen, f.console), "");
    EXPECT_EQ(screen.region(), std::make_pair(1, 24));
    EXPECT_FALSE(screen.cursorShown());
    f.terminal.output.clear();
    f.console.giveBack();
    screen.take(f.terminal.output);
    EXPECT_EQ(differences(screen, f.console), "");
    EXPECT_EQ(screen.region(), std::make_pair(1, 25));
    EXPECT_TRUE(screen.cursorShown());
    EXPECT_EQ(screen.row(), f.console.cursorRow());
    EXPECT_EQ(screen.column(), f.console.cursorColumn());
  }
}

// When the cursor query at start got no answer, giving the screen back discards an answer that
// came late; after an answer, or where nothing was asked, nothing is discarded.
TEST(ConsoleTest, GivingBackDiscardsALateCursorReport) {
  struct Case {
    const char* name;
    TerminalSize size;
    std::optional<CursorPosition> cursor;
    bool used;
    bool discards;
  };
  const Case cases[] = {
      {"no answer", {25, 80}, std::nullopt, true, true},
      {"no answer, screen unused", {25, 80}, std::nullopt, false, true},
      {"answered", {25, 80}, CursorPosition{3, 1}, true, false},
      {"plain mode asks nothing", {20, 80}, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f(c.size, c.cursor);
    if (c.used) f.console.positionCursor(23, 1);
    f.log.clear();
    f.console.giveBack();
    f.console.giveBack();  // once only
    const auto discards = std::count(f.log.begin(), f.log.end(), "discardLateCursorReport");
    EXPECT_EQ(discards, c.discards ? 1 : 0);
    if (c.discards) {
      EXPECT_EQ(f.log.back(), "discardLateCursorReport");  // after the give-back is written
    }
  }
}

TEST(ConsoleTest, FailedPositioningIsLocatedAtTheCallersSite) {
  ConsoleFixture f;
  const CallSite site(0x0001, 0x0042);
  EXPECT_THROW(f.console.positionCursor(26, 1, site), Failure);
  EXPECT_EQ(formatLocation(f.sites.last()), "0001:0042");
}

TEST(ConsoleTest, TextOutputFitsLineEndsAndWraps) {
  struct Case {
    const char* name;
    int row, column, length;
    int endRow, endColumn;
    std::vector<std::pair<int, std::string>> rows;  // rows and what they show afterwards
  };
  const std::string all = letters(100);
  const Case cases[] = {
      {"status text", 23, 1, 48, 23, 49, {{22, ""}, {23, letters(48)}, {24, ""}}},
      {"closing text", 23, 27, 34, 23, 61, {{23, std::string(26, ' ') + letters(34)}, {24, ""}}},
      {"does not fit: line end first", 10, 60, 30, 11, 31, {{10, ""}, {11, letters(30)}}},
      {"fits exactly", 10, 60, 21, 10, 81, {{10, std::string(59, ' ') + letters(21)}, {11, ""}}},
      {"long text from column 1",
       5,
       1,
       100,
       6,
       21,
       {{5, all.substr(0, 80)}, {6, all.substr(80)}, {7, ""}}},
      {"empty text", 10, 60, 0, 10, 60, {{10, ""}, {11, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f;
    f.console.positionCursor(c.row, c.column);
    f.console.showText(letters(c.length));
    EXPECT_EQ(f.console.cursorRow(), c.endRow);
    EXPECT_EQ(f.console.cursorColumn(), c.endColumn);
    for (const auto& [row, text] : c.rows)
      EXPECT_EQ(f.row(row), text) << "row " << row;
  }
}

TEST(ConsoleTest, ByteAfterTheLastColumnBeginsANewRow) {
  ConsoleFixture f;
  f.console.positionCursor(10, 80);
  f.console.showText("x");
  EXPECT_EQ(f.console.cursorColumn(), 81);
  f.console.showText("y");
  EXPECT_EQ(f.row(10), std::string(79, ' ') + "x");
  EXPECT_EQ(f.row(11), "y");
  EXPECT_EQ(f.console.cursorRow(), 11);
  EXPECT_EQ(f.console.cursorColumn(), 2);
}

TEST(ConsoleTest, LineEndOnTheLastWindowRowOrTheBottomRowScrollsTheWindowOnly) {
  for (const int startRow : {24, 25}) {
    SCOPED_TRACE(startRow);
    ConsoleFixture f;
    f.console.positionCursor(1, 1);
    f.console.showText("first");
    f.console.positionCursor(24, 1);
    f.console.showText("window");
    f.console.positionCursor(25, 1);
    f.console.showText("bottom");
    f.console.positionCursor(startRow, 75);
    f.console.showText("0123456789");  // does not fit: a line end comes first
    EXPECT_EQ(f.row(1), "");
    EXPECT_EQ(f.row(23), "window");
    EXPECT_EQ(f.row(24), "0123456789");
    EXPECT_EQ(f.row(25), "bottom");
    EXPECT_EQ(f.console.cursorRow(), 24);
    EXPECT_EQ(f.console.cursorColumn(), 11);
  }
}

TEST(ConsoleTest, LineBytesEndTheLineInConsoleMode) {
  ConsoleFixture f;
  f.console.positionCursor(3, 10);
  f.console.showText("ab\rcd\nef");
  EXPECT_EQ(f.row(3), std::string(9, ' ') + "ab");
  EXPECT_EQ(f.row(4), "cd");
  EXPECT_EQ(f.row(5), "ef");
}

TEST(ConsoleTest, TerminalIsUntouchedUntilTheFirstOperation) {
  ConsoleFixture f;
  EXPECT_EQ(f.terminal.output, "");
  EXPECT_FALSE(f.console.used());
}

TEST(ConsoleTest, FirstOperationTakesTheTerminalOverAndPaysAScrollOwedSinceStart) {
  struct Case {
    const char* name;
    std::optional<TerminalSize> size;
    std::optional<CursorPosition> cursor;
    const char* takeOver;
  };
  const char* const hideAndRegion = "\x1b[?25l\x1b[1;24r";
  const Case cases[] = {
      {"cursor in the window", TerminalSize{25, 80}, CursorPosition{10, 5}, ""},
      {"cursor on the bottom row", TerminalSize{25, 80}, CursorPosition{25, 5}, "\x1b[24;1H\n"},
      {"no cursor report", TerminalSize{25, 80}, std::nullopt, "\x1b[24;1H\n"},
      {"no size either", std::nullopt, std::nullopt, "\x1b[24;1H\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog log;
    FakeTerminal terminal(log);
    terminal.terminalSize = c.size;
    terminal.cursor = c.cursor;
    CallSites sites;
    Console console(terminal, sites);
    console.start();
    EXPECT_EQ(console.rows(), 25);
    EXPECT_EQ(console.columns(), 80);
    EXPECT_EQ(terminal.output, "");
    console.positionCursor(23, 1);
    EXPECT_EQ(terminal.output, std::string(hideAndRegion) + c.takeOver);
  }
}

TEST(ConsoleTest, ScrollOwedSinceStartMovesWhatIsInTheWindow) {
  ConsoleFixture f({25, 80}, CursorPosition{25, 7});
  EXPECT_EQ(f.console.cursorRow(), 24);
  EXPECT_EQ(f.console.cursorColumn(), 7);
  f.console.showText("x");  // the scroll comes first, then the byte at (24, 7)
  EXPECT_EQ(f.row(24), "      x");
  EXPECT_EQ(f.terminal.output, "\x1b[?25l\x1b[1;24r\x1b[24;1H\n\x1b[24;7Hx");
}

TEST(ConsoleTest, BytesReachTheTerminalAsCodePage437Glyphs) {
  struct Case {
    bool utf8;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {true, "\xF9\xF9\xF9 Ok", "\xE2\x88\x99\xE2\x88\x99\xE2\x88\x99 Ok"},
      {true, std::string("\x00\x01\xB0\xE1\xFF", 5), " \xE2\x98\xBA\xE2\x96\x91\xC3\x9F\xC2\xA0"},
      {false, "\xF9 Ok", "\xF9 Ok"},
      {false, "\x01\x7F\x9B\xA0", "???\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EventLog log;
    FakeTerminal terminal(log);
    terminal.utf8 = c.utf8;
    CallSites sites;
    Console console(terminal, sites);
    console.start();
    console.positionCursor(23, 1);
    terminal.output.clear();
    console.showText(c.text);
    EXPECT_EQ(terminal.output, "\x1b[23;1H" + c.shown);
  }
  EXPECT_EQ(glyphOf(249), U'\u2219');
}

TEST(ConsoleTest, GivingBackClearsTheBottomRowAndShowsTheCursorWhereTheProgramLeftIt) {
  struct Case {
    int row, column, length;
    const char* end;
  };
  const Case cases[] = {
      {23, 27, 34, "\x1b[r\x1b[25;1H\x1b[2K\x1b[23;61H\x1b[?25h"},
      {10, 71, 10, "\x1b[r\x1b[25;1H\x1b[2K\x1b[10;80H\x1b[?25h"},  // cursor in column 81
  };
  for (const Case& c : cases) {
    ConsoleFixture f;
    f.console.positionCursor(25, 1);
    f.console.showText("bottom");
    f.console.positionCursor(c.row, c.column);
    f.console.showText(letters(c.length));
    f.terminal.output.clear();
    f.console.giveBack();
    EXPECT_EQ(f.terminal.output, c.end);
    EXPECT_EQ(f.row(25), "");
  }
}

TEST(ConsoleTest, GivingBackAnUnusedScreenWritesNothing) {
  ConsoleFixture f;
  f.console.giveBack();
  EXPECT_EQ(f.terminal.output, "");
}

TEST(ConsoleTest, RedirectedOutputIsTheBytesWithLineEndsOfItsOwn) {
  ConsoleFixture f({50, 132}, CursorPosition{5, 1}, /*outputTerminal=*/false);
  EXPECT_EQ(f.console.mode(), OutputMode::Redirected);
  f.console.positionCursor(23, 1);
  f.console.showText("\xF9\xF9\xF9" + std::string(45, ' '));
  f.console.positionCursor(23, 27);
  f.console.showText("Returning to program for search...");
  EXPECT_EQ(f.terminal.output,
            "\xF9\xF9\xF9" + std::string(45, ' ') + "\r\nReturning to program for search...");
  EXPECT_EQ(f.console.outputColumn(), 35);
  EXPECT_EQ(f.console.cursorRow(), 23);  // text output does not move the cursor
  EXPECT_EQ(f.console.cursorColumn(), 27);
  f.terminal.output.clear();
  f.console.giveBack();
  EXPECT_EQ(f.terminal.output, "");
}

TEST(ConsoleTest, RedirectedFitTestUsesTheOutputColumn) {
  struct Case {
    int first, second;
    bool lineEnd;
  };
  const Case cases[] = {
      {3, 78, true}, {3, 77, false}, {0, 200, false}, {80, 0, false}, {80, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    ConsoleFixture f({25, 80}, CursorPosition{5, 1}, /*outputTerminal=*/false);
    f.console.showText(letters(c.first));
    f.console.showText(letters(c.second));
    EXPECT_EQ(f.terminal.output, letters(c.first) + (c.lineEnd ? "\r\n" : "") + letters(c.second));
  }
}

TEST(ConsoleTest, SystemTextGoesRawUntilTheScreenIsUsedAndThroughTheModelAfterwards) {
  {
    ConsoleFixture f;
    f.console.writeSystemText("\r\nreport\r\n");
    EXPECT_EQ(f.terminal.output, "\r\nreport\r\n");
  }
  {
    ConsoleFixture f;
    f.console.positionCursor(25, 1);
    f.console.showText("bottom");
    f.console.positionCursor(24, 5);
    f.console.showText("window");
    f.console.writeSystemText("\r\nAB");
    EXPECT_EQ(f.row(23), "    window");
    EXPECT_EQ(f.row(24), "AB");
    EXPECT_EQ(f.row(25), "bottom");
    EXPECT_EQ(f.console.cursorRow(), 24);
    EXPECT_EQ(f.console.cursorColumn(), 3);
    f.console.writeSystemText("\n");  // a line feed keeps the column
    EXPECT_EQ(f.console.cursorColumn(), 3);
    EXPECT_EQ(f.row(23), "AB");
  }
}

}  // namespace
}  // namespace zkl
