// The words the lines on standard error are made of: numbers, bytes given by the user, the job's
// items and the job's files, each as every line shows it.
//
// The lines are for people (explain.h, warnings.h): each begins with kLead, or kWarningLead for
// a warning, and ends with a line feed. No byte of a name or a key can move the cursor or end a
// line: control bytes show as "?".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sortjob/files.h"
#include "sortjob/jobfile.h"

namespace zkl {

inline constexpr std::string_view kLead = "zklsort: ";
inline constexpr std::string_view kWarningLead = "zklsort: warning: ";

// `n` in digits, grouped by thousands with commas: "-1,234,567".
std::string grouped(std::int64_t n);

// `bytes` with each control byte (0 to 31, and 127) made "?".
std::string printable(std::string_view bytes);

// Bytes given by the user, printable and in double quotes, cut to their first 60 bytes and "..."
// when longer.
std::string quoted(std::string_view bytes);

// The mark of `item` in a line: "(item 4)".
std::string itemMark(JobItem item);

// An integer item with its value: "key length 30 (item 4)".
std::string item(JobItem which, std::int64_t value);

// The name of the file of `role`: "data file"; "file" for None.
std::string_view roleName(FileRole role);

// The file of `role` with its path: "the data file /srv/data/X.DAT", or "the data file" when the
// path is empty.
std::string theFile(FileRole role, std::string_view path);

}  // namespace zkl
