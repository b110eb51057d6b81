// The console: the screen model and the two console operations of the sort job, cursor
// positioning and text output at the cursor.
//
// The screen is a grid of rows x columns cells, numbered from 1. Rows 1 to rows - 1 are the text
// window, which scrolls as a unit; the bottom row lies outside it and never scrolls. The program's
// cursor may stand in column columns + 1 after a byte was shown in the last column; the next byte
// then begins a new row.
//
// The output mode is fixed at start from standard output:
// - console mode (standard output is a terminal): the model drives that terminal. The text window
//   is the terminal's scrolling region, bytes are shown as the glyphs of code page 437 (UTF-8
//   encoded when the terminal takes UTF-8), the terminal's cursor mark is hidden from the first
//   operation on. The screen's size and cursor come from the terminal: 25 x 80 when it cannot
//   tell, and a cursor that stands on the bottom row (or cannot be asked) makes the program's
//   cursor start on the row above with one scroll of the text window owed to the first operation.
//   Nothing the model does not write is touched: no clearing, no other screen.
// - redirected mode (anything else): the bytes of text output go to standard output unchanged,
//   a line end is the bytes 13 10, and the fit test uses the output column and a 25 x 80 screen,
//   whatever terminal the program was started from. Cursor positioning writes nothing.
//
// Everything reaches the terminal through platform::Terminal; write errors of standard output are
// not failures of the program and are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"
#include "services/failure.h"

namespace zkl {

enum class OutputMode : std::uint8_t { Console, Redirected };

inline constexpr int kDefaultRows = 25;
inline constexpr int kDefaultColumns = 80;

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
  // the terminal (console mode), or takes a screen of kDefaultRows x kDefaultColumns with the
  // cursor in row 1, column 1 (redirected mode). Writes nothing.
  void start();

  // Cursor positioning: moves the program's cursor to (row, column), shows nothing. Fails with 5
  // "Illegal function call" when row or column is below 1, or beyond the screen (or above 255).
  void positionCursor(int row, int column, CallSite site = {});
  // Text output at the cursor: shows the bytes from the cursor on (console mode) or writes them
  // to standard output (redirected mode), after a line end when the text does not fit in what is
  // left of the row and the cursor (output column) is not in column 1. No line end follows.
  // In console mode the bytes 10 and 13 are line ends. Cannot fail.
  void showText(std::string_view bytes);

  // Writes `bytes` as the operating system's console output does: unchanged to standard output in
  // redirected mode and before the screen is used; once the screen is used, at the program's
  // cursor, 13 moving it to column 1, 10 down a row (scrolling the text window from its last row
  // or the bottom row), other bytes shown as by text output, wrapping after the last column.
  // Used for the failure report and the key wait.
  void writeSystemText(std::string_view bytes);

  // End: when the screen was used, clears the bottom row and, in console mode, resets the
  // terminal's scrolling region and shows its cursor mark in the cell of the program's cursor
  // (column columns + 1 shows it in the last column). Nothing when the screen was not used.
  void giveBack();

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
  // First use of the screen: takes the terminal over and pays a scroll owed since start.
  void use();
  // To column 1 of the next row, as lineDown.
  void lineEnd();
  // To the next row of the text window, scrolling it on its last row; the column stays.
  void lineDown();
  // Scrolls the text window up by one row; the bottom row stays.
  void scrollWindow();
  void showByte(std::uint8_t byte);
  // Brings the terminal's cursor to the program's cursor before a byte is shown.
  void syncTerminalCursor();
  void emitCursorTo(int row, int column);
  // Hands the bytes composed for the terminal over to it.
  void flush();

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
  std::vector<std::uint8_t> cells_;
  std::string pending_;  // bytes for the terminal not yet written
};

}  // namespace zkl
