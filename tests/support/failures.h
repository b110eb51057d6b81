// Failures in tests: failureOf and raisedBy run an action and give the Failure it raises (its
// number, or the whole failure with its detail), or say that it raised none.
#pragma once

#include <functional>
#include <optional>

#include "services/frame/failure.h"

namespace zkl::testing {

// The failure number that `action` raises; 0 when it raises none.
inline int failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.number();
  }
  return 0;
}

// The failure that `action` raises, with its detail; nothing when it raises none.
inline std::optional<Failure> raisedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace zkl::testing
