#include "platform/system.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace zkl::platform {
namespace {

// The disposition that ignores a signal.
struct sigaction ignoring() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ignore;
}

}  // namespace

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

int PosixSystem::ensureStandardDescriptors() {
  // One look at all three: a descriptor that is not open answers POLLNVAL.
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  int looked = 0;
  do {
    looked = ::poll(standard, 3, 0);
  } while (looked < 0 && errno == EINTR);
  for (int fd = 0; fd <= 2; ++fd) {
    const bool closed = looked >= 0 ? (standard[fd].revents & POLLNVAL) != 0
                                    : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
    // The lowest free descriptor is `fd`, since those below it are open.
    int opened;
    do {
      opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno;
    if (opened != fd) {
      // Only when another thread took `fd` meanwhile; put /dev/null there all the same.
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return 0;
}

void PosixSystem::ignoreBrokenPipeAndFileSizeSignals() {
  const struct sigaction ignore = ignoring();
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void PosixSystem::keepFreedMemory() {
  // Far beyond what a run takes (a few megabytes): nothing is trimmed, no block is mapped apart.
  constexpr int kNeverTrimmed = 256 * 1024 * 1024;
  constexpr int kLargestHeapBlock = 32 * 1024 * 1024;  // the most the allocator allows
  ::mallopt(M_TRIM_THRESHOLD, kNeverTrimmed);
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  ::mallopt(M_TOP_PAD, 1024 * 1024);  // the heap grows a megabyte at a time
}

void PosixSystem::ignoreInterrupts() {
  const struct sigaction ignore = ignoring();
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
