// The process's surroundings: its environment variables, its standard descriptors, the lock that
// keeps one run at a time in a directory, and the disposition of the signals the program does not
// leave to the terminal (the interrupt signal, Ctrl-C; broken pipes; the file size limit).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zkl::platform {

// What the interrupt signal does to the process.
enum class InterruptDisposition : std::uint8_t { Default, Ignored, Handled };

// The lock on the current directory: held by this System; held by another process (another run),
// so not held here; or not to be had at all (the directory cannot be opened or locked for another
// reason), so a run goes on without it.
enum class DirectoryLock : std::uint8_t { Held, Busy, Unavailable };

class System {
 public:
  virtual ~System() = default;

  // The value of environment variable `name`; nothing when the environment has no such variable.
  virtual std::optional<std::string> environmentVariable(const std::string& name) = 0;

  // Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed (0 for reading, 1 and 2
  // for writing), so that no file opened later takes one of them; descriptors that are open stay
  // as they are. Returns 0, or the errno value of an open of /dev/null that failed (that
  // descriptor and those after it that were closed stay closed).
  virtual int ensureStandardDescriptors() = 0;

  // The exclusive advisory lock (flock) on the current directory, held through a descriptor of
  // the directory opened for reading. Another process, or another System in this one, that holds
  // it makes it Busy. tryLockCurrentDirectory() does not wait: Held (also when this System holds it
  // already), Busy or Unavailable. waitForCurrentDirectoryLock() waits as long as it takes, and
  // through signals that do not end the process: Held or Unavailable. unlockCurrentDirectory()
  // releases it (nothing when it is not held); so does the end of the process.
  virtual DirectoryLock tryLockCurrentDirectory() = 0;
  virtual DirectoryLock waitForCurrentDirectoryLock() = 0;
  virtual void unlockCurrentDirectory() = 0;

  // Makes SIGPIPE and SIGXFSZ ignored for the rest of the process: a write to a pipe without a
  // reader then fails with EPIPE, one past the file size limit with EFBIG, instead of ending it.
  virtual void ignoreBrokenPipeAndFileSizeSignals() = 0;

  // Notes the interrupt signal's present disposition and makes the signal ignored.
  virtual void ignoreInterrupts() = 0;
  // Puts back the disposition noted by the last ignoreInterrupts(); nothing when there was none.
  virtual void restoreInterrupts() = 0;
  virtual InterruptDisposition interruptDisposition() = 0;
};

// The real process, through POSIX calls.
class PosixSystem final : public System {
 public:
  PosixSystem();
  // Releases the directory lock when it holds it.
  ~PosixSystem() override;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  std::optional<std::string> environmentVariable(const std::string& name) override;
  int ensureStandardDescriptors() override;
  DirectoryLock tryLockCurrentDirectory() override;
  DirectoryLock waitForCurrentDirectoryLock() override;
  void unlockCurrentDirectory() override;
  void ignoreBrokenPipeAndFileSizeSignals() override;
  void ignoreInterrupts() override;
  void restoreInterrupts() override;
  InterruptDisposition interruptDisposition() override;

 private:
  // Takes the directory lock by flock `operation` (LOCK_EX, with or without LOCK_NB): Held, Busy
  // (only without waiting) or Unavailable, as tryLockCurrentDirectory says.
  DirectoryLock lockCurrentDirectory(int operation);
  void releaseDirectory();

  struct Saved;                   // the disposition found, kept as the operating system gives it
  std::unique_ptr<Saved> saved_;  // set between ignoreInterrupts() and restoreInterrupts()
  int directory_ = -1;            // the current directory, open while the lock is held or sought
  bool locked_ = false;
};

}  // namespace zkl::platform
