// Tools outside the project that some tests run (groff, python3, tmux, strace, the Debian
// packaging tools). Such a test is skipped on a machine that lacks the tool, and fails in
// continuous integration, where .ci/run installs every tool, so that a missing one cannot pass
// unseen.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace zkl::testing {

// The path of the executable `name` in the directories of PATH; empty when there is none.
std::filesystem::path findInPath(std::string_view name);

// Whether the tests run in continuous integration: CI is set, and neither empty nor "false".
bool inContinuousIntegration();

}  // namespace zkl::testing

// Ends the calling test when `path` (a std::filesystem::path) is empty: skipped, or failed in
// continuous integration. `name` names the tool and the package it comes in.
#define ZKL_REQUIRE_TOOL(path, name)                                                          \
  do {                                                                                        \
    if ((path).empty()) {                                                                     \
      if (::zkl::testing::inContinuousIntegration()) FAIL() << (name) << " is not installed"; \
      GTEST_SKIP() << (name) << " is not installed";                                          \
    }                                                                                         \
  } while (false)
