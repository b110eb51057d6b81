#include "sortjob/driver.h"

#include "services/console.h"
#include "services/failure.h"
#include "services/keytext.h"
#include "services/lifecycle.h"

namespace zkl {

static_assert(kStatusText.size() == 48);

int runProgram(platform::Platform& platform) {
  CallSites sites;
  TextStore texts(sites);
  Console console(platform.terminal, sites);
  Lifecycle lifecycle(platform.terminal, platform.system, console, sites, CloseAllFiles{});
  try {
    lifecycle.start();

    console.positionCursor(23, 1);
    console.showText(kStatusText);

    // Steps 2 to 5 of the job go here: prepare the batch store, read the job file, form the runs
    // and merge them into the index file.

    console.positionCursor(23, 27);
    console.showText(kClosingText);
    return lifecycle.endNormally();
  } catch (const Failure& failure) {
    return lifecycle.endAfterFailure(failure);
  }
}

}  // namespace zkl
