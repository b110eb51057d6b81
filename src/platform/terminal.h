// The terminal: standard input and standard output as the console sees them.
//
// A narrow interface, so that the console and the key wait above it can run on the process's real
// terminal or on a fake that records what was written and answers as a test says. Nothing here
// knows the screen model: the console composes the control sequences and hands them over as bytes.
#pragma once

#include <optional>
#include <string_view>

namespace zkl::platform {

struct TerminalSize {
  int rows;
  int columns;
};

// A cell of the terminal, rows and columns numbered from 1.
struct CursorPosition {
  int row;
  int column;
};

// Returned by readKey when no key can be read (end of input, a hung-up terminal).
inline constexpr int kNoKey = -1;

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Whether standard input / standard output is a terminal.
  virtual bool inputIsTerminal() = 0;
  virtual bool outputIsTerminal() = 0;

  // Writes all of `bytes` to standard output. Returns 0, or the errno value that stopped it.
  virtual int write(std::string_view bytes) = 0;

  // The size of the terminal on standard output; nothing when standard output is no terminal or
  // the terminal cannot tell.
  virtual std::optional<TerminalSize> size() = 0;
  // Asks the terminal on standard output where its cursor stands (a cursor position report) and
  // waits a short, fixed time for the answer; nothing when there is no answer in time, or when
  // asking could stop the process (it is not in the terminal's foreground). Echo is off while it
  // waits and the terminal settings are restored afterwards.
  virtual std::optional<CursorPosition> cursorPosition() = 0;
  // Whether the terminal on standard output takes UTF-8.
  virtual bool takesUtf8() = 0;

  // Discards every byte typed on standard input and not yet read.
  virtual void discardTypedInput() = 0;
  // Waits for one byte on standard input with echo, line editing and the interrupt characters
  // off, so that Ctrl-C is read as a key; restores the terminal settings before it returns.
  // Returns the byte (0..255) or kNoKey.
  virtual int readKey() = 0;
};

// The process's standard input and output, through POSIX calls; calls interrupted by a signal are
// retried.
class PosixTerminal final : public Terminal {
 public:
  bool inputIsTerminal() override;
  bool outputIsTerminal() override;
  int write(std::string_view bytes) override;
  std::optional<TerminalSize> size() override;
  std::optional<CursorPosition> cursorPosition() override;
  bool takesUtf8() override;
  void discardTypedInput() override;
  int readKey() override;
};

}  // namespace zkl::platform
