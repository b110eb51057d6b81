/*
 * Turns a failed step, given as an errno value or as a Failure of the file services, into a thrown
 * CallerError whose message ends with the system's words.
 */
#include "callers/callererror.h"

#include <cstring>
#include <variant>

namespace zkl::callers {

void raiseSystemError(const std::string& what, int error) {
  throw CallerError(ZKL_ERROR_SYSTEM,
                    what + ": " + (error != 0 ? std::strerror(error) : "unknown error"), 0, error);
}

void raiseSystemError(const std::string& what, const Failure& failure) {
  const FailureDetail* detail = failure.detail();
  // Stays null when the failure has no detail or another kind of cause; the error is then 0.
  const auto* system =
      detail != nullptr ? std::get_if<cause::SystemError>(&detail->cause) : nullptr;
  raiseSystemError(what, system != nullptr ? system->error : 0);
}

}  // namespace zkl::callers
