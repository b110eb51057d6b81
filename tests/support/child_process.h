// Runs a piece of a test in a child process of its own, for what changes the whole process
// (descriptors, signal dispositions, limits) or may end it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zkl::testing {

struct ChildEnd {
  std::optional<std::string> report;  // what the child reported; nothing when it was stopped
  int status = 0;                     // as waitpid gives it
};

// Forks; the child runs `body` and sends what it returns to the parent, then exits with status 0
// (unless `body` ends it otherwise). A child that has not ended within `limit` is killed (SIGKILL).
ChildEnd runInChild(const std::function<std::string()>& body,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// "exit N", "killed by N" or "stopped" for a status of waitpid.
std::string describeEnd(int status);

}  // namespace zkl::testing
