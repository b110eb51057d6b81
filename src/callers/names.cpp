/*
 * Tells a caller why a data file name or a run's directory cannot be used. Both public functions
 * have fullNameOf build the full name, through refusalOfFullName, which separates a bad name,
 * returned as a refusal with its reason, from a failure to find the directory, raised as
 * CallerError. nameRefusal then also refuses what fullNameOf merely flags, and directoryRefusal
 * tries the directory with a fixed file name.
 */
#include "callers/names.h"

#include <cstdio>
#include <string>
#include <variant>

#include "callers/callererror.h"
#include "services/frame/failure.h"
#include "services/records/filenames.h"

namespace zkl::callers {
namespace {

// The byte as a person reads it: the character, or its number for a control byte.
std::string shownByte(unsigned char byte) {
  // Bytes 32 to 126 are shown in quotes; the rest, 127 and above included, are shown by number, so
  // a tab reads as byte 9.
  if (byte >= 32 && byte < 127) return "\"" + std::string(1, static_cast<char>(byte)) + "\"";
  return "byte " + std::to_string(byte);
}

// Why fullNameOf found `name` bad, from the cause the failure carries.
std::string reasonOf(const Failure& failure, std::string_view name) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  const std::string bad = "the name " + quoted + " is a bad file name";
  const FailureDetail* detail = failure.detail();
  // A failure without detail, or with a cause not handled below, still gets the general reason.
  if (detail == nullptr) return bad;
  if (const auto* forbidden = std::get_if<cause::ForbiddenByte>(&detail->cause)) {
    std::string bytes;  // the forbidden bytes, one after another with a blank between
    for (const char byte : kForbiddenNameBytes) {
      if (!bytes.empty()) bytes += ' ';
      bytes += byte;
    }
    return "the name " + quoted + " holds " + shownByte(forbidden->byte) +
           ", which no name may hold (bytes below 32 and " + bytes + ")";
  }
  if (const auto* dots = std::get_if<cause::SecondDot>(&detail->cause)) {
    return "the component \"" + dots->component + "\" of the name " + quoted +
           " holds more than one dot";
  }
  if (const auto* tooLong = std::get_if<cause::NameTooLong>(&detail->cause)) {
    return "the full name of " + quoted + " has " + std::to_string(tooLong->length) +
           " characters, more than " + std::to_string(kMaxFullNameLength);
  }
  return bad;
}

// The full name of `name`; a failure of the look at the directory raised as CallerError.
std::optional<NameRefusal> refusalOfFullName(platform::FileSystem& fs, std::string_view name,
                                             FullName& full) {
  try {
    full = fullNameOf(fs, name, FileOperation::LookUp, FileTag::None);
    return std::nullopt;
  } catch (const Failure& failure) {
    // A bad file name alone is the fault of the name; other failures concern the directory lookup
    // and must not be reported as a refusal of the name.
    if (failure.number() == static_cast<int>(FailureNumber::BadFileName)) {
      return NameRefusal{failure.number(), reasonOf(failure, name)};
    }
    raiseSystemError("cannot find the path of the job's directory", failure);
  }
}

}  // namespace

std::optional<NameRefusal> nameRefusal(platform::FileSystem& fs, std::string_view name) {
  // The empty name is refused before the lookup and has a failure number of its own.
  if (name.empty()) {
    return NameRefusal{static_cast<int>(FailureNumber::BadFileNameOrNumber), "the name is empty"};
  }
  FullName full;
  if (auto refusal = refusalOfFullName(fs, name, full)) return refusal;
  const std::string quoted = "\"" + std::string(name) + "\"";
  // fullNameOf reports wildcards and other drives in `full` without failing, so they are tested
  // here. A name with both is refused for the wildcard.
  if (full.wildcard) {
    return NameRefusal{static_cast<int>(FailureNumber::BadFileName),
                       "the name " + quoted + " holds a wildcard, * or ?"};
  }
  if (full.otherDrive) {
    return NameRefusal{static_cast<int>(FailureNumber::PathNotFound),
                       "the name " + quoted + " names a drive other than C:"};
  }
  return std::nullopt;
}

std::optional<NameRefusal> directoryRefusal(platform::FileSystem& fs) {
  FullName full;
  if (auto refusal = refusalOfFullName(fs, "SRTDLIST.ZKL", full)) {
    std::string path;
    fs.currentDirectory(path);
    // The refusal keeps its failure number, but its reason is replaced, since the caller never
    // gave the name SRTDLIST.ZKL. "C:" takes 2 characters and "\SRTDLIST.ZKL" 13, which leaves 129
    // - 15 = 114 for the path.
    refusal->reason = "the path of the job's directory " + path + " is too long: with \"C:\" " +
                      "before it and \"\\SRTDLIST.ZKL\" after it, its run's files would have " +
                      "full names of more than " + std::to_string(kMaxFullNameLength) +
                      " characters (keep it to 114)";
    return refusal;
  }
  return std::nullopt;
}

}  // namespace zkl::callers
