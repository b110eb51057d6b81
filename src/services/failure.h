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

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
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

// ---------------------------------------------------------------------------------------------
// Failure details: what a failure knows beyond its number, for the line on standard error that
// explains it to a person (sortjob/explain.h). The report on standard output never shows them.

// Why the operation that raised a failure failed, where its number alone does not say.
enum class FailureCause : std::uint8_t {
  Unexplained,  // nothing beyond the number
  // A call of the operating system failed: `action` on `path` with errno value `error` (0 for a
  // write that stopped short without naming an error); `size` is the length a write had reached.
  SystemError,
  // A transfer (`action`: Read, Write or Truncate) on `path` that the narrower access its open fell
  // back to refuses (a write or a cut of a file open for reading only, a read of one open for
  // writing only): `error` is what refused reading and writing at the open.
  AccessRefused,
  EmptyName,         // 52: the name `name` is empty
  ForbiddenByte,     // 64: `name` holds the byte `size`, which no name may hold
  SecondDot,         // 64: a component of `name`, `path`, holds more than one dot
  Wildcard,          // 64: `name` holds * or ?
  NameTooLong,       // 64: the full name `path` of `name` has `size` characters; `offset` of
                     //     them are those of the working directory `otherPath` (0 and none
                     //     for an absolute name)
  OtherDrive,        // 76: `name` names a drive other than C:
  DirectoryMissing,  // 76: `path`, on the way to `name`, is missing (`kind` 0) or no
                     //     directory (`kind` 1)
  FileMissing,       // 53: `path` does not exist; `throughLink` when it is a symbolic link
                     //     that leads nowhere
  NotRegularFile,    // 75: `path` is a directory (`kind` 1) or another file that is no
                     //     regular file (`kind` 2); `throughLink` when reached through one
  LinkRefused,       // 75: `path` is a symbolic link, and the file is never opened through one
  SameFile,          // 55, 75: `path`, just opened, is the file `otherPath`; it has `size`
                     //     names (hard links)
  SeveralNames,      // 75: `path`, opened to be written, has `size` names (hard links)
  FileOpen,          // 55: `path`, to be deleted, is open
  NameTaken,         // 53: `path`, to be deleted, is another file now than the one meant
  // 57: the file `path` changed while it was read: its length was `size` bytes and is `offset`
  // now (the same length when only its times tell the change).
  FileChanged,
  RecordLengthOutOfRange,  // 5: the record length `size`
  FieldNegative,           // 5: a field of `size` bytes (negative) from byte `offset`
  FieldBeyondRecord,       // 50: a field of `size` bytes from byte `offset`, with `room` left
  NoRoomForBlock,          // 7: a table or file block of `size` bytes, with `room` free
};

// What the record files were doing with a file when a call of the operating system failed.
enum class FileAction : std::uint8_t {
  None,
  FindWorkingDirectory,
  ListDirectory,
  LookAt,  // the status of an entry, or of what a link leads to
  Open,
  Create,
  Read,
  Write,
  FindLength,
  Truncate,
  Close,
  Delete,
};

struct FailureDetail {
  FailureCause cause = FailureCause::Unexplained;
  FileAction action = FileAction::None;
  int error = 0;       // the errno value, 0 for none
  int fileNumber = 0;  // the file number the operation was given, 0 for none
  std::string name;    // a name as the program was given it
  std::string path;    // an absolute path on the platform (or the full name, for NameTooLong)
  std::string otherPath;
  std::int64_t size = 0;
  std::int64_t offset = 0;
  std::int64_t room = 0;
  std::uint8_t kind = 0;
  bool throughLink = false;
};

// A raised failure: its kind and number or message, and for some numbered failures a detail.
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

  // What the raise knew beyond the number; nothing when it gave none, or when there was no
  // memory to keep it.
  const FailureDetail* detail() const noexcept { return detail_.get(); }
  // Gives the failure the detail that `fill` writes into a fresh FailureDetail. When memory runs
  // out on the way (or `fill` throws), the failure keeps no detail: a failure is never turned
  // into another by what it carries.
  template <typename Fill>
  void describe(Fill&& fill) noexcept {
    try {
      auto detail = std::make_shared<FailureDetail>();
      fill(*detail);
      detail_ = std::move(detail);
    } catch (...) {
      detail_.reset();
    }
  }

  const char* what() const noexcept override { return message_.data(); }

 private:
  Failure(FailureKind kind, std::string_view message, std::string_view code) noexcept;

  FailureKind kind_;
  int number_ = 0;
  std::string_view message_;  // always points at a static message
  std::string_view code_;
  std::shared_ptr<const FailureDetail> detail_;
};

// Raises numbered failure `number`. Never returns.
[[noreturn]] void raise(FailureNumber number);
// Raises numbered failure `number` with the detail `fill` writes (see Failure::describe). Never
// returns.
template <typename Fill>
[[noreturn]] void raise(FailureNumber number, Fill&& fill) {
  Failure failure(number);
  failure.describe(fill);
  throw failure;
}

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

// The failure location of `site` as the report shows it: "SSSS:OOOO", upper-case hexadecimal,
// module then line. Made in place: it takes no memory.
struct LocationText {
  std::array<char, 9> bytes;
  std::string_view view() const noexcept { return {bytes.data(), bytes.size()}; }
};
LocationText locationTextOf(CallSite site) noexcept;
// The same as a string.
std::string formatLocation(CallSite site);

}  // namespace zkl
