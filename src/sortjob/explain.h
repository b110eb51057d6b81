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
// fields and the file by its role's tag, services/failure.h and files.h), what the job was doing
// (JobNotes), the job as read and the batch store with its counters, and the text store and record
// files as the failure left them: a step's record follows from the batch counters, and a numeric
// key that failed from the batch itself. Nothing here touches a file.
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

// The largest key length at which the batches of a job of `totalRecords` records fit in a text
// store of `capacity` bytes beside `fixedRoom` bytes, by the room the run formation takes at its
// peak (runs.h, quicksort.h): a batch with the sort's two copies of a sort record, or a record
// being made beside the others (and, after the first batch, beside the one it replaces); in
// numeric jobs also the texts of a key text written back, as the values whose texts are longest
// take it. The room of the work file's block,
// which grows with the key length, is not in `fixedRoom`: `workNameLength` is the length of the
// work file's full name. -1 when not even a key length of 0 fits.
int largestKeyLengthThatFits(std::int32_t capacity, std::int32_t fixedRoom,
                             std::int32_t workNameLength, std::int32_t totalRecords, bool numeric);

}  // namespace zkl
