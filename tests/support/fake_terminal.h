// Fakes of the terminal and the process's surroundings: they answer as the test sets them up and
// record what the program did, in order, in one event log they can share.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "platform/terminal.h"

namespace zkl::testing {

// What the fakes were asked to do, in order: "write:<bytes>", "cursorPosition", "discard",
// "readKey", "ignoreInterrupts", "restoreInterrupts".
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
  // Keys typed before the program discards typed input; discardTypedInput() drops them.
  std::deque<int> typedAhead;
  // Keys typed after that, while the program waits for one.
  std::deque<int> typedLater;
  // Called before every write is recorded.
  std::function<void()> onWrite;

  // ---- What the program wrote to standard output, all of it.
  std::string output;

  bool inputIsTerminal() override { return inputTerminal; }
  bool outputIsTerminal() override { return outputTerminal; }
  int write(std::string_view bytes) override;
  std::optional<platform::TerminalSize> size() override { return terminalSize; }
  std::optional<platform::CursorPosition> cursorPosition() override;
  bool takesUtf8() override { return utf8; }
  void discardTypedInput() override;
  int readKey() override;

 private:
  EventLog& log_;
};

class FakeSystem final : public platform::System {
 public:
  explicit FakeSystem(EventLog& log) : log_(log) {}

  std::map<std::string, std::string> environment;
  platform::InterruptDisposition disposition = platform::InterruptDisposition::Default;

  std::optional<std::string> environmentVariable(const std::string& name) override;
  void ignoreInterrupts() override;
  void restoreInterrupts() override;
  platform::InterruptDisposition interruptDisposition() override { return disposition; }

 private:
  EventLog& log_;
  std::optional<platform::InterruptDisposition> saved_;
};

}  // namespace zkl::testing
