/*
 * Stands in for the terminal and the system: answers come from public fields that the test sets,
 * and the calls that act append a line to the event log both fakes can share. runOnFakes joins the
 * two to a given file system, runs the program's entry on them and returns its status and captured
 * output.
 */
#include "support/fake_terminal.h"

#include "platform/platform.h"
#include "sortjob/driver.h"

namespace zkl::testing {

int FakeTerminal::write(std::string_view bytes) {
  if (onWrite) onWrite();
  output += bytes;
  log_.push_back("write:" + std::string(bytes));
  return writeResult;
}

void FakeTerminal::writeError(std::string_view bytes) {
  errors += bytes;
  log_.push_back("error:" + std::string(bytes));
}

std::optional<platform::CursorPosition> FakeTerminal::cursorPosition() {
  log_.emplace_back("cursorPosition");
  return cursor;
}

void FakeTerminal::discardLateCursorReport() {
  log_.emplace_back("discardLateCursorReport");
}

void FakeTerminal::stopAndContinue(std::string_view meanwhile) {
  // While the signals are not armed both strings are missing, and `meanwhile` alone reaches the
  // output.
  output += stopResetBytes.value_or("");
  output += meanwhile;
  output += stopSetUpBytes.value_or("");
}

void FakeTerminal::discardTypedInput() {
  log_.emplace_back("discard");
  typedAhead.clear();
}

int FakeTerminal::readKey() {
  log_.emplace_back("readKey");
  // Keys typed ahead come first; once discardTypedInput() has emptied that queue, typedLater alone
  // can give a key. With both empty the answer is kNoKey at once, without waiting.
  for (std::deque<int>* keys : {&typedAhead, &typedLater}) {
    if (!keys->empty()) {
      const int key = keys->front();
      keys->pop_front();
      return key;
    }
  }
  return platform::kNoKey;
}

void FakeTerminal::restoreOnStopSignals(std::string_view resetBytes, std::string_view setUpBytes) {
  log_.push_back("restoreOnStopSignals:" + std::string(resetBytes));
  stopResetBytes = std::string(resetBytes);
  stopSetUpBytes = std::string(setUpBytes);
  setUpArmings.emplace_back(setUpBytes);
}

void FakeTerminal::disarmStopSignals() {
  log_.emplace_back("disarmStopSignals");
  stopResetBytes.reset();
  stopSetUpBytes.reset();
}

std::optional<std::string> FakeSystem::environmentVariable(const std::string& name) {
  const auto found = environment.find(name);
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

int FakeSystem::ensureStandardDescriptors() {
  log_.emplace_back("ensureStandardDescriptors");
  return standardDescriptorsResult;
}

void FakeSystem::ignoreBrokenPipeAndFileSizeSignals() {
  log_.emplace_back("ignoreBrokenPipeAndFileSizeSignals");
  brokenPipeAndFileSizeIgnored = true;
}

void FakeSystem::ignoreInterrupts() {
  log_.emplace_back("ignoreInterrupts");
  saved_ = disposition;
  disposition = platform::InterruptDisposition::Ignored;
}

void FakeSystem::restoreInterrupts() {
  log_.emplace_back("restoreInterrupts");
  // Without an ignoreInterrupts() before it nothing is saved and the disposition stays; the reset
  // makes a second restore change nothing.
  if (saved_) disposition = *saved_;
  saved_.reset();
}

FakeRun runOnFakes(platform::FileSystem& files) {
  EventLog log;
  FakeTerminal terminal(log);
  terminal.inputTerminal = false;
  terminal.outputTerminal = false;
  FakeSystem system(log);
  platform::Platform platform{files, terminal, system};
  FakeRun run;
  run.status = runProgram(platform);
  run.output = terminal.output;
  run.errors = terminal.errors;
  return run;
}

}  // namespace zkl::testing
