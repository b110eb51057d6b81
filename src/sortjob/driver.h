// The sort driver: the program's whole control flow, from its start to its end.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace zkl {

// The status text shown at row 23, column 1 while the job runs: three small centred dots of the
// PC character set and 45 blanks.
inline constexpr std::string_view kStatusText =
    "\xF9\xF9\xF9                                             ";
// The closing text shown at row 23, column 27 when the job is done.
inline constexpr std::string_view kClosingText = "Returning to program for search...";

// Runs the program once on `platform`: the start, the sort job's steps, then the normal end, or
// the failure report and the end after any failure. Returns the exit status (see lifecycle.h).
int runProgram(platform::Platform& platform);

}  // namespace zkl
