// The run merge: merges the sorted runs of the work file into the index file "SRTDLIST.ZKL", the
// job's result. Index record k (2 bytes, a 16-bit record number, low byte first) holds the number
// of the data record that is k-th in key order; there is no header and no trailer, and the file is
// exactly totalRecords x 2 bytes long afterwards (an older, longer index file is cut to size).
//
// Each output step chooses, by a linear scan over the runs in increasing order, the run whose
// current sort record is not after (text jobs: whole sort records, record-number bytes included)
// or whose current key value is not above (numeric jobs) the smallest one found so far; so among
// equal numeric values the highest-numbered run wins, and the record of the later run comes first.
// A step starts with no candidate, so every key value, those above 10^16 included, is merged in
// order. After every output record the chosen run is refilled from the next work-file record, also
// when the run has just run out (a read past the end of the work file gives bytes 0, unused).
//
// A numeric key text is read in the scan of each output step while its run has records left: one
// that does not read (6 "Overflow" beyond the 8-byte range, 13) or finds no room for the reading's
// texts (14) fails there, at the lowest-numbered such run, once the index file is open and every
// earlier index record written.
#pragma once

#include <string_view>

#include "sortjob/runs.h"
#include "sortjob/sortjob.h"

namespace zkl {

// The index file, in the current directory, and its file number.
inline constexpr std::string_view kIndexFileName = "SRTDLIST.ZKL";
inline constexpr int kIndexFileNumber = 1;

// Merges the runs that formRuns left in the work file (open as file 2, `batch` as formRuns left
// it) into the index file, opened for random access as file 1 (created when missing, never
// truncated on open); then cuts the index file to totalRecords x 2 bytes, closes every file and
// deletes the work file. File 1 must be free. A failure leaves the files as they stand, the index
// file possibly partly written.
void mergeRuns(JobServices& services, const SortJob& job, BatchStore& batch);

}  // namespace zkl
