// The real terminal: PosixTerminal's calls on descriptors 0, 1 and 2 and on the terminal that
// standard output is, and the handlers that put that terminal back when a signal ends or stops the
// process.
//
// Sections, in this order:
//   Writing: every byte of a write, waiting for an output another process left non-blocking.
//   The stop signals: which they are, the process-wide state their handlers use, blocking them.
//   What the handlers do: putting the terminal back, setting it up again, the three handlers.
//   The cursor report and the character set: reading the report's answer, naming UTF-8.
//   The terminal's calls, in the order of terminal.h: what the ends are, the writes, the size, the
//   cursor report, what the terminal takes, the keys, and arming and disarming the stop signals.
#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/coverage.h"

namespace zkl::platform {
namespace {

// =============================================================================================
// Writing

// Waits until `fd` is ready for `events`, for a descriptor another process left non-blocking.
// Returns 0, or the errno value of a wait that failed.
int awaitReady(int fd, short events) {
  pollfd wait{fd, events, 0};
  while (::poll(&wait, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int error = awaitReady(fd, POLLOUT); error != 0) return error;
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return 0;
}

// =============================================================================================
// The stop signals
//
// A signal handler reaches no object, so what the handlers need is the process-wide state of the
// program (stopState, and the handlers' own stack signalStack): the bytes to write, the terminal
// settings to put back, the dispositions found and the alternate signal stack, in fixed storage.
// The program changes it only with the stop signals blocked, so a handler never sees half a change
// (the program has one thread); each handler runs with every stop signal blocked, so no two of them
// run at once. Handlers make async-signal-safe calls only.

// The signals whose default action ends the process, but for SIGINT, SIGPIPE and SIGXFSZ (whose
// dispositions are System's) and SIGKILL; the real-time signals join them at run time.
constexpr int kEndingSignals[] = {
    SIGTERM,   SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGXCPU,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGSEGV,   SIGBUS, SIGILL,  SIGFPE,  SIGABRT, SIGSYS,  SIGTRAP,
};
// The signals that stop the process for job control.
constexpr int kJobStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

enum class Handling : unsigned char { None, Ends, Stops, Continues };

// What the stop signals do with `number`.
Handling handlingOf(int number) {
  if (number == SIGCONT) return Handling::Continues;
  for (const int stop : kJobStopSignals) {
    if (number == stop) return Handling::Stops;
  }
  for (const int ending : kEndingSignals) {
    if (number == ending) return Handling::Ends;
  }
  if (number >= SIGRTMIN && number <= SIGRTMAX) return Handling::Ends;
  return Handling::None;
}

// How long a handler waits for an output that another process left non-blocking.
constexpr int kStopWriteWaitMs = 200;
// The handlers' own stack: ample for their few calls, in the sanitizer build too.
constexpr std::size_t kSignalStackSize = 64 * 1024;

struct StopState {
  bool noted = false;  // the settings and dispositions of the first arming are noted
  bool armed = false;
  char resetBytes[kMaxStopResetBytes] = {};
  std::size_t resetLength = 0;
  char setUpBytes[kMaxStopResetBytes] = {};
  std::size_t setUpLength = 0;
  bool inputNoted = false;  // standard input was a terminal
  termios input{};
  bool outputNoted = false;  // standard output was a terminal
  termios output{};
  sigset_t signals{};                 // the stop signals
  struct sigaction found[NSIG] = {};  // the dispositions at the first arming
  bool handled[NSIG] = {};            // armed: not found ignored
  stack_t foundStack{};               // the alternate signal stack at the first arming
  // Changed by the handlers alone: a job control stop put the terminal back and no continue has
  // set it up again yet; the settings in force at that stop, on the terminals in whose foreground
  // the process was.
  volatile sig_atomic_t putBack = 0;
  bool runInputNoted = false;
  termios runInput{};
  bool runOutputNoted = false;
  termios runOutput{};
};

StopState stopState;
alignas(16) char signalStack[kSignalStackSize];

template <typename Each>
void forEachStopSignal(Each each) {
  for (int number = 1; number < NSIG; ++number) {
    if (handlingOf(number) != Handling::None) each(number);
  }
}

// Blocks the stop signals while alive.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t stop;
    sigemptyset(&stop);
    forEachStopSignal([&](int number) { sigaddset(&stop, number); });
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
  }
  ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

bool isIgnored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// =============================================================================================
// What the handlers do; async-signal-safe throughout

bool inForeground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group >= 0 && group == ::getpgrp();
}

void writeFromHandler(const char* bytes, std::size_t left) {
  while (left > 0) {
    const ssize_t done = ::write(STDOUT_FILENO, bytes, left);
    if (done > 0) {
      bytes += done;
      left -= static_cast<std::size_t>(done);
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&wait, 1, kStopWriteWaitMs) > 0) continue;
    }
    break;
  }
}

