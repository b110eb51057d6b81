// Start and end of the program, and the failure report: Lifecycle takes the start steps, and ends a
// run either normally or with the report of the failure that ended it, the key wait and the end
// steps, giving the exit status; its end raises nothing and takes no memory of its own.
//
// Start, before the program's first step of work:
// - NO87: when the environment holds it and its value after leading blanks is not empty, that
//   value less its leading blanks and the bytes 13 10 go to standard output, as the first line.
//   NO87 is how a user tells the program to do its floating-point work without a coprocessor; the
//   arithmetic here is the same either way, but callers see that line, so it stays;
// - the console notes the output mode, the screen's size and its cursor; standard input is noted
//   (whether it is a terminal: the key wait needs both ends to be one), unless the output is
//   redirected, which never waits for a key;
// - the interrupt signal (Ctrl-C) is ignored from here until end step 3.
//
// End steps, after a normal end and after the report of a numbered or internal failure:
// 1. every file still open is closed, by the hook the program gives (see CloseAllFiles);
// 2. the screen is given back (Console::giveBack; a late answer to the cursor query is discarded
//    with it), and the stop signals get back the dispositions they had before the console armed
//    them;
// 3. the interrupt signal's disposition found at start is restored;
// 4. the exit status: 0 after a normal end, the failure number after a numbered failure, 1 after
//    an internal or environment failure, 255 after a low-level failure.
//
// The failure report goes through the console as the operating system's output:
// - numbered and internal failures: 13 10, the message, " in module ZKLSORT  at address " and the
//   failure location (the last call site noted, CallSites::last, as SSSS:OOOO), 13 10; then the
//   key wait when standard input and standard output are both terminals; then the end steps;
// - environment failures: 13 10, the message, 13 10; then end step 1 alone;
// - low-level failures: 13 10, "run-time error ", the code, 13 10, the text, 13 10; no end step.
//
// The key wait: 13 10, "Hit any key to return to system", a short pause, the stop signals armed
// (the terminal's settings change), every key typed so far discarded, one key read (Ctrl-C
// included), 13 10. A run stopped in the key wait (SIGTSTP) and continued in the foreground waits
// for the key as before: one key ends the wait. The pause is a fixed amount of work (200 x 1,000
// counting steps), not a measured time, so its length depends on the machine: on a current one it
// lasts well under a millisecond.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/system.h"
#include "platform/terminal.h"
#include "services/frame/console.h"
#include "services/frame/failure.h"

namespace zkl {

// End step 1: closes every file that is still open. It must raise nothing and take no memory: it
// runs after a failure has been reported, where nothing catches another one, and memory may be
// exhausted.
using CloseAllFiles = std::function<void()>;

// The module name field of the failure report: the program's name and one blank.
inline constexpr std::string_view kModuleNameField = "ZKLSORT ";

// The bytes of the failure report of `failure` raised at `site` (without the key wait), made in
// fixed storage: a report can be made when memory is exhausted.
class FailureReport {
 public:
  FailureReport(const Failure& failure, CallSite site) noexcept;
  std::string_view bytes() const noexcept { return {bytes_, length_}; }

 private:
  // More than the longest report: a message of up to 100 bytes and the fixed parts.
  static constexpr std::size_t kCapacity = 160;
  void append(std::string_view bytes) noexcept;

  char bytes_[kCapacity] = {};
  std::size_t length_ = 0;
};

class Lifecycle {
 public:
  // `closeAllFiles` may be empty while the program has no files.
  Lifecycle(platform::Terminal& terminal, platform::System& system, Console& console,
            CallSites& sites, CloseAllFiles closeAllFiles) noexcept;
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // The start steps. Raises nothing on this platform.
  void start();

  // The normal end: the end steps. Returns the exit status 0.
  int endNormally() noexcept;
  // The failure report of `failure`, the key wait and the end steps as its kind asks. Returns the
  // exit status. Takes no memory of its own (the terminal and the close hook take none either),
  // so it ends as it should when memory is exhausted.
  int endAfterFailure(const Failure& failure) noexcept;

  // Whether the key wait takes place after a report: both standard input and standard output are
  // terminals (as noted at start).
  bool waitsForKey() const noexcept;

 private:
  void keyWait() noexcept;
  void closeFiles() noexcept;
  void endSteps() noexcept;

  platform::Terminal& terminal_;
  platform::System& system_;
  Console& console_;
  CallSites& sites_;
  CloseAllFiles closeAllFiles_;
  bool inputIsTerminal_ = false;
  bool interruptsIgnored_ = false;
};

}  // namespace zkl
