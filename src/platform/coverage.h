// The execution counts of a coverage build, written out by a process that ends without returning
// from main (by a signal, or by _exit in a child process of a test); nothing in any other build.
#pragma once

namespace zkl::platform {

// In a coverage build (ZKL_COVERAGE defined, as the coverage preset does), adds the counts this
// process has gathered to the count files of the build; in any other build, does nothing. Call it
// just before the process ends without returning from main: the counts are written once per
// process, so what runs after the first call is not counted (the writing at a normal exit then
// adds nothing either). Keeps errno. A child of fork writes the counts it inherited along with its
// own (gcc 12 does not reset them at fork): the parent's hit counts grow, while which lines and
// branches were reached stays as it is.
//
// May be called from a signal handler that then ends the process: the writing is not
// async-signal-safe (coverage.cpp says why), which a build made only to measure accepts; in any
// other build the call does nothing, so the handler stays async-signal-safe.
void writeCoverageCounts() noexcept;

}  // namespace zkl::platform
