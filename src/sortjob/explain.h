// The line on standard error that explains a failure of the sort job to a person.
//
// After a failure report, one line says what failed in the user's terms: the file by its role and
// absolute path (the job file, the data file, the work file, the index file) or the job item by
// its number, name and value; the operating system's word for the error that caused it, where one
// did; and, last, a hint where the user can fix the cause. The line begins with "zklsort: " and
// ends with a line feed (linewords.h). It is for people: callers rely on standard output and the
// exit status, which it never changes, and its wording may change between versions. The warnings
// about a job that ran are in warnings.h.
//
// The line is made of what the failure carries (its number, and its detail: the cause with its
// fields and the file by its role's tag, services/frame/failure.h and files.h), what the job was
// doing (JobNotes), the job as read and the batch store with its counters, and the text store and
// record files as the failure left them: a step's record follows from the batch counters, and a
// numeric key that failed from the batch itself. Nothing here touches a file.
#pragma once

#include <string>

#include "services/frame/failure.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"

namespace zkl {

// Where a job was when it ended. Not owned.
struct JobAccount {
  const SortJob& job;  // as read: its values hold once notes.jobRead()
  const JobNotes& notes;
  const BatchStore* batch;  // none before the batch store is made
  const TextStore& texts;   // as the failure left it, before the end steps
  const RecordFiles& files;
};

// Makes the line that explains `failure`, raised while the job was where `account` says. To be
// made before the end steps, while the files that were open are open still, and written after
// them. Raises nothing: empty when there is no memory to make it.
std::string explainFailure(const Failure& failure, const JobAccount& account) noexcept;

}  // namespace zkl
