// The console: the screen model, the two console operations, the system's text, the stop
// signals' bytes and the end, and the bytes composed for the terminal in fixed storage.
//
// Sections, in this order:
//   Code page 437 and composed sequences: the glyphs, their UTF-8 encoding, numbers in sequences.
//   Start: the output mode, the screen's size and the cursor, fixed once.
//   The two console operations: positionCursor, showText.
//   The system's text, the stop signals and the end: writeSystemText, guardStopSignals, giveBack.
//   The screen model: its cells, the first use of the screen, line ends, scrolling, a byte shown.
//   Bytes for the terminal: the terminal's cursor kept in step, composing and handing over.
#include "services/frame/console.h"

#include <algorithm>
#include <array>

namespace zkl {

// =============================================================================================
// Code page 437 and composed sequences

namespace {

// The characters of code page 437, as Unicode code points.
constexpr std::array<char16_t, 256> kCodePage437{
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The terminal's cursor saved and put back (with the character attributes).
constexpr std::string_view kSaveCursor = "\x1b\x37";
constexpr std::string_view kRestoreCursor = "\x1b\x38";

// The largest row or column that cursor positioning takes, whatever the screen's size.
constexpr int kMaxCursorPosition = 255;

// The UTF-8 encoding of `code` (below U+10000) at `out`; returns the number of bytes, 1 to 3.
std::size_t encodeUtf8(char32_t code, char* out) noexcept {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code >> 12));
  out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

bool isTerminalControl(std::uint8_t byte) {
  return byte < 32 || (byte >= 127 && byte < 160);
}

// The decimal digits of `value` (0 for a negative one) at `out`; returns their number, 1 to 10.
std::size_t formatNumber(int value, char* out) noexcept {
  char digits[10];
  std::size_t count = 0;
  auto rest = static_cast<unsigned>(std::max(value, 0));
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = digits[count - 1 - i];
  return count;
}

// Composes short byte sequences in fixed storage.
class Sequence {
 public:
  Sequence& operator<<(std::string_view bytes) noexcept {
    const std::size_t taken = std::min(bytes.size(), sizeof bytes_ - length_);
    std::copy_n(bytes.data(), taken, bytes_ + length_);
    length_ += taken;
    return *this;
  }
  Sequence& operator<<(int value) noexcept {
    if (sizeof bytes_ - length_ >= 10) length_ += formatNumber(value, bytes_ + length_);
    return *this;
  }
  std::string_view view() const noexcept { return {bytes_, length_}; }

 private:
  char bytes_[32] = {};
  std::size_t length_ = 0;
};

}  // namespace

char32_t glyphOf(std::uint8_t byte) {
  return kCodePage437[byte];
}

// =============================================================================================
// Start

Console::Console(platform::Terminal& terminal, CallSites& sites) noexcept
    : terminal_(terminal), sites_(sites) {}

void Console::start() {
  started_ = true;
  mode_ = OutputMode::Redirected;
  if (terminal_.outputIsTerminal()) {
    mode_ = OutputMode::Plain;
    utf8_ = terminal_.takesUtf8();
    if (terminal_.takesControlSequences()) {
      const platform::TerminalSize size =
          terminal_.size().value_or(platform::TerminalSize{kDefaultRows, kDefaultColumns});
      if (size.rows >= kDefaultRows && size.rows <= kMaxConsoleRows &&
          size.columns >= kDefaultColumns && size.columns <= kMaxConsoleColumns) {
        mode_ = OutputMode::Console;
        rows_ = size.rows;
        columns_ = size.columns;
      }
    }
  }
  if (mode_ == OutputMode::Console) {
    Sequence setUp;
    setUp << kSaveCursor << "\x1b[1;" << rows_ - 1 << "r" << kRestoreCursor << "\x1b[?25l";
    setUpLength_ = std::min(setUp.view().size(), sizeof setUp_);
    std::copy_n(setUp.view().data(), setUpLength_, setUp_);
    guardStopSignals();
    // With no answer the cursor is taken to stand on the bottom row.
    const auto cursor = terminal_.cursorPosition();
    cursorUnanswered_ = !cursor;
    row_ = cursor ? std::clamp(cursor->row, 1, rows_) : rows_;
    column_ = cursor ? std::clamp(cursor->column, 1, columns_) : 1;
    if (row_ == rows_) {
      row_ = rows_ - 1;
      scrollOwed_ = true;
    }
  }
  cells_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_), ' ');
}

// =============================================================================================
// The two console operations

void Console::positionCursor(int row, int column, CallSite site) {
  sites_.note(site);
  use();
  const bool allowed = row >= 1 && row <= std::min(rows_, kMaxCursorPosition) && column >= 1 &&
                       column <= std::min(columns_, kMaxCursorPosition);
  if (!allowed) {
    flush();
    raise(FailureNumber::IllegalFunctionCall);
  }
  row_ = row;
  column_ = column;
  terminalCursorInStep_ = false;
  flush();
}

void Console::showText(std::string_view bytes) {
  use();
  const int length = static_cast<int>(bytes.size());
  if (mode_ != OutputMode::Console) {
    if (length > columns_ - outputColumn_ + 1 && outputColumn_ != 1) {
      put("\r\n");
      outputColumn_ = 1;
    }
    if (mode_ == OutputMode::Plain && utf8_) {
      for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 128) {
          put(c);
        } else {
          putGlyph(byte);
        }
      }
    } else {
      put(bytes);
    }
    outputColumn_ += length;
  } else {
    if (length > columns_ - column_ + 1 && column_ != 1) lineEnd();
    for (char byte : bytes)
      showByte(static_cast<std::uint8_t>(byte));
  }
  flush();
}

