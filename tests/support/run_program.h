// Runs a program as a caller does: in a directory of the test's, standard input from /dev/null,
// standard output and standard error into files outside that directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zkl::testing {

struct ProgramOutcome {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string output;   // all of standard output
  std::string errors;   // all of standard error
};

// The changes to the test's environment for one run: each variable named is set to its value, or
// removed when it maps to nothing.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs `argv` (argv[0] the program's path) in `dir` once and waits for it.
ProgramOutcome runIn(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                     const EnvironmentChanges& environment = {});

// Runs as runIn does, and adds standard error after standard output in `output` (keeping it in
// `errors` too): for a tool all of whose messages a test shows when the tool fails.
ProgramOutcome runCombined(const std::filesystem::path& dir, const std::vector<std::string>& argv);

// Runs as runIn does, with no descriptor open in the program but 0, 1 and 2, and kills it
// (SIGKILL) when it has not ended within `timeLimit`: a program that hangs fails the test that ran
// it (exit status -1) instead of stopping the tests.
ProgramOutcome runWithin(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeLimit,
                         const EnvironmentChanges& environment = {});

// How runWith starts a program, beyond its directory and its arguments.
struct RunOptions {
  EnvironmentChanges environment;
  std::chrono::milliseconds timeLimit{60000};
  // The program's file size limit (RLIMIT_FSIZE), in bytes.
  std::optional<std::uint64_t> fileSizeLimit;
  // The user (and group of the same number) the program runs as, where the test may choose one
  // (it runs as root); see unprivilegedUser().
  std::optional<unsigned> user;
};

// Runs as runWithin does, with `options`.
ProgramOutcome runWith(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                       const RunOptions& options);

// A user for whom permissions hold, and the files of `dir` (and `dir` itself) given to it: when
// the test runs as root, which passes every permission check, the user nobody (65534); otherwise
// nothing, as the test's own user is one already.
std::optional<unsigned> unprivilegedUser(const std::filesystem::path& dir);

}  // namespace zkl::testing
