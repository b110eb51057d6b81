// The process's surroundings: its environment variables and the disposition of the interrupt
// signal (Ctrl-C).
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
  ~PosixSystem() override;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  std::optional<std::string> environmentVariable(const std::string& name) override;
  void ignoreInterrupts() override;
  void restoreInterrupts() override;
  InterruptDisposition interruptDisposition() override;

 private:
  struct Saved;                   // the disposition found, kept as the operating system gives it
  std::unique_ptr<Saved> saved_;  // set between ignoreInterrupts() and restoreInterrupts()
};

}  // namespace zkl::platform
