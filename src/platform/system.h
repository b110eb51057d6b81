// The system: System reads the process's environment, makes sure its standard descriptors are
// open, sets the dispositions of three signals and tells the allocator to keep its memory; no call
// raises, and only the descriptors' can fail (an errno value).
//
// The three signals are those whose dispositions are not the terminal's (terminal.h arms the
// others): the interrupt signal (Ctrl-C), broken pipes and the file size limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zkl::platform {

// What the interrupt signal does to the process.
enum class InterruptDisposition : std::uint8_t { Default, Ignored, Handled };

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

  // Makes SIGPIPE and SIGXFSZ ignored for the rest of the process: a write to a pipe without a
  // reader then fails with EPIPE, one past the file size limit with EFBIG, instead of ending it.
  virtual void ignoreBrokenPipeAndFileSizeSignals() = 0;

  // Tells the process's allocator to keep the memory freed for the rest of the process, and to
  // take large blocks from the same heap, instead of giving them back to the system, which must
  // then fault every page in again when they are taken anew. Nothing else changes.
  virtual void keepFreedMemory() {}

  // Notes the interrupt signal's present disposition and makes the signal ignored.
  virtual void ignoreInterrupts() = 0;
  // Puts back the disposition noted by the last ignoreInterrupts(); nothing when there was none.
  virtual void restoreInterrupts() = 0;
  // What the interrupt signal does now: its default, ignored, or a handler of any kind.
  virtual InterruptDisposition interruptDisposition() = 0;
};

// The real process, through POSIX calls.
class PosixSystem final : public System {
 public:
  PosixSystem();
  ~PosixSystem() override;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  std::optional<std::string> environmentVariable(const std::string& name) override;
  int ensureStandardDescriptors() override;
  void ignoreBrokenPipeAndFileSizeSignals() override;
  void keepFreedMemory() override;
  void ignoreInterrupts() override;
  void restoreInterrupts() override;
  InterruptDisposition interruptDisposition() override;

 private:
  struct Saved;                   // the disposition found, kept as the operating system gives it
  std::unique_ptr<Saved> saved_;  // set between ignoreInterrupts() and restoreInterrupts()
};

}  // namespace zkl::platform
