#include "callers/callererror.h"

#include <cstring>

namespace zkl::callers {

void raiseSystemError(const std::string& what, int error) {
  throw CallerError(ZKL_ERROR_SYSTEM,
                    what + ": " + (error != 0 ? std::strerror(error) : "unknown error"), 0, error);
}

}  // namespace zkl::callers
