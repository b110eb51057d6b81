#include "sortjob/driver.h"

#include <new>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/lifecycle.h"
#include "services/numtext.h"
#include "services/recordfiles.h"
#include "services/textstore.h"
#include "sortjob/jobfile.h"
#include "sortjob/merge.h"
#include "sortjob/modules.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"

namespace zkl {

static_assert(kStatusText.size() == 48);

namespace {

// The sites of the calls of the driver (here() on the line of the call).
constexpr ModuleCallSites<kDriverModule> here{};

// The sort, between the status text and the closing text: the batch store, the job, the runs and
// the index file.
void sortDataFile(JobServices& services) {
  BatchStore batch = prepareBatchStore(services);
  SortJob job(services.texts);
  readSortJob(services, job);
  formRuns(services, job, batch);
  mergeRuns(services, job, batch);
}

// One run in a directory at a time: takes the lock of the current directory; while another run
// holds it, says so on standard error and waits for it (the interrupt signal still ends the wait).
// When the lock cannot be had for another reason, the run goes on without it.
void lockCurrentDirectory(platform::Platform& platform) {
  if (platform.system.tryLockCurrentDirectory() != platform::DirectoryLock::Busy) return;
  std::string directory;
  if (platform.files.currentDirectory(directory) != 0) directory = ".";
  platform.terminal.writeError(std::string(kWaitingLineStart) + directory +
                               std::string(kWaitingLineEnd));
  (void)platform.system.waitForCurrentDirectoryLock();
}

// Step 1 of runProgram; false when the run must not go on.
bool prepareStandardDescriptors(platform::Platform& platform) noexcept {
  platform.system.ignoreBrokenPipeAndFileSizeSignals();
  if (platform.system.ensureStandardDescriptors() != 0) {
    platform.terminal.writeError(kNoStandardDescriptorsLine);
    return false;
  }
  return true;
}

}  // namespace

int runProgram(platform::Platform& platform) {
  // Nothing before this may open a file (a look at the command line may come first): no file of
  // the run is to take descriptor 0, 1 or 2, where the failure report or a line for standard
  // error would go into it.
  if (!prepareStandardDescriptors(platform)) return kNoStandardDescriptorsStatus;

  CallSites sites;
  TextStore texts(sites);
  NumText numbers(texts);
  RecordFiles files(platform.files, texts);
  Console console(platform.terminal, sites);
  Lifecycle lifecycle(platform.terminal, platform.system, console, sites,
                      [&files] { files.closeAll(); });
  int status = 0;
  try {
    lockCurrentDirectory(platform);
    lifecycle.start();

    console.positionCursor(23, 1, here());
    console.showText(kStatusText);

    JobServices services{texts, numbers, files};
    sortDataFile(services);

    console.positionCursor(23, 27, here());
    console.showText(kClosingText);
    status = lifecycle.endNormally();
  } catch (const Failure& failure) {
    status = lifecycle.endAfterFailure(failure);
  } catch (const std::bad_alloc&) {
    status = lifecycle.endAfterFailure(Failure(FailureNumber::OutOfMemory));
  } catch (...) {
    status = lifecycle.endAfterFailure(Failure::defect());
  }
  // After the end steps (the files are closed, the screen given back): the next run in this
  // directory may start. Lines for standard error about this run belong after this point, just
  // before the program exits, so that none lands inside the screen or between the bytes of
  // standard output.
  platform.system.unlockCurrentDirectory();
  return status;
}

int runWithoutMemory(platform::Platform& platform) noexcept {
  if (!prepareStandardDescriptors(platform)) return kNoStandardDescriptorsStatus;
  const Failure failure(FailureNumber::OutOfMemory);
  (void)platform.terminal.write(FailureReport(failure, CallSite{}).bytes());
  return failure.exitStatus();
}

}  // namespace zkl
