// What the callers' kit raises inside itself when a step cannot be done, and what its C interface
// (zklsort.cpp) turns into the zkl_status and zkl_error it returns. Nothing of the kit lets one
// pass its C interface.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "services/frame/failure.h"
#include "zklsort/zklsort.h"

namespace zkl::callers {

class CallerError final : public std::exception {
 public:
  // `failure`: the failure number of zklsort for the same cause, 0 for none; `systemError`: the
  // errno value of a failed call of the operating system, 0 for none.
  CallerError(zkl_status status, std::string message, int failure = 0, int systemError = 0)
      : status_(status),
        failure_(failure),
        systemError_(systemError),
        message_(std::move(message)) {}

  zkl_status status() const noexcept { return status_; }
  int failure() const noexcept { return failure_; }
  int systemError() const noexcept { return systemError_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  zkl_status status_;
  int failure_;
  int systemError_;
  std::string message_;
};

// Raises ZKL_ERROR_SYSTEM for `error` (an errno value) of what failed, `what` ("cannot open the
// directory /srv/data"): the message is `what` and the system's words for the error.
[[noreturn]] void raiseSystemError(const std::string& what, int error);
// Raises ZKL_ERROR_SYSTEM for what failed, `what`, with the errno value of a failure of zklsort's
// own file services (none when the failure carries none).
[[noreturn]] void raiseSystemError(const std::string& what, const Failure& failure);

}  // namespace zkl::callers
