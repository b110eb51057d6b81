// Fakes of the terminal and the system: FakeTerminal and FakeSystem answer as the test sets them up
// and record what the program did, in order, in one event log they can share.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace zkl::testing {

// What the fakes were asked to do, in order: "write:<bytes>", "error:<bytes>" (standard error),
// "cursorPosition", "discardLateCursorReport", "discard", "readKey",
// "restoreOnStopSignals:<reset bytes>" (the set-up bytes in stopSetUpBytes), "disarmStopSignals";
// "ensureStandardDescriptors", "ignoreBrokenPipeAndFileSizeSignals", "ignoreInterrupts",
// "restoreInterrupts".
using EventLog = std::vector<std::string>;

class FakeTerminal final : public platform::Terminal {
 public:
  explicit FakeTerminal(EventLog& log) : log_(log) {}

  // ---- The answers; by default a 25 x 80 UTF-8 terminal on both ends, cursor at (1, 1).
  bool inputTerminal = true;
  bool outputTerminal = true;
  std::optional<platform::TerminalSize> terminalSize = platform::TerminalSize{25, 80};
  std::optional<platform::CursorPosition> cursor = platform::CursorPosition{1, 1};
  bool utf8 = true;
  bool controlSequences = true;
  // Keys typed before the program discards typed input; discardTypedInput() drops them.
  std::deque<int> typedAhead;
  // Keys typed after that, while the program waits for one.
  std::deque<int> typedLater;
  // Called before every write is recorded.
  std::function<void()> onWrite;
  // What every write to standard output returns once its bytes are recorded: 0, or the errno value
  // of a standard output that refuses them (the bytes are recorded all the same).
  int writeResult = 0;

  // ---- What the program wrote to standard output and to standard error, all of it.
  std::string output;
  std::string errors;
  // The bytes a stop signal would write now, and those a continue after a job control stop would
  // write; nothing while the stop signals are not armed.
  std::optional<std::string> stopResetBytes;
  std::optional<std::string> stopSetUpBytes;
  // The set-up bytes of every arming, in order.
  std::vector<std::string> setUpArmings;

  // A job control stop and the continue in the foreground, as the armed signals do them: the
  // reset bytes, `meanwhile` (what the shell writes while the run is stopped), the set-up bytes.
  void stopAndContinue(std::string_view meanwhile);

  bool inputIsTerminal() override { return inputTerminal; }
  bool outputIsTerminal() override { return outputTerminal; }
  int write(std::string_view bytes) override;
  void writeError(std::string_view bytes) override;
  std::optional<platform::TerminalSize> size() override { return terminalSize; }
  std::optional<platform::CursorPosition> cursorPosition() override;
  void discardLateCursorReport() override;
  bool takesUtf8() override { return utf8; }
  bool takesControlSequences() override { return controlSequences; }
  void discardTypedInput() override;
  int readKey() override;
  void restoreOnStopSignals(std::string_view resetBytes, std::string_view setUpBytes) override;
  void disarmStopSignals() override;

 private:
  EventLog& log_;
};

class FakeSystem final : public platform::System {
 public:
  explicit FakeSystem(EventLog& log) : log_(log) {}

  std::map<std::string, std::string> environment;
  platform::InterruptDisposition disposition = platform::InterruptDisposition::Default;
  // What ensureStandardDescriptors() returns.
  int standardDescriptorsResult = 0;
  // Whether ignoreBrokenPipeAndFileSizeSignals() was called.
  bool brokenPipeAndFileSizeIgnored = false;

  std::optional<std::string> environmentVariable(const std::string& name) override;
  int ensureStandardDescriptors() override;
  void ignoreBrokenPipeAndFileSizeSignals() override;
  void ignoreInterrupts() override;
  void restoreInterrupts() override;
  platform::InterruptDisposition interruptDisposition() override { return disposition; }

 private:
  EventLog& log_;
  std::optional<platform::InterruptDisposition> saved_;
};

// What one run of the program's entry on fakes ended with.
struct FakeRun {
  int status = -1;     // its exit status
  std::string output;  // all it wrote on standard output
  std::string errors;  // all it wrote on standard error
};

// Runs the program's entry (runProgram, with no arguments) on `files`, beside a terminal that is
// no terminal on either side (as for a calling program that reads standard output through a pipe)
// and a system as FakeSystem answers by default.
FakeRun runOnFakes(platform::FileSystem& files);

}  // namespace zkl::testing