// The reset bytes, and the settings noted at the first arming where the process is in the
// foreground. In the background the settings in force are the foreground's, and the run cannot
// have changed them: a change from the background would have stopped it first.
void putTerminalBack() {
  writeFromHandler(stopState.resetBytes, stopState.resetLength);
  if (stopState.inputNoted && inForeground(STDIN_FILENO)) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &stopState.input);
  }
  if (stopState.outputNoted && inForeground(STDOUT_FILENO)) {
    ::tcsetattr(STDOUT_FILENO, TCSANOW, &stopState.output);
  }
}

// The settings in force, on the terminals in whose foreground the process is.
void noteRunSettings() {
  stopState.runInputNoted = stopState.inputNoted && inForeground(STDIN_FILENO) &&
                            ::tcgetattr(STDIN_FILENO, &stopState.runInput) == 0;
  stopState.runOutputNoted = stopState.outputNoted && inForeground(STDOUT_FILENO) &&
                             ::tcgetattr(STDOUT_FILENO, &stopState.runOutput) == 0;
}

// After a job control stop, once the process is in the foreground of its terminals: the set-up
// bytes and the settings noted at the stop.
void setTerminalUpAgain() {
  if (stopState.putBack == 0) return;
  if ((stopState.inputNoted && !inForeground(STDIN_FILENO)) ||
      (stopState.outputNoted && !inForeground(STDOUT_FILENO))) {
    return;  // continued in the background: a later continue in the foreground does it
  }
  writeFromHandler(stopState.setUpBytes, stopState.setUpLength);
  if (stopState.runInputNoted) ::tcsetattr(STDIN_FILENO, TCSANOW, &stopState.runInput);
  if (stopState.runOutputNoted) ::tcsetattr(STDOUT_FILENO, TCSANOW, &stopState.runOutput);
  stopState.putBack = 0;
}

