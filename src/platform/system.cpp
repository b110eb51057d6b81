#include "platform/system.h"

#include <signal.h>
#include <stdlib.h>

namespace zkl::platform {

struct PosixSystem::Saved {
  struct sigaction action;
};

PosixSystem::PosixSystem() = default;
PosixSystem::~PosixSystem() = default;

std::optional<std::string> PosixSystem::environmentVariable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void PosixSystem::ignoreInterrupts() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  auto saved = std::make_unique<Saved>();
  if (::sigaction(SIGINT, &ignore, &saved->action) == 0) saved_ = std::move(saved);
}

void PosixSystem::restoreInterrupts() {
  if (!saved_) return;
  ::sigaction(SIGINT, &saved_->action, nullptr);
  saved_.reset();
}

InterruptDisposition PosixSystem::interruptDisposition() {
  struct sigaction present {};
  ::sigaction(SIGINT, nullptr, &present);
  if ((present.sa_flags & SA_SIGINFO) == 0) {
    if (present.sa_handler == SIG_DFL) return InterruptDisposition::Default;
    if (present.sa_handler == SIG_IGN) return InterruptDisposition::Ignored;
  }
  return InterruptDisposition::Handled;
}

}  // namespace zkl::platform
