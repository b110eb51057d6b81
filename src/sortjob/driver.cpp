#include "sortjob/driver.h"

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

}  // namespace

int runProgram(platform::Platform& platform) {
  CallSites sites;
  TextStore texts(sites);
  NumText numbers(texts);
  RecordFiles files(platform.files, texts);
  Console console(platform.terminal, sites);
  Lifecycle lifecycle(platform.terminal, platform.system, console, sites,
                      [&files] { files.closeAll(); });
  try {
    lifecycle.start();

    console.positionCursor(23, 1, here());
    console.showText(kStatusText);

    JobServices services{texts, numbers, files};
    sortDataFile(services);

    console.positionCursor(23, 27, here());
    console.showText(kClosingText);
    return lifecycle.endNormally();
  } catch (const Failure& failure) {
    return lifecycle.endAfterFailure(failure);
  }
}

}  // namespace zkl