void setDisposition(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = stopState.signals;
  // Writing to the terminal and changing its settings from the background must not stop a
  // handler; SIGTTOU is among the stop signals.
  action.sa_flags = SA_ONSTACK | SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

void unblockOnly(int number) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

extern "C" void onEndingSignal(int number) {
  putTerminalBack();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  // A coverage build's counts, while this signal is still blocked: a second one cannot end the
  // process halfway through writing them. (Nothing in any other build.)
  writeCoverageCounts();
  // The other stop signals stay blocked: the process ends by this one.
  unblockOnly(number);
  ::raise(number);
  ::_exit(128 + number);  // not reached: the default disposition of every ending signal ends it
}

extern "C" void onJobStopSignal(int number) {
  const int savedErrno = errno;
  if (stopState.putBack == 0) {
    noteRunSettings();
    putTerminalBack();
    stopState.putBack = 1;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  unblockOnly(number);
  // The process stops here; SIGCONT, blocked in this handler, lets it go on. A process group that
  // no shell controls (an orphaned one) is not stopped, and goes on at once.
  ::raise(number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  setDisposition(number, onJobStopSignal);
  setTerminalUpAgain();
  errno = savedErrno;
}

extern "C" void onContinue(int /*number*/) {
  const int savedErrno = errno;
  setTerminalUpAgain();
  errno = savedErrno;
}

// =============================================================================================
// The cursor report and the character set

// How long the cursor position report may take to arrive.
constexpr int kReportTimeLimitMs = 500;

long long nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads the answer "ESC [ row ; column R" from `fd` until `deadline`; bytes before it (keys typed
// ahead) are dropped.
std::optional<CursorPosition> readReport(int fd, long long deadline) {
  enum class Stage { Escape, Bracket, Row, Column } stage = Stage::Escape;
  int row = 0;
  int column = 0;
  for (;;) {
    const long long left = deadline - nowMs();
    if (left <= 0) return std::nullopt;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    unsigned char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return std::nullopt;
    if (byte == 0x1B) {
      stage = Stage::Bracket;
      continue;
    }
    switch (stage) {
      case Stage::Escape:
        break;
      case Stage::Bracket:
        stage = byte == '[' ? Stage::Row : Stage::Escape;
        row = column = 0;
        break;
      case Stage::Row:
        if (byte >= '0' && byte <= '9' && row < 10000) {
          row = row * 10 + (byte - '0');
        } else {
          stage = byte == ';' ? Stage::Column : Stage::Escape;
        }
        break;
      case Stage::Column:
        if (byte >= '0' && byte <= '9' && column < 10000) {
          column = column * 10 + (byte - '0');
        } else if (byte == 'R' && row > 0 && column > 0) {
          return CursorPosition{row, column};
        } else {
          stage = Stage::Escape;
        }
        break;
    }
  }
}

// Whether a locale name such as "en_GB.UTF-8" names the UTF-8 character set.
bool namesUtf8(std::string_view locale) {
  std::string folded;
  for (char c : locale) {
    if (c != '-' && c != '_') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return folded.find("utf8") != std::string::npos;
}

}  // namespace

// =============================================================================================
// The terminal's calls

bool PosixTerminal::inputIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool PosixTerminal::outputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

int PosixTerminal::write(std::string_view bytes) {
  return writeAll(STDOUT_FILENO, bytes);
}

void PosixTerminal::writeError(std::string_view bytes) {
  (void)writeAll(STDERR_FILENO, bytes);
}

std::optional<TerminalSize> PosixTerminal::size() {
  winsize window{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) return std::nullopt;
  if (window.ws_row == 0 || window.ws_col == 0) return std::nullopt;
  return TerminalSize{window.ws_row, window.ws_col};
}

std::optional<CursorPosition> PosixTerminal::cursorPosition() {
  cursorUnanswered_ = false;
  char name[PATH_MAX];
  if (::isatty(STDOUT_FILENO) != 1 || ::ttyname_r(STDOUT_FILENO, name, sizeof name) != 0) {
    return std::nullopt;
  }
  // The answer comes on the input side of the terminal that standard output is, whatever
  // standard input is.
  const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // A Ctrl-C while echo is off would end the process with echo off: it waits until the settings
  // are back.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  std::optional<CursorPosition> position;
  termios saved{};
  if (::tcgetpgrp(fd) == ::getpgrp() && ::tcgetattr(fd, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &quiet) == 0) {
      if (writeAll(fd, "\x1b[6n") == 0) {
        position = readReport(fd, nowMs() + kReportTimeLimitMs);
        cursorUnanswered_ = !position;
      }
      ::tcsetattr(fd, TCSANOW, &saved);
    }
  }
  ::close(fd);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return position;
}

void PosixTerminal::discardLateCursorReport() {
  if (!cursorUnanswered_) return;
  cursorUnanswered_ = false;
  if (inForeground(STDOUT_FILENO)) ::tcflush(STDOUT_FILENO, TCIFLUSH);
}

bool PosixTerminal::takesUtf8() {
  // The locale's character set, as the usual variables give it, first of them set wins.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = ::getenv(variable);
    if (value != nullptr && *value != '\0') return namesUtf8(value);
  }
  // No locale named: the terminal's own input mode tells.
  termios settings{};
  return ::tcgetattr(STDOUT_FILENO, &settings) == 0 && (settings.c_iflag & IUTF8) != 0;
}

bool PosixTerminal::takesControlSequences() {
  const char* term = ::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void PosixTerminal::discardTypedInput() {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

int PosixTerminal::readKey() {
  termios saved{};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  int key = kNoKey;
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (awaitReady(STDIN_FILENO, POLLIN) != 0) break;
      continue;
    }
    if (got == 1) key = byte;
    break;
  }
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return key;
}

void PosixTerminal::restoreOnStopSignals(std::string_view resetBytes, std::string_view setUpBytes) {
  const StopSignalsBlocked blocked;
  if (!stopState.noted) {
    stopState.inputNoted = ::tcgetattr(STDIN_FILENO, &stopState.input) == 0;
    stopState.outputNoted = ::tcgetattr(STDOUT_FILENO, &stopState.output) == 0;
    sigemptyset(&stopState.signals);
    forEachStopSignal([](int number) {
      sigaddset(&stopState.signals, number);
      ::sigaction(number, nullptr, &stopState.found[number]);
      stopState.handled[number] = !isIgnored(stopState.found[number]);
    });
    ::sigaltstack(nullptr, &stopState.foundStack);
    stopState.noted = true;
  }
  stopState.resetLength = std::min(resetBytes.size(), kMaxStopResetBytes);
  std::copy_n(resetBytes.data(), stopState.resetLength, stopState.resetBytes);
  stopState.setUpLength = std::min(setUpBytes.size(), kMaxStopResetBytes);
  std::copy_n(setUpBytes.data(), stopState.setUpLength, stopState.setUpBytes);
  if (stopState.armed) return;

  stack_t own{};
  own.ss_sp = signalStack;
  own.ss_size = sizeof signalStack;
  ::sigaltstack(&own, nullptr);
  forEachStopSignal([](int number) {
    if (!stopState.handled[number]) return;
    switch (handlingOf(number)) {
      case Handling::Ends:
        setDisposition(number, onEndingSignal);
        break;
      case Handling::Stops:
        setDisposition(number, onJobStopSignal);
        break;
      case Handling::Continues:
        setDisposition(number, onContinue);
        break;
      case Handling::None:
        break;
    }
  });
  stopState.armed = true;
}

void PosixTerminal::disarmStopSignals() {
  // Never armed (no screen, redirected output): no handler of a stop signal runs, none to take
  // back.
  if (!stopState.armed) return;
  const StopSignalsBlocked blocked;
  forEachStopSignal([](int number) { ::sigaction(number, &stopState.found[number], nullptr); });
  stack_t found = stopState.foundStack;
  if ((found.ss_flags & SS_DISABLE) != 0) {
    found.ss_sp = nullptr;
    found.ss_size = 0;
    found.ss_flags = SS_DISABLE;
  } else {
    found.ss_flags = 0;
  }
  ::sigaltstack(&found, nullptr);
  stopState.putBack = 0;  // a stop noted before is forgotten: no continue sets it up again
  stopState.armed = false;
}

}  // namespace zkl::platform