// =============================================================================================
// The system's text, the stop signals and the end

void Console::writeSystemText(std::string_view bytes) noexcept {
  if (mode_ != OutputMode::Console || !used_ || givenBack_) {
    flush();
    (void)terminal_.write(bytes);
    return;
  }
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == 13) {
      column_ = 1;
      terminalCursorInStep_ = false;
    } else if (byte == 10) {
      lineDown();
    } else {
      showByte(byte);
    }
  }
  flush();
}

void Console::guardStopSignals() noexcept {
  const bool screenChanged = mode_ == OutputMode::Console && used_;
  terminal_.restoreOnStopSignals(screenChanged ? kStopResetBytes : std::string_view(),
                                 screenChanged && !givenBack_ ? setUpBytes() : std::string_view());
}

void Console::giveBack() noexcept {
  if (used_ && !givenBack_) {
    givenBack_ = true;
    const std::size_t bottom = cellIndex(rows_, 1);
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(bottom),
              cells_.begin() + static_cast<std::ptrdiff_t>(bottom + columns_), ' ');
    if (mode_ == OutputMode::Console) {
      // From here a stopped run that goes on finds the terminal put back and leaves it so.
      guardStopSignals();
      put("\x1b[r");  // the whole screen scrolls again; the terminal's cursor goes home
      emitCursorTo(rows_, 1);
      put("\x1b[2K");
      emitCursorTo(row_, std::min(column_, columns_));
      put("\x1b[?25h");
      flush();
    }
  }
  if (cursorUnanswered_) {
    cursorUnanswered_ = false;
    terminal_.discardLateCursorReport();
  }
}

// =============================================================================================
// The screen model

std::uint8_t Console::cell(int row, int column) const {
  return cells_[cellIndex(row, column)];
}

std::size_t Console::cellIndex(int row, int column) const noexcept {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
         static_cast<std::size_t>(column - 1);
}

void Console::use() {
  if (used_) return;
  used_ = true;
  if (mode_ != OutputMode::Console) return;
  // Armed before the terminal is changed, so that a stop signal finds the bytes that undo it.
  guardStopSignals();
  put("\x1b[?25l");
  Sequence region;
  region << "\x1b[1;" << rows_ - 1 << "r";
  put(region.view());
  terminalCursorInStep_ = false;  // setting the region sends the terminal's cursor home
  if (scrollOwed_) {
    scrollOwed_ = false;
    scrollWindow();
  }
}

void Console::lineEnd() noexcept {
  column_ = 1;
  lineDown();
}

void Console::lineDown() noexcept {
  if (row_ < rows_ - 1) {
    ++row_;
  } else {
    row_ = rows_ - 1;
    scrollWindow();
  }
  terminalCursorInStep_ = false;
}

void Console::scrollWindow() noexcept {
  const auto width = static_cast<std::ptrdiff_t>(columns_);
  const auto windowEnd = cells_.begin() + static_cast<std::ptrdiff_t>(cellIndex(rows_, 1));
  std::copy(cells_.begin() + width, windowEnd, cells_.begin());
  std::fill(windowEnd - width, windowEnd, ' ');
  if (mode_ != OutputMode::Console) return;
  // A line feed on the last row of the scrolling region scrolls the region alone; both in one
  // write, since the line feed needs the cursor there.
  Sequence scroll;
  scroll << "\x1b[" << rows_ - 1 << ";1H\n";
  put(scroll.view());
  terminalCursorInStep_ = false;
}

void Console::showByte(std::uint8_t byte) noexcept {
  if (byte == 10 || byte == 13) {
    lineEnd();
    return;
  }
  if (column_ > columns_) lineEnd();
  cells_[cellIndex(row_, column_)] = byte;
  // The cursor positioning and the byte go in one write.
  if (kPendingCapacity - pendingLength_ < kMaxCursorMove + kMaxGlyph) flush();
  syncTerminalCursor();
  if (utf8_) {
    putGlyph(byte);
  } else {
    put(isTerminalControl(byte) ? '?' : static_cast<char>(byte));
  }
  ++column_;
  // After the last column the terminal holds its cursor there; the program's is beyond it.
  terminalCursorInStep_ = column_ <= columns_;
}

// =============================================================================================
// Bytes for the terminal

void Console::syncTerminalCursor() noexcept {
  if (terminalCursorInStep_) return;
  emitCursorTo(row_, column_);
  terminalCursorInStep_ = true;
}

void Console::emitCursorTo(int row, int column) noexcept {
  Sequence move;
  move << "\x1b[" << row << ";" << column << "H";
  put(move.view());
}

void Console::put(std::string_view bytes) noexcept {
  if (bytes.size() > kPendingCapacity - pendingLength_) flush();
  if (bytes.size() > kPendingCapacity) {
    (void)terminal_.write(bytes);
    return;
  }
  std::copy(bytes.begin(), bytes.end(), pending_ + pendingLength_);
  pendingLength_ += bytes.size();
}

void Console::putGlyph(std::uint8_t byte) noexcept {
  char glyph[3];
  put(std::string_view(glyph, encodeUtf8(glyphOf(byte), glyph)));
}

void Console::flush() noexcept {
  if (pendingLength_ == 0) return;
  (void)terminal_.write(std::string_view(pending_, pendingLength_));
  pendingLength_ = 0;
  // A stop may come before the next write, and the shell move the terminal's cursor meanwhile.
  terminalCursorInStep_ = false;
}

}  // namespace zkl
