// The command line: answerCommandLine answers any command line that is not empty and gives its exit
// status, so that only a run without arguments goes on to the job.
//
// zklsort takes its job from the job file and no argument on the command line but these two, each
// alone:
//   --help     the usage text (kHelpText) on standard output, exit status 0;
//   --version  "zklsort VERSION" (kVersionText) on standard output, exit status 0.
// Any other argument or arguments ("--help x", an empty string, a file name) give one usage line
// on standard error and the exit status kUsageStatus. When the usage text or the version cannot be
// written, one line on standard error says so ("zklsort: write error: No space left on device",
// the system's words for the error) and the exit status is kWriteErrorStatus. In all these cases
// nothing else runs: no file is opened, read or deleted, the directory is not locked and the
// terminal not asked, so a pending job stays for the next run.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/terminal.h"

namespace zkl {

// The version, from the one place the build sets it (project() in CMakeLists.txt).
inline constexpr std::string_view kVersionText = "zklsort " ZKL_VERSION "\n";

// What --help shows: what the program does, the job file's five items, the files, the options
// and where the manual page is.
extern const std::string_view kHelpText;

// The exit status after a command line that is none of the forms above (no argument, --help alone,
// --version alone).
inline constexpr int kUsageStatus = 2;

// The exit status when the usage text or the version could not be written to standard output.
inline constexpr int kWriteErrorStatus = 1;

// Answers the command line `arguments` (those after the program's name): nothing when it is
// empty, so that the run goes on; otherwise the exit status, after the help text, the version or
// the usage line has been written (or the line that says the help text or the version could not
// be). Takes no memory and touches nothing but standard output or standard error.
std::optional<int> answerCommandLine(platform::Terminal& terminal,
                                     std::span<const char* const> arguments) noexcept;

}  // namespace zkl
