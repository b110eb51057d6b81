// The console: Console keeps a model of the screen and carries out the two console operations,
// cursor positioning and text output at the cursor, on standard output in the mode that start()
// fixes; only cursor positioning raises (5 Illegal function call), and nothing it writes fails.
//
// The screen is a grid of rows x columns cells, numbered from 1. Rows 1 to rows - 1 are the text
// window, which scrolls as a unit; the bottom row lies outside it and never scrolls. The program's
// cursor may stand in column columns + 1 after a byte was shown in the last column; the next byte
// then begins a new row.
//
// The output mode is fixed at start from standard output:
// - console mode (standard output is a terminal that takes control sequences, of kDefaultRows x
//   kDefaultColumns up to kMaxConsoleRows x kMaxConsoleColumns, or that cannot tell its size):
//   the model drives that terminal. The text window is the terminal's scrolling region, bytes are
//   shown as the glyphs of code page 437 (UTF-8 encoded when the terminal takes UTF-8), the
//   terminal's cursor mark is hidden from the first operation on. The screen's size and cursor
//   come from the terminal: 25 x 80 when it cannot tell the size, and a cursor that stands on the
//   bottom row (or cannot be asked) makes the program's cursor start on the row above with one
//   scroll of the text window owed to the first operation. Nothing the model does not write is
//   touched: no clearing, no other screen.
// - plain mode (standard output is a terminal that console mode cannot drive: TERM unset, empty
//   or "dumb", or a size below 25 x 80 or above the limits): the byte stream of redirected mode,
//   except that on a terminal that takes UTF-8 the bytes 128 to 255 of text output go as the
//   UTF-8 encoded glyphs of code page 437, as on the console. No cursor query, no control sequence:
//   the terminal's cursor mark, scrolling region and rows stay as they are.
// - redirected mode (anything else): the bytes of text output go to standard output unchanged,
//   a line end is the bytes 13 10, and the fit test uses the output column and a 25 x 80 screen,
//   whatever terminal the program was started from. Cursor positioning writes nothing.
//
// The stop signals (Terminal::restoreOnStopSignals) are armed before the terminal's settings or
// screen are first changed, with the bytes that undo what the screen has changed so far and the
// bytes that set it up again when a stopped run goes on.
//
// Everything reaches the terminal through platform::Terminal; write errors of standard output are
// not failures of the program and are ignored. Each write stands on its own: it places the
// terminal's cursor before the first byte it shows and never splits a control sequence, so that a
// stopped run, whose terminal the shell used meanwhile, goes on drawing where the program means
// without drawing the screen again. The bytes for the terminal are composed in fixed storage: once
// started, the console takes no memory, so that the system's messages (writeSystemText) can be
// shown when memory is exhausted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"
#include "services/frame/failure.h"

namespace zkl {

enum class OutputMode : std::uint8_t { Console, Plain, Redirected };

// The usual display: the screen of redirected and plain mode, and the smallest of console mode.
inline constexpr int kDefaultRows = 25;
inline constexpr int kDefaultColumns = 80;
// The largest terminal console mode drives; a terminal that says it is larger gets plain mode.
inline constexpr int kMaxConsoleRows = 1000;
inline constexpr int kMaxConsoleColumns = 1000;
// The bytes a stop signal writes once console mode has used the screen: the cursor saved, the
// scrolling region reset (which moves the cursor home), the cursor put back and its mark shown.
inline constexpr std::string_view kStopResetBytes =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?25h";
// The most bytes of Console::setUpBytes(): the last row of the text window has at most 3 digits.
inline constexpr std::size_t kMaxSetUpBytes = 20;

// The character that code page 437 shows for `byte`, as a Unicode code point (byte 0 shows a
// blank). A terminal that takes UTF-8 gets it UTF-8 encoded; any other terminal gets the byte
// itself, except the control bytes of 7-bit and 8-bit terminals (0 to 31 and 127 to 159), which
// it gets as "?".
char32_t glyphOf(std::uint8_t byte);

class Console {
 public:
  // A console that has not looked at the terminal yet: start() fixes its mode and screen.
  Console(platform::Terminal& terminal, CallSites& sites) noexcept;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Start: fixes the output mode from standard output and takes the screen's size and cursor from
  // the terminal (console mode: the stop signals are armed before the cursor is asked for), or
  // takes a screen of kDefaultRows x kDefaultColumns with the cursor in row 1, column 1 (plain and
  // redirected mode). Writes nothing to standard output.
  void start();

  // Cursor positioning: moves the program's cursor to (row, column), shows nothing. Raises 5
  // Illegal function call when row or column is below 1, or beyond the screen (or above 255). The
  // first of the two operations takes the screen into use (in console mode: the terminal's cursor
  // mark hidden, the text window set as its scrolling region), even a positioning that fails.
  void positionCursor(int row, int column, CallSite site = {});
  // Text output at the cursor: shows the bytes from the cursor on (console mode) or writes them
  // to standard output (plain and redirected mode), after a line end when the text does not fit in
  // what is left of the row and the cursor (output column) is not in column 1. No line end
  // follows. In console mode the bytes 10 and 13 are line ends. Cannot fail.
  void showText(std::string_view bytes);

