// The callers' exchange: a calling program that shares its directory with others holds the
// directory's lock from before it writes the job file until it has read the index, and zklsort,
// which inherits the lock's descriptor, goes on under it. So no other caller's job file or run
// comes between its job and its index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "callers/jobs.h"
#include "platform/children.h"
#include "platform/files.h"

namespace zkl::callers {

// One exchange in the run's directory of `files`: its lock taken at the start, released at the
// end. Owns nothing; `files` and `children` outlive it.
class Exchange {
 public:
  // Opens the run's directory of `files` and waits for its lock (a directory that can be opened
  // but not locked goes on without it, as zklsort does). Raises CallerError ZKL_ERROR_SYSTEM when
  // the directory cannot be opened.
  Exchange(platform::FileSystem& files, platform::Children& children);
  // Releases the lock.
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Checks `job` (checkJob) and writes its job file SORTJOB.ZKL into the directory, in place of
  // any entry of that name but a directory, never through a link. Raises CallerError.
  void writeJob(const Job& job);

  // Runs `program` (a path, or a name looked up in PATH) in the directory with the lock's
  // descriptor handed down, and waits for its end: what it wrote and how it ended. Raises
  // CallerError ZKL_ERROR_SYSTEM when it cannot be started; a run that fails is no error here.
  platform::ChildEnd run(const std::string& program);

  // The index of the last job written, after a run that ended with 0: read under the name the
  // run gave it and checked against the data file (checkedIndex). Raises CallerError:
  // ZKL_ERROR_ARGUMENT before such a run, ZKL_ERROR_INDEX for no index of the data file,
  // ZKL_ERROR_SYSTEM for a file that cannot be read.
  std::vector<std::uint16_t> readIndex();

 private:
  platform::FileSystem& files_;
  platform::Children& children_;
  std::optional<Job> job_;  // the last job written
  bool sorted_ = false;     // a run of that job ended with 0
};

// The record numbers of the index file `bytes` of a data file of `records` records: 2 bytes each,
// low byte first, one per record, each record once. Raises CallerError ZKL_ERROR_INDEX otherwise.
std::vector<std::uint16_t> checkedIndex(const std::string& bytes, std::int32_t records);

// The records a data file of `length` bytes holds, as the sort counts them: the length over the
// record length in extended precision, rounded half to even. Raises CallerError ZKL_ERROR_INDEX
// past 32,767 (the sort fails with 6).
std::int32_t recordCountOf(std::uint64_t length, int recordLength);

// The last line of `output` (its lines end with CR LF, CR or LF), without its line end.
std::string lastLineOf(const std::string& output);

}  // namespace zkl::callers
