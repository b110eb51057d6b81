// The warnings about a job, for people: what a job that runs as written may not do as its writer
// meant.
//
// A key type that would select numeric keys but for case or blanks; a data file that is not a
// whole number of records long, whose last bytes are left out or make a record read with bytes 0
// after them. Each warning is one line on standard error (linewords.h); like every such line it
// never changes standard output or the exit status, and its wording may change between versions.
#pragma once

#include <string>

#include "sortjob/sortjob.h"

namespace zkl {

// Makes the warnings about `job`, one line each, as far as the job came (`notes`): none before
// the job is read whole, the data file's only once its records have been counted. Empty for a
// clean job, and when there is no memory to make them. Touches no file.
std::string jobWarnings(const SortJob& job, const JobNotes& notes) noexcept;

}  // namespace zkl
