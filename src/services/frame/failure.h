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
// What a numbered failure knows beyond its number, for a person, it may carry as its detail: its
// cause, one small struct per cause with the fields that cause needs, and the file it is about,
// by the tag the caller gave that file. Making the detail never changes the failure.
//
// The failure location is the place in the calling code that called the operation that failed:
// the calling module's number and the source line of the call. Every service operation that can
// fail takes a trailing `CallSite site = {}` parameter and notes it in the program's CallSites
// before it does anything. The caller passes the site of each of its calls; a service calling
// another passes its own caller's site or none, so the caller's own call stays the recorded one
// however deep the failure happens.
//
// Sections, in this order:
//   Failure numbers and messages: FailureNumber, the numberless messages, the low-level failures.
//   Failure details: FileTag, FileAction, one struct per cause (namespace cause), FailureDetail.
//   The raised failure: Failure, and raise.
//   Failure locations: CallSite, CallSites, the location's text.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <variant>

namespace zkl {

// ---------------------------------------------------------------------------------------------
// Failure numbers and messages.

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
// Failure details: what a failure knows beyond its number, for a person. The report on standard
// output never shows them.

// What the caller of the record files calls a file: a value it gives when it opens or deletes the
// file, which the record files keep with the open file and copy into the detail of every failure
// about it. The services give the values no meaning; None is no tag.
enum class FileTag : std::uint8_t { None = 0 };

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

// Why the operation that raised a failure failed, where its number alone does not say: one small
// struct per cause, each with the fields that cause needs. Paths are absolute paths on the
// platform; names are as the program was given them.
namespace cause {

// A call of the operating system failed: `action` on `path` with errno value `error` (0 for a
// write that stopped short without naming an error). `reached`: the length of the file's bytes a
// write had reached (0 for the other actions).
struct SystemError {
  FileAction action = FileAction::None;
  int error = 0;
  std::string path;
  std::int64_t reached = 0;
};

// A transfer (`action`: Read, Write or Truncate) on `path` that the narrower access its open fell
// back to refuses (a write or a cut of a file open for reading only, a read of one open for
// writing only): `error` is the errno value that refused reading and writing at the open.
struct AccessRefused {
  FileAction action = FileAction::None;
  int error = 0;
  std::string path;
};

// 52 "Bad file name or number": the name is empty.
struct EmptyName {};

// 64 "Bad file name": `name` holds `byte`, which no name may hold (services/records/filenames.h).
struct ForbiddenByte {
  std::string name;
  unsigned char byte = 0;
};

// 64 "Bad file name": the component `component` of `name` holds more than one dot.
struct SecondDot {
  std::string name;
  std::string component;
};

// 64 "Bad file name": `name` holds * or ?, where one file is meant.
struct Wildcard {
  std::string name;
};

// 64 "Bad file name": the full name of `name` has `length` characters, more than a full name may
// have; `directoryLength` of them are those of the working directory `workingDirectory` (0 and
// none for an absolute name).
struct NameTooLong {
  std::string name;
  std::string workingDirectory;
  std::int64_t length = 0;
  std::int64_t directoryLength = 0;
};

// 76 "Path not found": `name` names a drive other than C:.
struct OtherDrive {
  std::string name;
};

// 76 "Path not found": `path`, on the way to `name`, is missing, or (`notADirectory`) is no
// directory.
struct DirectoryMissing {
  std::string name;
  std::string path;
  bool notADirectory = false;
};

// 53 "File not found": `path` does not exist when it is to be opened or (`action` Delete)
// deleted; `throughLink` when it is a symbolic link that leads nowhere.
struct FileMissing {
  std::string path;
  FileAction action = FileAction::Open;
  bool throughLink = false;
};

// 75 "Path/File access error": `path` is a directory (`directory`) or another file that is no
// regular file (a FIFO, a device or a socket); `throughLink` when reached through a symbolic link.
struct NotRegularFile {
  std::string path;
  bool directory = false;
  bool throughLink = false;
};

// 75 "Path/File access error": `path` is a symbolic link, and the file is never opened through
// one.
struct LinkRefused {
  std::string path;
};

// 55 "File already open", 75 "Path/File access error": `path`, just opened, is the file
// `otherPath`, which its opener tagged `other`; it has `names` names (hard links).
struct SameFile {
  std::string path;
  std::string otherPath;
  FileTag other = FileTag::None;
  std::int64_t names = 0;
};

// 75 "Path/File access error": `path`, opened to be written, has `names` names (hard links).
struct SeveralNames {
  std::string path;
  std::int64_t names = 0;
};

// 55 "File already open": `path`, to be deleted, is open.
struct FileOpen {
  std::string path;
};

// 53 "File not found": `path`, to be deleted, is another file now than the one meant.
struct NameTaken {
  std::string path;
};

// 57 "Device I/O error": the file `path` changed while it was read: its length was
// `countedLength` bytes and is `length` now (the same length when only its times tell the
// change).
struct FileChanged {
  std::string path;
  std::int64_t countedLength = 0;
  std::int64_t length = 0;
};

// 5 "Illegal function call": the record length `recordLength` is out of range.
struct RecordLengthOutOfRange {
  std::int64_t recordLength = 0;
};

// 5 "Illegal function call": a field of `width` bytes (negative) from byte `offset` of a record.
struct FieldNegative {
  std::int64_t width = 0;
  std::int64_t offset = 0;
};

// 50 "FIELD overflow": a field of `width` bytes from byte `offset` of a record, with `roomLeft`
// bytes of the record left.
struct FieldBeyondRecord {
  std::int64_t width = 0;
  std::int64_t offset = 0;
  std::int64_t roomLeft = 0;
};

// 7 "Out of memory": a table or file block of `room` bytes, with `freeRoom` bytes of the text
// store free.
struct NoRoomForBlock {
  std::int64_t room = 0;
  std::int64_t freeRoom = 0;
};

}  // namespace cause

using FailureCause =
    std::variant<cause::SystemError, cause::AccessRefused, cause::EmptyName, cause::ForbiddenByte,
                 cause::SecondDot, cause::Wildcard, cause::NameTooLong, cause::OtherDrive,
                 cause::DirectoryMissing, cause::FileMissing, cause::NotRegularFile,
                 cause::LinkRefused, cause::SameFile, cause::SeveralNames, cause::FileOpen,
                 cause::NameTaken, cause::FileChanged, cause::RecordLengthOutOfRange,
                 cause::FieldNegative, cause::FieldBeyondRecord, cause::NoRoomForBlock>;

// The detail of a failure: why it came (its cause), and the file it is about, by the tag its
// caller gave that file (None when it is about no file, or the caller gave none).
struct FailureDetail {
  FileTag file = FileTag::None;
  FailureCause cause;
};

// ---------------------------------------------------------------------------------------------
// The raised failure.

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
  // Gives the failure the detail that `make()` returns (a FailureDetail). When memory runs out on
  // the way (or `make` throws), the failure keeps no detail: a failure is never turned into
  // another by what it carries.
  template <typename Make>
  void describe(Make&& make) noexcept {
    try {
      detail_ = std::make_shared<const FailureDetail>(make());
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
// Raises numbered failure `number` with the detail `make()` returns (see Failure::describe), so
// that the detail is made only where memory running out cannot change the failure. Never returns.
template <typename Make>
[[noreturn]] void raise(FailureNumber number, Make&& make) {
  Failure failure(number);
  failure.describe(make);
  throw failure;
}

// ---------------------------------------------------------------------------------------------
// Failure locations.

// Where the caller of the services called an operation: its module's number (1 and up, each
// calling module states its own) and the source line of the call. The reported location is that
// source line, so moving a call to another line changes it. Module 0 is no caller's call (a
// service's own call, a test's): it is not recorded.
struct CallSite {
  constexpr CallSite() noexcept = default;
  constexpr CallSite(std::uint16_t moduleNumber, std::uint16_t lineNumber) noexcept
      : module(moduleNumber), line(lineNumber) {}

  std::uint16_t module = 0;
  std::uint16_t line = 0;
};

// The latest call the caller made into a service that can fail. One per program run; every
// service that can fail holds a reference to it.
class CallSites {
 public:
  // Records `site` when it is a caller's call; ignores module 0.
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
