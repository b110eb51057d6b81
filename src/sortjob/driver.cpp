#include "sortjob/driver.h"

#include <new>
#include <optional>
#include <span>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "services/frame/console.h"
#include "services/frame/failure.h"
#include "services/frame/lifecycle.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"
#include "sortjob/commandline.h"
#include "sortjob/explain.h"
#include "sortjob/jobfile.h"
#include "sortjob/merge.h"
#include "sortjob/modules.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"
#include "sortjob/warnings.h"

namespace zkl {

static_assert(kStatusText.size() == 48);

namespace {

// The sites of the calls of the driver (here() on the line of the call).
constexpr ModuleCallSites<kDriverModule> here{};

// The sort, between the status text and the closing text: the batch store, the job, the runs and
// the index file. The job and the batch store are the caller's, so that they outlive a failure
// and explain it.
void sortDataFile(JobServices& services, SortJob& job, std::optional<BatchStore>& batch) {
  services.notes.step = JobStep::Starting;
  batch.emplace(services.texts);
  readSortJob(services, job);
  formRuns(services, job, *batch);
  mergeRuns(services, job, *batch);
  services.notes.step = JobStep::Ending;
}

// One run in a directory at a time: opens the current directory and takes its lock; while another
// run holds it, says so on standard error and waits for it (the interrupt signal still ends the
// wait). The caller's lock, handed down on a descriptor, counts as held: the run goes on under it
// at once, without the waiting line. When the directory cannot be opened or locked for another
// reason, the run goes on without the lock.
void lockCurrentDirectory(platform::Platform& platform) {
  (void)platform.files.openCurrentDirectory();
  switch (platform.files.tryLockCurrentDirectory()) {
    case platform::DirectoryLock::Held:
    case platform::DirectoryLock::HeldByCaller:
    case platform::DirectoryLock::Unavailable:
      return;
    case platform::DirectoryLock::Busy:
      break;
  }
  std::string directory;
  if (platform.files.currentDirectory(directory) != 0) directory = ".";
  platform.terminal.writeError(std::string(kWaitingLineStart) + directory +
                               std::string(kWaitingLineEnd));
  (void)platform.files.waitForCurrentDirectoryLock();
}

// The line of a failure for which no memory is left to make the line of explainFailure, made of
// fixed texts.
void writePlainFailureLine(platform::Terminal& terminal, const Failure& failure) noexcept {
  terminal.writeError("zklsort: ");
  terminal.writeError(failure.message());
  terminal.writeError(" (no memory was left to say more)\n");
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

int runProgram(platform::Platform& platform, std::span<const char* const> arguments) {
  // The command line first of all: --help, --version and every wrong argument are answered
  // without a file, the lock or the terminal.
  if (const std::optional<int> answered = answerCommandLine(platform.terminal, arguments)) {
    return *answered;
  }
  // Nothing before this may open a file: no file of the run is to take descriptor 0, 1 or 2,
  // where the failure report or a line for standard error would go into it.
  if (!prepareStandardDescriptors(platform)) return kNoStandardDescriptorsStatus;

  CallSites sites;
  TextStore texts(sites);
  NumText numbers(texts);
  RecordFiles files(platform.files, texts);
  Console console(platform.terminal, sites);
  Lifecycle lifecycle(platform.terminal, platform.system, console, sites,
                      [&files] { files.closeAll(); });
  JobServices services{texts, numbers, files};
  SortJob job(texts);
  std::optional<BatchStore> batch;
  // Where the job is, for the lines on standard error.
  const auto account = [&]() noexcept -> JobAccount {
    return {job, services.notes, batch ? &*batch : nullptr, texts, files};
  };
  // The line that explains a failure: made before the end steps close the files it may name,
  // written after them. `failed` without a line: there was no memory to make it.
  std::optional<Failure> failed;
  std::string failureLine;
  const auto explain = [&](const Failure& failure) noexcept {
    failed.emplace(failure);
    failureLine = explainFailure(failure, account());
  };
  int status = 0;
  try {
    lockCurrentDirectory(platform);
    lifecycle.start();

    console.positionCursor(23, 1, here());
    console.showText(kStatusText);

    sortDataFile(services, job, batch);

    console.positionCursor(23, 27, here());
    console.showText(kClosingText);
    status = lifecycle.endNormally();
  } catch (const Failure& failure) {
    explain(failure);
    status = lifecycle.endAfterFailure(failure);
  } catch (const std::bad_alloc&) {
    explain(Failure(FailureNumber::OutOfMemory));
    status = lifecycle.endAfterFailure(*failed);
  } catch (...) {
    explain(Failure::defect());
    status = lifecycle.endAfterFailure(*failed);
  }
  // After the end steps (the files are closed, the screen given back): the next run in this
  // directory may start. The lines for standard error about this run come after this point, just
  // before the program exits, so that none lands inside the screen or between the bytes of
  // standard output: the warnings, then the line of the failure.
  platform.files.unlockCurrentDirectory();
  const std::string warnings = jobWarnings(job, services.notes);
  if (!warnings.empty()) platform.terminal.writeError(warnings);
  if (failed) {
    if (failureLine.empty()) {
      writePlainFailureLine(platform.terminal, *failed);
    } else {
      platform.terminal.writeError(failureLine);
    }
  }
  return status;
}

int runWithoutMemory(platform::Platform& platform,
                     std::span<const char* const> arguments) noexcept {
  if (const std::optional<int> answered = answerCommandLine(platform.terminal, arguments)) {
    return *answered;
  }
  if (!prepareStandardDescriptors(platform)) return kNoStandardDescriptorsStatus;
  const Failure failure(FailureNumber::OutOfMemory);
  (void)platform.terminal.write(FailureReport(failure, CallSite{}).bytes());
  platform.terminal.writeError(kNoMemoryAtStartLine);
  return failure.exitStatus();
}

}  // namespace zkl
