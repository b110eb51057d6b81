// The sort driver: runProgram runs the program once, from its command line to its exit status,
// and lets no exception out; runWithoutMemory is the run of a program that has no memory at all.
//
// The texts it shows itself, on standard output and on standard error, are declared here.
#pragma once

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace zkl {

// The status text shown at row 23, column 1 while the job runs: three bytes 0xF9, which code page
// 437 shows as small centred dots (see glyphOf), and 45 blanks.
inline constexpr std::string_view kStatusText =
    "\xF9\xF9\xF9                                             ";
// The closing text shown at row 23, column 27 when the job is done.
inline constexpr std::string_view kClosingText = "Returning to program for search...";

// The line on standard error of a run that waits for another in the same directory, around the
// absolute path of the directory.
inline constexpr std::string_view kWaitingLineStart = "zklsort: waiting for another run in ";
inline constexpr std::string_view kWaitingLineEnd = " to end\n";
// The line on standard error, and the exit status, of a run that does not start because a closed
// standard descriptor could not be put on /dev/null.
inline constexpr std::string_view kNoStandardDescriptorsLine =
    "zklsort: standard input, output or error is closed and /dev/null cannot be opened in its "
    "place\n";
inline constexpr int kNoStandardDescriptorsStatus = 1;
// The line on standard error of a run that finds no memory at all at its start.
inline constexpr std::string_view kNoMemoryAtStartLine =
    "zklsort: out of memory: the process found no memory to start with; raise its memory limit "
    "(ulimit -v) if one is set\n";

// Runs the program once on `platform`, with the command line `arguments` (those after the
// program's name):
// 0. the command line is answered first (sortjob/commandline.h): with any argument, the help
//    text, the version or a usage line, and the exit status, and nothing else;
// 1. broken pipes and the file size limit become errors of the writes instead of signals;
//    standard input, output and error that are closed are opened on /dev/null, so that no file of
//    the run takes their descriptors (when that fails, kNoStandardDescriptorsLine on standard
//    error, exit status kNoStandardDescriptorsStatus, nothing else);
// 2. the lock of the current directory, one run in a directory at a time: taken at once, or,
//    while another run holds it, after the waiting line (kWaitingLineStart, the directory,
//    kWaitingLineEnd) on standard error and a wait; the caller's lock, handed down, at once and
//    without the line; without it when it cannot be had otherwise;
// 3. the start, the status text, the sort (the job file read, the runs formed, the runs merged
//    into the index file), the closing text, then the normal end; or, after any failure, the
//    failure report and the end steps. Exhausted memory (std::bad_alloc) anywhere is the failure
//    7 "Out of memory"; any other exception that is no Failure is a defect (Failure::defect). No
//    exception leaves runProgram;
// 4. the lock released (never the caller's), after the end steps; then, on standard error, the
//    warnings about the job and, after a failure, the line that explains it (sortjob/explain.h),
//    which is made before the end steps (a shorter line of fixed texts when there is no memory to
//    make it).
// Returns the exit status (see lifecycle.h).
int runProgram(platform::Platform& platform, std::span<const char* const> arguments = {});

// The run of a program that finds no memory at all at its start, not even the little that the way
// out of a failure needs (an exception to carry it): steps 0 and 1 of runProgram, then the failure
// report of 7 "Out of memory" with no location (0000:0000) on standard output,
// kNoMemoryAtStartLine on standard error, and the exit status 7. Nothing else: no lock, no start
// step, no file. Takes no memory.
int runWithoutMemory(platform::Platform& platform,
                     std::span<const char* const> arguments = {}) noexcept;

}  // namespace zkl
