// The terminal: Terminal writes standard output and standard error, reads keys from standard
// input, asks the terminal on standard output its size and cursor, and puts that terminal back
// when a signal ends or stops the process; only a write to standard output reports an error.
//
// A narrow interface, so that the code above it runs on the process's real terminal or on a fake
// that records what was written and answers as its maker says. Nothing here knows a screen model:
// the caller composes the control sequences and hands them over as bytes.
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

// The most bytes restoreOnStopSignals() keeps of each kind, to put the terminal back and to set it
// up again.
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
  // waits a short, fixed time for the answer; nothing when standard output is no terminal, when
  // there is no answer in time, or when asking could stop the process (it is not in the
  // terminal's foreground). Echo is off while it waits and the terminal settings are restored
  // afterwards; a Ctrl-C typed meanwhile takes effect only once they are.
  virtual std::optional<CursorPosition> cursorPosition() = 0;
  // After a cursorPosition() that asked the terminal and got no answer in time: discards what the
  // terminal on standard output has received from its keyboard side and nobody has read yet (an
  // answer that came late among it), so that no later reader gets it. Nothing otherwise, and
  // nothing while the process is not in the terminal's foreground (what is pending there is the
  // foreground's).
  virtual void discardLateCursorReport() = 0;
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

  // The stop signals: every signal whose default action ends the process (SIGTERM, SIGHUP,
  // SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGXCPU, SIGSTKFLT, SIGPWR,
  // the real-time signals, and the faults SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS,
  // SIGTRAP), but SIGINT, SIGPIPE and SIGXFSZ, whose dispositions are System's (system.h), and
  // SIGKILL; and the job control signals SIGTSTP, SIGTTIN, SIGTTOU and SIGCONT. From this call on:
  // - a signal that ends the process puts the terminal back: it writes `resetBytes` to standard
  //   output and puts back the settings that the terminals of standard input and of standard
  //   output had at the first call, each where the process is in that terminal's foreground (in
  //   the background they are the foreground's). Nothing else: no file is touched. Then it ends
  //   the process by the same signal with its default disposition, so that the exit status tells
  //   which (and a core dump is made where that default makes one);
  // - SIGTSTP, SIGTTIN and SIGTTOU note the settings in force, put the terminal back the same way
  //   and stop the process by the same signal;
  // - SIGCONT after such a stop, once the process is in the foreground of its terminals, writes
  //   `setUpBytes` to standard output and puts back the settings noted at the stop; the process
  //   goes on. Continued in the background, it leaves the terminal as it is until a later SIGCONT
  //   finds the process in the foreground (the shell's `fg`).
  // The handlers make async-signal-safe calls only and run on an alternate signal stack of their
  // own, so that an overflow of the process's stack is handled too; system calls they interrupt
  // are restarted. A later call replaces the bytes and keeps the settings and dispositions noted
  // at the first. Bytes past kMaxStopResetBytes are not kept. A stop signal found ignored at the
  // first call stays ignored (a run started with hang-ups ignored keeps them so).
  virtual void restoreOnStopSignals(std::string_view resetBytes, std::string_view setUpBytes) = 0;
  // Gives the stop signals back the dispositions, and the process its alternate signal stack, as
  // found at the first restoreOnStopSignals(); nothing before it. The settings noted stay noted for
  // a later call.
  virtual void disarmStopSignals() = 0;
};

// The process's standard input and output, through POSIX calls; calls interrupted by a signal are
// retried. What the stop signals need is kept for the whole process (a signal handler reaches no
// object), so every PosixTerminal arms and disarms the same handlers.
class PosixTerminal final : public Terminal {
 public:
  bool inputIsTerminal() override;
  bool outputIsTerminal() override;
  int write(std::string_view bytes) override;
  void writeError(std::string_view bytes) override;
  std::optional<TerminalSize> size() override;
  std::optional<CursorPosition> cursorPosition() override;
  void discardLateCursorReport() override;
  bool takesUtf8() override;
  bool takesControlSequences() override;
  void discardTypedInput() override;
  int readKey() override;
  void restoreOnStopSignals(std::string_view resetBytes, std::string_view setUpBytes) override;
  void disarmStopSignals() override;

 private:
  bool cursorUnanswered_ = false;  // the last cursorPosition() asked and got no answer in time
};

}  // namespace zkl::platform