  // Writes `bytes` as the operating system's console output does, for the system's own messages:
  // unchanged to standard output in plain and redirected mode, before the screen is used and after
  // it is given back; while console mode uses the screen, at the program's cursor, 13 moving it to
  // column 1, 10 down a row (scrolling the text window from its last row or the bottom row), other
  // bytes shown as by text output, wrapping after the last column. Takes no memory.
  void writeSystemText(std::string_view bytes) noexcept;

  // Arms the stop signals with the bytes that undo what the screen has changed so far and the bytes
  // that set it up again: none before the first use and in plain and redirected mode;
  // kStopResetBytes and setUpBytes() once console mode has used the screen; kStopResetBytes alone
  // once the screen is being given back. To be called before each change of the terminal's
  // settings (the cursor query at start, a key read).
  void guardStopSignals() noexcept;

  // In console mode, the bytes that set the terminal up again as the program has it, for a stopped
  // run that goes on: the cursor saved, the text window as scrolling region (which moves the
  // cursor home), the cursor put back and its mark hidden. Empty in the other modes.
  std::string_view setUpBytes() const noexcept { return {setUp_, setUpLength_}; }

  // End: when the screen was used, clears the bottom row and, in console mode, resets the
  // terminal's scrolling region and shows its cursor mark in the cell of the program's cursor
  // (column columns + 1 shows it in the last column); a stop signal meanwhile does not set the
  // terminal up again. Then, when the cursor query at start got no answer, an answer that came late
  // is discarded (Terminal::discardLateCursorReport). Nothing else when the screen was not used.
  // Takes no memory.
  void giveBack() noexcept;

  // ---- The state of the model.
  bool started() const noexcept { return started_; }
  OutputMode mode() const noexcept { return mode_; }
  int rows() const noexcept { return rows_; }
  int columns() const noexcept { return columns_; }
  int cursorRow() const noexcept { return row_; }
  int cursorColumn() const noexcept { return column_; }
  // Redirected mode: the column the next byte of standard output goes to.
  int outputColumn() const noexcept { return outputColumn_; }
  // Whether any cursor positioning or text output happened.
  bool used() const noexcept { return used_; }
  // The byte the program last showed in a cell, blank when it showed none there (rows scrolled
  // into the text window are blank too).
  std::uint8_t cell(int row, int column) const;

 private:
  // The bytes composed for the terminal and not yet handed over, at most this many.
  static constexpr std::size_t kPendingCapacity = 512;
  // The longest cursor positioning (rows and columns of up to 4 digits) and the longest glyph.
  static constexpr std::size_t kMaxCursorMove = 12;
  static constexpr std::size_t kMaxGlyph = 3;

  // First use of the screen: takes the terminal over and pays a scroll owed since start.
  void use();
  // To column 1 of the next row, as lineDown.
  void lineEnd() noexcept;
  // To the next row of the text window, scrolling it on its last row; the column stays.
  void lineDown() noexcept;
  // Scrolls the text window up by one row; the bottom row stays.
  void scrollWindow() noexcept;
  void showByte(std::uint8_t byte) noexcept;
  // Brings the terminal's cursor to the program's cursor before a byte is shown.
  void syncTerminalCursor() noexcept;
  void emitCursorTo(int row, int column) noexcept;
  // Composes bytes for the terminal, a whole control sequence or glyph at a time: kept until
  // flush(), handed over first when they would not fit (bytes longer than the whole store go at
  // once).
  void put(std::string_view bytes) noexcept;
  void put(char byte) noexcept { put(std::string_view(&byte, 1)); }
  // The glyph of `byte` (glyphOf), UTF-8 encoded.
  void putGlyph(std::uint8_t byte) noexcept;
  // Hands the bytes composed for the terminal over to it. The next write places the terminal's
  // cursor again before it shows a byte.
  void flush() noexcept;
  std::size_t cellIndex(int row, int column) const noexcept;

  platform::Terminal& terminal_;
  CallSites& sites_;
  bool started_ = false;
  OutputMode mode_ = OutputMode::Redirected;
  bool utf8_ = false;
  int rows_ = kDefaultRows;
  int columns_ = kDefaultColumns;
  int row_ = 1;
  int column_ = 1;
  int outputColumn_ = 1;
  bool scrollOwed_ = false;
  bool used_ = false;
  bool givenBack_ = false;
  bool terminalCursorInStep_ = false;  // the terminal's cursor stands at the program's cursor
  bool cursorUnanswered_ = false;      // the cursor query at start got no answer
  char setUp_[kMaxSetUpBytes] = {};
  std::size_t setUpLength_ = 0;
  std::vector<std::uint8_t> cells_;
  char pending_[kPendingCapacity] = {};  // bytes for the terminal not yet written
  std::size_t pendingLength_ = 0;
};

}  // namespace zkl
