// The lines on standard error about a run of the sort job, for people.
//
// After a failure report, one line says what failed in the user's terms: the file by its absolute
// path (the job file, the data file, the work file, the index file) or the job item by its
// number, name and value; the operating system's word for the error that caused it, where one
// did; and, last, a hint where the user can fix the cause. Warnings say what a job that runs as
// written may not do as its writer meant: a key type that would select numeric keys but for
// case or blanks, a data file that is not a whole number of records long.
//
// Each line begins with "zklsort: " and ends with a line feed. The lines are for people: callers
// rely on standard output and the exit status, which these lines never change, and the wording may
// change between versions.
//
// The line is made of what the failure carries (its number and its detail, failure.h), what the
// job was doing (JobNotes), the job as read and the batch store with its counters, and the text
// store and record files as the failure left them: a step's record follows from the batch
// counters, and a numeric key that failed from the batch itself. Nothing here touches a file.
#pragma once

#include <string>

#include "services/failure.h"
#include "services/recordfiles.h"
#include "services/textstore.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"

namespace zkl {

// Where a job was when it ended. Not owned.
struct JobAccount {
  const SortJob& job;  // as read: its values hold once notes.step is past DeletingJobFile
  const JobNotes& notes;
  const BatchStore* batch;  // none before the batch store is made
  const TextStore& texts;   // as the failure left it, before the end steps
  const RecordFiles& files;
};

// The line that explains `failure`, raised while the job was where `account` says. To be made
// before the end steps, while the files that were open are open still, and written after them.
// Empty when there is no memory to make it.
std::string explainFailure(const Failure& failure, const JobAccount& account) noexcept;

// The warnings about the job (account.notes.step tells how far it came), one line each; empty
// for a clean job, and when there is no memory to make them.
std::string jobWarnings(const JobAccount& account) noexcept;

}  // namespace zkl
