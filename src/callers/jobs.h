// The job a calling program gives zklsort: its five items, the checks the run would make of them
// before it sorts, and the bytes of its job file.
#pragma once

#include <string>

#include "platform/files.h"

namespace zkl::callers {

struct Job {
  std::string dataFile;  // as the job file gives it: relative to the run's directory, or absolute
  int recordLength = 0;
  bool numeric = false;  // key type N; else T
  int keyLength = 0;
  int keyOffset = 0;
};

// Checks `job` as its run in the run's directory of `fs` would: the data file name
// (nameRefusal), the directory's path (directoryRefusal), then the layout: each number within
// -32768..32767, which the job file's items hold (6); then in the order the data file's fields are
// laid out: the record length 1 to 32767 (5), the key offset not
// negative (5) and within the record (50), the key length not negative (5) and within the rest
// of the record (50). Raises CallerError: ZKL_ERROR_NAME or ZKL_ERROR_LAYOUT with the reason and
// the failure number, ZKL_ERROR_SYSTEM when the directory's path cannot be found.
void checkJob(platform::FileSystem& fs, const Job& job);

// The layout checks of checkJob alone.
void checkLayout(const Job& job);

// The job file of `job`: `"NAME",RECLEN,N,KEYLEN,KEYOFFSET` (T for text keys) and CR LF. The
// name is quoted so that blanks at its ends stay part of it (a quoted item keeps them; no name
// may hold a double quote or a comma). Requires a job that checkJob accepts.
std::string jobFileText(const Job& job);

}  // namespace zkl::callers
