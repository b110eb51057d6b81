#include "platform/system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zkl::platform {
namespace {

// The current directory opened for reading, to hold its lock; -1 when it cannot be opened.
int openCurrentDirectory() {
  int fd;
  do {
    fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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

PosixSystem::~PosixSystem() {
  releaseDirectory();
}

std::optional<std::string> PosixSystem::environmentVariable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int PosixSystem::ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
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

DirectoryLock PosixSystem::tryLockCurrentDirectory() {
  return lockCurrentDirectory(LOCK_EX | LOCK_NB);
}

DirectoryLock PosixSystem::waitForCurrentDirectoryLock() {
  return lockCurrentDirectory(LOCK_EX);
}

DirectoryLock PosixSystem::lockCurrentDirectory(int operation) {
  if (locked_) return DirectoryLock::Held;
  if (directory_ < 0) directory_ = openCurrentDirectory();
  if (directory_ < 0) return DirectoryLock::Unavailable;
  int done;
  do {
    done = ::flock(directory_, operation);
  } while (done != 0 && errno == EINTR);
  if (done == 0) {
    locked_ = true;
    return DirectoryLock::Held;
  }
  // The descriptor stays open for the wait when another holds the lock.
  if ((operation & LOCK_NB) != 0 && errno == EWOULDBLOCK) return DirectoryLock::Busy;
  releaseDirectory();
  return DirectoryLock::Unavailable;
}

void PosixSystem::unlockCurrentDirectory() {
  releaseDirectory();
}

void PosixSystem::releaseDirectory() {
  // Closing the only descriptor of the open directory releases the lock.
  if (directory_ >= 0) ::close(directory_);
  directory_ = -1;
  locked_ = false;
}

void PosixSystem::ignoreBrokenPipeAndFileSizeSignals() {
  const struct sigaction ignore = ignoring();
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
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
