// The terminal: standard input and standard output as the console sees them, and standard error.
//
// A narrow interface, so that the console and the key wait above it can run on the process's real
// terminal or on a fake that records what was written and answers as a test says. Nothing here
// knows the screen model: the console composes the control sequences and hands them over as bytes.
#pragma once

#include <cstddef>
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

// The most bytes restoreOnStopSignals() keeps to write.
inline constexpr std::size_t kMaxStopResetBytes = 64;

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Whether standard input / standard output is a terminal.
  virtual bool inputIsTerminal() = 0;
  virtual bool outputIsTerminal() = 0;

  // Writes all of `bytes` to standard output. Returns 0, or the errno value that stopped it (of
  // the write, or of the wait for an output that another process left non-blocking).
  virtual int write(std::string_view bytes) = 0;
  // Writes all of `bytes` to standard error, for people; errors are ignored (a closed or full
  // standard error loses the line and nothing else).
  virtual void writeError(std::string_view bytes) = 0;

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
  // Whether the terminal takes control sequences: false when TERM is unset, empty or "dumb".
  virtual bool takesControlSequences() = 0;

  // Discards every byte typed on standard input and not yet read.
  virtual void discardTypedInput() = 0;
  // Waits for one byte on standard input with echo, line editing and the interrupt characters
  // off, so that Ctrl-C is read as a key; restores the terminal settings before it returns.
  // Returns the byte (0..255), or kNoKey when none can be read or waited for.
  virtual int readKey() = 0;

  // From this call on, SIGTERM, SIGHUP and SIGQUIT put the terminal back before they end the
  // process: they write `resetBytes` to standard output, put back the settings that the terminals
  // of standard input and of standard output had at the first call (nothing else: no file is
  // touched), then end the process by the same signal with its default disposition, so that the
  // exit status tells which. A later call replaces the bytes and keeps the settings noted at the
  // first. Bytes past kMaxStopResetBytes are not kept. A stop signal found ignored at the first
  // call stays ignored (a run started with hang-ups ignored keeps them so).
  virtual void restoreOnStopSignals(std::string_view resetBytes) = 0;
  // Gives the stop signals back the dispositions found at the first restoreOnStopSignals();
  // nothing before it. The settings noted stay noted for a later call.
  virtual void disarmStopSignals() = 0;
};

// The process's standard input and output, through POSIX calls; calls interrupted by a signal are
// retried. What the stop signals need is kept for the whole process (a signal handler reaches no
// object), so every PosixTerminal arms and disarms the same handler.
class PosixTerminal final : public Terminal {
 public:
  bool inputIsTerminal() override;
  bool outputIsTerminal() override;
  int write(std::string_view bytes) override;
  void writeError(std::string_view bytes) override;
  std::optional<TerminalSize> size() override;
  std::optional<CursorPosition> cursorPosition() override;
  bool takesUtf8() override;
  bool takesControlSequences() override;
  void discardTypedInput() override;
  int readKey() override;
  void restoreOnStopSignals(std::string_view resetBytes) override;
  void disarmStopSignals() override;
};

}  // namespace zkl::platform
