// Failures: the vocabulary every module uses to end a run.
//
// A step that fails raises a Failure once, where it happens, by throwing it; nothing catches a
// Failure but the start-and-end code (lifecycle), which reports it and ends the program. No
// function returns an error code for a failure.
//
// A Failure is either numbered (a failure number 1..255 with the fixed message of the failure
// table) or one of the numberless classes: internal failures (reported like numbered ones),
// environment failures (message alone, no location, no key wait) and low-level failures (a
// run-time error code and its text, exit status 255).
//
// The failure location is the place in the sort job's own code that called the operation that
// failed: the module's number and the source line of the call. Every service operation that can
// fail takes a trailing `CallSite site = {}` parameter and notes it in the program's CallSites
// before it does anything. The sort job passes the site of each of its calls; a service calling
// another passes its own caller's site or none, so the sort job's own call stays the recorded
// one however deep the failure happens.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zkl {

// The failure numbers of the failure table. Every number here is raised somewhere except 24, 25,
// 27, 71 and 72, which no file operation on Linux can give: they stay in the table so that a
// report of any number reads as the table says.
enum class FailureNumber : std::uint8_t {
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  StringFormulaTooComplex = 16,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  FieldOverflow = 50,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIOError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// The message of failure number `number` (any value); "Unprintable error" for a number that has
// no row in the failure table.
std::string_view failureMessage(int number);

// The messages of the numberless failures. Nothing in this system raises them: the text store
// cannot become corrupt, and on Linux the start always finds the version and the memory it needs.
// They stay so that their report forms exist (see failureReport).
namespace messages {
inline constexpr std::string_view kStringSpaceCorrupt = "String space corrupt";
inline constexpr std::string_view kRequiresDos = "Requires DOS 2.10 or later";
inline constexpr std::string_view kOutOfMemory = "Out of memory";
inline constexpr std::string_view kMemoryArenaError = "DOS memory-arena error";
inline constexpr std::string_view kFarHeapCorrupt = "Far heap corrupt";
}  // namespace messages

// The low-level failures of the start, with their run-time error codes. None arises on Linux (the
// floating-point support always starts); their report form exists.
enum class LowLevelFailure : std::uint8_t {
  StackOverflow,           // R6000 - stack overflow
  FloatingPointNotLoaded,  // R6002 - floating point not loaded
  IntegerDivideByZero,     // R6003 - integer divide by 0
};

enum class FailureKind : std::uint8_t { Numbered, Internal, Environment, LowLevel };

// A raised failure. Carries nothing but its kind and number or message: no file name, no value,
// no operating-system code.
class Failure final : public std::exception {
 public:
  explicit Failure(FailureNumber number) noexcept;
  static Failure internal(std::string_view message);
  // A fault of the program itself (a defect: an exception that no step raises as a failure, or a
  // state that no step can reach): an internal failure with the message of a failure number that
  // has no row in the failure table, "Unprintable error"; reported with its location, exit
  // status 1.
  static Failure defect() noexcept;
  static Failure environment(std::string_view message);
  static Failure lowLevel(LowLevelFailure which);

  FailureKind kind() const noexcept { return kind_; }
  // The failure number; 0 for the numberless classes.
  int number() const noexcept { return number_; }
  // The message as the report shows it. For a low-level failure: its text, such as
  // "- floating point not loaded".
  std::string_view message() const noexcept { return message_; }
  // For a low-level failure its code, such as "R6002"; empty otherwise.
  std::string_view code() const noexcept { return code_; }
  // The exit status after this failure's report: the failure number for numbered failures, 1 for
  // internal and environment failures, 255 for low-level failures.
  int exitStatus() const noexcept;

  const char* what() const noexcept override { return message_.data(); }

 private:
  Failure(FailureKind kind, std::string_view message, std::string_view code) noexcept;

  FailureKind kind_;
  int number_ = 0;
  std::string_view message_;  // always points at a static message
  std::string_view code_;
};

// Raises numbered failure `number`. Never returns.
[[noreturn]] void raise(FailureNumber number);

// ---------------------------------------------------------------------------------------------
// Failure locations.

// Where the sort job called an operation: its module's number (1 and up, each module of the sort
// job states its own) and the source line of the call. The reported location is that source line,
// so moving a call to another line changes it. Module 0 is no call of the sort job (a service's
// own call, a test's): it is not recorded.
struct CallSite {
  constexpr CallSite() noexcept = default;
  constexpr CallSite(std::uint16_t moduleNumber, std::uint16_t lineNumber) noexcept
      : module(moduleNumber), line(lineNumber) {}

  std::uint16_t module = 0;
  std::uint16_t line = 0;
};

// The latest call the sort job made into a service that can fail. One per program run; every
// service that can fail holds a reference to it.
class CallSites {
 public:
  // Records `site` when it is a call of the sort job; ignores module 0.
  void note(CallSite site) noexcept {
    if (site.module != 0) last_ = site;
  }
  CallSite last() const noexcept { return last_; }

 private:
  CallSite last_;
};

// The failure location of `site`: "SSSS:OOOO", upper-case hexadecimal, module then line.
std::string formatLocation(CallSite site);

}  // namespace zkl
