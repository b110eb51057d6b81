/*
 * Looks a tool up along PATH and reads CI from the environment, which together decide whether a
 * test runs, skips or fails.
 */
#include "support/tools.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zkl::testing {

std::filesystem::path findInPath(std::string_view name) {
  const char* const path = std::getenv("PATH");
  const std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // With `<=` an empty last entry still counts: for "/bin:" start reaches 5, the size, and the
  // current directory is tried.
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string directory = directories.substr(start, end - start);
    const std::filesystem::path candidate =
        std::filesystem::path(directory.empty() ? "." : directory) / name;
    // X_OK on a directory means it can be searched, so access alone would accept one.
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return std::filesystem::absolute(candidate);
    }
    start = end + 1;
  }
  return {};
}

bool inContinuousIntegration() {
  const char* const ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "false";
}

}  // namespace zkl::testing
