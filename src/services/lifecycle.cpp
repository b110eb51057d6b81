#include "services/lifecycle.h"

#include <utility>

namespace zkl {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNoCoprocessor = "NO87";
constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

// The pause of the key wait (see lifecycle.h): 200 x 1,000 counting steps. The counter is
// volatile so that the compiler keeps every step instead of removing the loop.
void idleLoop() {
  volatile unsigned steps = 0;
  for (int outer = 0; outer < 200; ++outer) {
    for (int inner = 0; inner < 1000; ++inner)
      steps = steps + 1;
  }
}

}  // namespace

std::string failureReport(const Failure& failure, CallSite site) {
  std::string report(kLineEnd);
  switch (failure.kind()) {
    case FailureKind::Numbered:
    case FailureKind::Internal:
      report += failure.message();
      report += " in module ";
      report += kModuleNameField;
      report += " at address ";
      report += formatLocation(site);
      break;
    case FailureKind::Environment:
      report += failure.message();
      break;
    case FailureKind::LowLevel:
      report += "run-time error ";
      report += failure.code();
      report += kLineEnd;
      report += failure.message();
      break;
  }
  report += kLineEnd;
  return report;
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
  inputIsTerminal_ = terminal_.inputIsTerminal();
  system_.ignoreInterrupts();
  interruptsIgnored_ = true;
}

int Lifecycle::endNormally() {
  endSteps();
  return 0;
}

int Lifecycle::endAfterFailure(const Failure& failure) {
  console_.writeSystemText(failureReport(failure, sites_.last()));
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
  return inputIsTerminal_ && console_.started() && console_.mode() == OutputMode::Console;
}

void Lifecycle::keyWait() {
  console_.writeSystemText(std::string(kLineEnd) + std::string(kHitAnyKey));
  idleLoop();
  terminal_.discardTypedInput();
  (void)terminal_.readKey();
  console_.writeSystemText(kLineEnd);
}

void Lifecycle::closeFiles() {
  if (closeAllFiles_) closeAllFiles_();
}

void Lifecycle::endSteps() {
  closeFiles();
  console_.giveBack();
  if (interruptsIgnored_) {
    system_.restoreInterrupts();
    interruptsIgnored_ = false;
  }
}

}  // namespace zkl
