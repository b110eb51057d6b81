/*
 * Turns failure numbers and kinds into the message, code, exit status and location text that a
 * report needs. The numbered constructor takes its message from the table through failureMessage,
 * while the named factories go through the private constructor with a text of their own. Messages
 * are kept as views and not copied, so what a Failure carries must outlive it. The location
 * functions work on a CallSite alone and do not depend on a Failure.
 */
#include "services/frame/failure.h"

#include <array>
#include <utility>

namespace zkl {
namespace {

struct FailureRow {
  FailureNumber number;
  std::string_view message;
};

// The failure table: the message of every failure number (see FailureNumber).
constexpr std::array kFailureTable{
    FailureRow{FailureNumber::IllegalFunctionCall, "Illegal function call"},
    FailureRow{FailureNumber::Overflow, "Overflow"},
    FailureRow{FailureNumber::OutOfMemory, "Out of memory"},
    FailureRow{FailureNumber::TypeMismatch, "Type mismatch"},
    FailureRow{FailureNumber::OutOfStringSpace, "Out of string space"},
    FailureRow{FailureNumber::StringFormulaTooComplex, "String formula too complex"},
    FailureRow{FailureNumber::DeviceTimeout, "Device timeout"},
    FailureRow{FailureNumber::DeviceFault, "Device fault"},
    FailureRow{FailureNumber::OutOfPaper, "Out of paper"},
    FailureRow{FailureNumber::FieldOverflow, "FIELD overflow"},
    FailureRow{FailureNumber::BadFileNameOrNumber, "Bad file name or number"},
    FailureRow{FailureNumber::FileNotFound, "File not found"},
    FailureRow{FailureNumber::BadFileMode, "Bad file mode"},
    FailureRow{FailureNumber::FileAlreadyOpen, "File already open"},
    FailureRow{FailureNumber::DeviceIOError, "Device I/O error"},
    FailureRow{FailureNumber::DiskFull, "Disk full"},
    FailureRow{FailureNumber::InputPastEndOfFile, "Input past end of file"},
    FailureRow{FailureNumber::BadRecordNumber, "Bad record number"},
    FailureRow{FailureNumber::BadFileName, "Bad file name"},
    FailureRow{FailureNumber::TooManyFiles, "Too many files"},
    FailureRow{FailureNumber::DeviceUnavailable, "Device unavailable"},
    FailureRow{FailureNumber::PermissionDenied, "Permission denied"},
    FailureRow{FailureNumber::DiskNotReady, "Disk not ready"},
    FailureRow{FailureNumber::DiskMediaError, "Disk-media error"},
    FailureRow{FailureNumber::PathFileAccessError, "Path/File access error"},
    FailureRow{FailureNumber::PathNotFound, "Path not found"},
};

constexpr std::string_view kUnprintable = "Unprintable error";

}  // namespace

// Searches the table from the top and compares as int, so a number outside the enumeration is a
// valid argument: 53 gives "File not found", while 0, 11 or -1 match no row and give the fallback
// text. The returned view points at a string literal and stays valid for the whole run.
std::string_view failureMessage(int number) {
  for (const FailureRow& row : kFailureTable) {
    if (static_cast<int>(row.number) == number) return row.message;
  }
  return kUnprintable;
}

Failure::Failure(FailureNumber number) noexcept
    : kind_(FailureKind::Numbered),
      number_(static_cast<int>(number)),
      message_(failureMessage(static_cast<int>(number))) {}

// Leaves number_ at 0, which marks the numberless classes. The message must be static and end in a
// zero byte, because what() hands out message_.data() as a C string.
Failure::Failure(FailureKind kind, std::string_view message, std::string_view code) noexcept
    : kind_(kind), message_(message), code_(code) {}

Failure Failure::internal(std::string_view message) {
  return Failure(FailureKind::Internal, message, {});
}

Failure Failure::defect() noexcept {
  return Failure(FailureKind::Internal, kUnprintable, {});
}

Failure Failure::environment(std::string_view message) {
  return Failure(FailureKind::Environment, message, {});
}

Failure Failure::lowLevel(LowLevelFailure which) {
  switch (which) {
    case LowLevelFailure::StackOverflow:
      return Failure(FailureKind::LowLevel, "- stack overflow", "R6000");
    case LowLevelFailure::FloatingPointNotLoaded:
      return Failure(FailureKind::LowLevel, "- floating point not loaded", "R6002");
    case LowLevelFailure::IntegerDivideByZero:
      return Failure(FailureKind::LowLevel, "- integer divide by 0", "R6003");
  }
  // Reached only by a value that is none of the three enumerators.
  return Failure(FailureKind::LowLevel, "- stack overflow", "R6000");
}

int Failure::exitStatus() const noexcept {
  switch (kind_) {
    case FailureKind::Numbered:
      return number_;
    case FailureKind::Internal:
    case FailureKind::Environment:
      return 1;
    case FailureKind::LowLevel:
      return 255;
  }
  return 1;
}

void raise(FailureNumber number) {
  throw Failure(number);
}

LocationText locationTextOf(CallSite site) noexcept {
  constexpr char kHex[] = "0123456789ABCDEF";
  LocationText text{};
  for (std::size_t i = 0; i < 4; ++i) {
    text.bytes[i] = kHex[(site.module >> (12 - 4 * i)) & 0xF];
    text.bytes[5 + i] = kHex[(site.line >> (12 - 4 * i)) & 0xF];
  }
  // The loop fills bytes 0 to 3 and 5 to 8, leaving index 4 for the separator.
  text.bytes[4] = ':';
  return text;
}

// The string copies the characters before the temporary LocationText, which the view points into,
// is destroyed.
std::string formatLocation(CallSite site) {
  return std::string(locationTextOf(site).view());
}

}  // namespace zkl
