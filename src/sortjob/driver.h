// The sort driver: the program's whole control flow, from its start to its end.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace zkl {

// The status text shown at row 23, column 1 while the job runs: three bytes 0xF9, which code page
// 437 shows as small centred dots (see glyphOf), and 45 blanks.
inline constexpr std::string_view kStatusText =
    "\xF9\xF9\xF9                                             ";
// The closing text shown at row 23, column 27 when the job is done.
inline constexpr std::string_view kClosingText = "Returning to program for search...";

// Runs the program once on `platform`: the start, the status text, the sort (the job file read,
// the runs formed, the runs merged into the index file), the closing text, then the normal end; or,
// after any failure, the failure report and the end steps. Returns the exit status (see
// lifecycle.h).
int runProgram(platform::Platform& platform);

}  // namespace zkl
