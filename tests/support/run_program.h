// Runs the real program as a caller does: in a directory of the test's, standard input from
// /dev/null and standard output into a file outside that directory.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zkl::testing {

struct ProgramOutcome {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string output;   // all of standard output
};

// Runs the program at `binary` in `dir` once and waits for it. Its environment is the test's,
// changed by `environment`: each variable named there is set to its value, or removed when it
// maps to nothing.
ProgramOutcome runProgramIn(const std::filesystem::path& binary, const std::filesystem::path& dir,
                            const std::map<std::string, std::optional<std::string>>& environment);

}  // namespace zkl::testing
