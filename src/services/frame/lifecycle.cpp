#include "services/frame/lifecycle.h"

#include <algorithm>
#include <utility>

namespace zkl {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNoCoprocessor = "NO87";
// The key wait's line, after the line end that comes first.
constexpr std::string_view kHitAnyKey = "\r\nHit any key to return to system";

// The pause of the key wait (see lifecycle.h): 200 x 1,000 counting steps. The counter is
// volatile so that the compiler keeps every step instead of removing the loop.
void idleLoop() noexcept {
  volatile unsigned steps = 0;
  for (int outer = 0; outer < 200; ++outer) {
    for (int inner = 0; inner < 1000; ++inner)
      steps = steps + 1;
  }
}

}  // namespace

FailureReport::FailureReport(const Failure& failure, CallSite site) noexcept {
  append(kLineEnd);
  switch (failure.kind()) {
    case FailureKind::Numbered:
    case FailureKind::Internal: {
      append(failure.message());
      append(" in module ");
      append(kModuleNameField);
      append(" at address ");
      append(locationTextOf(site).view());
      break;
    }
    case FailureKind::Environment:
      append(failure.message());
      break;
    case FailureKind::LowLevel:
      append("run-time error ");
      append(failure.code());
      append(kLineEnd);
      append(failure.message());
      break;
  }
  append(kLineEnd);
}

void FailureReport::append(std::string_view bytes) noexcept {
  const std::size_t taken = std::min(bytes.size(), kCapacity - length_);
  std::copy_n(bytes.data(), taken, bytes_ + length_);
  length_ += taken;
}

Lifecycle::Lifecycle(platform::Terminal& terminal, platform::System& system, Console& console,
                     CallSites& sites, CloseAllFiles closeAllFiles) noexcept
    : terminal_(terminal),
      system_(system),
      console_(console),
      sites_(sites),
      closeAllFiles_(std::move(closeAllFiles)) {}

void Lifecycle::start() {
  if (const auto value = system_.environmentVariable(std::string(kNoCoprocessor))) {
    const auto first = value->find_first_not_of(' ');
    if (first != std::string::npos) {
      (void)terminal_.write(value->substr(first) + std::string(kLineEnd));
    }
  }
  console_.start();
  // Only a report on a terminal waits for a key: redirected output never asks about the input.
  inputIsTerminal_ = console_.mode() != OutputMode::Redirected && terminal_.inputIsTerminal();
  system_.ignoreInterrupts();
  interruptsIgnored_ = true;
}

int Lifecycle::endNormally() noexcept {
  endSteps();
  return 0;
}

int Lifecycle::endAfterFailure(const Failure& failure) noexcept {
  console_.writeSystemText(FailureReport(failure, sites_.last()).bytes());
  switch (failure.kind()) {
    case FailureKind::Numbered:
    case FailureKind::Internal:
      if (waitsForKey()) keyWait();
      endSteps();
      break;
    case FailureKind::Environment:
      closeFiles();
      break;
    case FailureKind::LowLevel:
      break;
  }
  return failure.exitStatus();
}

bool Lifecycle::waitsForKey() const noexcept {
  return inputIsTerminal_ && console_.started() && console_.mode() != OutputMode::Redirected;
}

void Lifecycle::keyWait() noexcept {
  console_.writeSystemText(kHitAnyKey);
  idleLoop();
  console_.guardStopSignals();
  terminal_.discardTypedInput();
  (void)terminal_.readKey();
  console_.writeSystemText(kLineEnd);
}

void Lifecycle::closeFiles() noexcept {
  if (closeAllFiles_) closeAllFiles_();
}

void Lifecycle::endSteps() noexcept {
  closeFiles();
  console_.giveBack();
  terminal_.disarmStopSignals();
  if (interruptsIgnored_) {
    system_.restoreInterrupts();
    interruptsIgnored_ = false;
  }
}

}  // namespace zkl
