// The words of the lines on standard error (linewords.h).
#include "sortjob/linewords.h"

namespace zkl {
namespace {

// A name, a key or an item shown in a line keeps at most this many bytes.
constexpr std::size_t kShownBytes = 60;

}  // namespace

std::string grouped(std::int64_t n) {
  const bool negative = n < 0;
  // The negation is done unsigned, since negating the smallest std::int64_t as a signed number
  // would overflow.
  std::string digits =
      std::to_string(negative ? -static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n));
  // Works from the right, so a comma put in never shifts the places still to come: "1234567" gets
  // one at 4, then at 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, 1, ',');
  return negative ? "-" + digits : digits;
}

std::string printable(std::string_view bytes) {
  std::string shown(bytes);
  for (char& c : shown) {
    // Where char is signed, bytes from 128 up would otherwise compare as below 32 and turn into
    // "?".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

std::string quoted(std::string_view bytes) {
  // The limit counts bytes, not characters, so the cut can split a UTF-8 sequence; exactly 60
  // bytes show whole.
  if (bytes.size() > kShownBytes) return "\"" + printable(bytes.substr(0, kShownBytes)) + "...\"";
  return "\"" + printable(bytes) + "\"";
}

std::string itemMark(JobItem item) {
  return "(item " + std::to_string(jobItemNumber(item)) + ")";
}

std::string item(JobItem which, std::int64_t value) {
  return std::string(jobItemName(which)) + " " + std::to_string(value) + " " + itemMark(which);
}

std::string_view roleName(FileRole role) {
  switch (role) {
    case FileRole::None:
      return "file";
    case FileRole::JobFile:
      return "job file";
    case FileRole::DataFile:
      return "data file";
    case FileRole::WorkFile:
      return "work file";
    case FileRole::IndexFile:
      return "index file";
  }
  // Reached only by a value that is none of the enumerators above.
  return "file";
}

std::string theFile(FileRole role, std::string_view path) {
  std::string words = "the " + std::string(roleName(role));
  // Unlike in quoted, the path is shown at full length.
  if (!path.empty()) words += " " + printable(path);
  return words;
}

}  // namespace zkl
