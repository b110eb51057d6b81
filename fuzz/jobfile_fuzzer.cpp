// Any bytes as the job file: reading the job gives a SortJob, or fails with 62, 6 or 13 and
// nothing else. The job file is deleted exactly when the read succeeds, no file stays open, and
// no intermediate text is left in the store.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"
#include "sortjob/jobfile.h"
#include "sortjob/sortjob.h"
#include "support/memory_files.h"

namespace {

// Larger job files could fill the text store with one long item (14), which is a failure the
// read may rightly give; the job files worth exploring are short.
constexpr std::size_t kMaxJobFileBytes = 8192;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "jobfile_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxJobFileBytes) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string jobPath = "/" + std::string(zkl::kJobFileName);

  zkl::testing::MemoryFileSystem fs;
  fs.addFile(jobPath, bytes);
  zkl::CallSites sites;
  zkl::TextStore texts(sites);
  zkl::NumText numbers(texts);
  zkl::RecordFiles files(fs, texts);
  zkl::JobServices services{texts, numbers, files};
  zkl::SortJob job(texts);

  bool read = false;
  try {
    zkl::readSortJob(services, job);
    read = true;
  } catch (const zkl::Failure& failure) {
    const int number = failure.number();
    if (failure.kind() != zkl::FailureKind::Numbered ||
        (number != 62 && number != 6 && number != 13)) {
      finding("a failure other than 62, 6 or 13");
    }
    files.closeAll();
  }
  if (fs.exists(jobPath) == read) finding("job file deleted on failure or kept after a read");
  if (read && fs.openHandles() != 0) finding("a file left open after a read");
  if (fs.openHandles() != 0) finding("a file left open after closing all");
  if (read && texts.intermediateCount() != 0) finding("an intermediate text left in the store");
  if (!read && fs.contents(jobPath) != bytes) finding("job file changed");
  return 0;
}
