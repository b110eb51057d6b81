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

namespace zkl::platform {
namespace {

// How long the cursor position report may take to arrive.
constexpr int kReportTimeLimitMs = 500;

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

// ---- The stop signals.
//
// A signal handler reaches no object, so what it needs is the one process-wide variable of the
// program: the bytes to write and the terminal settings to put back, in fixed storage. It is
// changed only with the stop signals blocked, so the handler never sees half a change (the program
// has one thread), and the handler makes async-signal-safe calls only.

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
// How long the handler waits for an output that another process left non-blocking.
constexpr int kStopWriteWaitMs = 200;

struct StopState {
  bool noted = false;  // the settings and dispositions of the first arming are noted
  char bytes[kMaxStopResetBytes] = {};
  std::size_t length = 0;
  bool inputNoted = false;  // standard input was a terminal
  termios input{};
  bool outputNoted = false;  // standard output was a terminal
  termios output{};
  struct sigaction found[kStopSignalCount] = {};  // the dispositions at the first arming
};

StopState stopState;

// Blocks the stop signals while alive.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int number : kStopSignals)
      sigaddset(&stop, number);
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

extern "C" void onStopSignal(int number) {
  const char* bytes = stopState.bytes;
  std::size_t left = stopState.length;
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
  if (stopState.inputNoted) ::tcsetattr(STDIN_FILENO, TCSANOW, &stopState.input);
  if (stopState.outputNoted) ::tcsetattr(STDOUT_FILENO, TCSANOW, &stopState.output);

  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  // The other stop signals stay blocked: the process ends by this one.
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  ::_exit(128 + number);  // not reached: the default disposition of every stop signal ends it
}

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

bool PosixTerminal::takesControlSequences() {
  const char* term = ::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void PosixTerminal::restoreOnStopSignals(std::string_view resetBytes) {
  const StopSignalsBlocked blocked;
  if (!stopState.noted) {
    stopState.inputNoted = ::tcgetattr(STDIN_FILENO, &stopState.input) == 0;
    stopState.outputNoted = ::tcgetattr(STDOUT_FILENO, &stopState.output) == 0;
    for (std::size_t i = 0; i < kStopSignalCount; ++i)
      ::sigaction(kStopSignals[i], nullptr, &stopState.found[i]);
    stopState.noted = true;
  }
  stopState.length = std::min(resetBytes.size(), kMaxStopResetBytes);
  std::copy_n(resetBytes.data(), stopState.length, stopState.bytes);

  struct sigaction handler {};
  handler.sa_handler = onStopSignal;
  sigemptyset(&handler.sa_mask);
  for (const int number : kStopSignals)
    sigaddset(&handler.sa_mask, number);
  // Writing to the terminal and changing its settings from the background must not stop it.
  sigaddset(&handler.sa_mask, SIGTTOU);
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    if (!isIgnored(stopState.found[i])) ::sigaction(kStopSignals[i], &handler, nullptr);
  }
}

void PosixTerminal::disarmStopSignals() {
  const StopSignalsBlocked blocked;
  if (!stopState.noted) return;
  for (std::size_t i = 0; i < kStopSignalCount; ++i)
    ::sigaction(kStopSignals[i], &stopState.found[i], nullptr);
}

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
  char name[PATH_MAX];
  if (::isatty(STDOUT_FILENO) != 1 || ::ttyname_r(STDOUT_FILENO, name, sizeof name) != 0) {
    return std::nullopt;
  }
  // The answer comes on the input side of the terminal that standard output is, whatever
  // standard input is.
  const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<CursorPosition> position;
  termios saved{};
  if (::tcgetpgrp(fd) == ::getpgrp() && ::tcgetattr(fd, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &quiet) == 0) {
      if (writeAll(fd, "\x1b[6n") == 0) position = readReport(fd, nowMs() + kReportTimeLimitMs);
      ::tcsetattr(fd, TCSANOW, &saved);
    }
  }
  ::close(fd);
  return position;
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

}  // namespace zkl::platform
