// The run merge: merges the sorted runs of the work file into the index file "SRTDLIST.ZKL", the
// job's result. Index record k (2 bytes, a 16-bit record number, low byte first) holds the number
// of the data record that is k-th in key order; there is no header and no trailer, and the file is
// exactly totalRecords x 2 bytes long afterwards (an older, longer index file is cut to size).
//
// Each output step chooses, by a linear scan over the runs in increasing order, the run whose
// current sort record is not after (text jobs: whole sort records, record-number bytes included)
// or whose current key value is not above (numeric jobs) the smallest one found so far; so among
// equal numeric values the highest-numbered run wins, and the record of the later run comes first.
// In a text job the scan starts from the sentinel, keyLength + 2 bytes 255, which no sort record
// passes (its last byte, the high byte of a record number up to 32,767, is at most 127). In a
// numeric job it starts with no candidate, so a key value above that of the numeric sentinel
// (sixteen 9s) is merged in order too. After every output record the chosen run is refilled from
// the next work-file record, also when the run has just run out (a read past the end of the work
// file gives bytes 0, unused).
//
// A numeric key text is read in the scan of each output step while its run has records left: one
// that does not read (6 "Overflow" beyond the 8-byte range, 13) or finds no room for the reading's
// texts (14) fails there, at the lowest-numbered such run, once the index file is open and every
// earlier index record written.
//
// How it gets there: the choice is a tournament over the runs that compares what the scan would
// compare (the records' first 8 bytes, or the values of their key texts, worked out once per
// record: the values the run formation noted when it wrote the key texts, where it did); the
// records are read where the work file's held records lie; the index records are collected and
// written in one call before anything else the record files do and before anything that can fail.
// The output steps above, the scan's text operations one after the other, are the merge's steps
// (sortjob.h: "The steps"); where the text store does not surely hold the room they take, an output
// step is made by them.
#pragma once

#include <string_view>

#include "sortjob/files.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"

namespace zkl {

// Merges the runs that formRuns left in the work file into the index file, then cuts the index
// file to its records, closes every file and deletes the work file.
// The index file is opened for random access as file 1 (created when missing, never truncated on
// open) and cut to totalRecords x 2 bytes once every index record is written; the work file is
// deleted while its name still names the work file the run opened.
// Requires the work file open as file 2, `batch` as formRuns left it, and file 1 free.
// Raises, besides the record files' failures of each open, read, write and cut:
//   75 "Path/File access error": the index file is the data file as formRuns noted it, under
//      whatever name, or a file with another name;
//   6 "Overflow", 13 "Type mismatch": a numeric key text that does not read, in the output step
//      whose scan reads it;
//   14 "Out of string space", 16, 7 "Out of memory": the run tables, the sentinel or an output
//      step's texts do not fit in the text store;
//   53 "File not found": the work file's name no longer names the work file the run opened (the
//      file in its place is left alone).
// A failure leaves the files as they stand, the index file possibly partly written: every index
// record before the failing output step is in it.
void mergeRuns(JobServices& services, const SortJob& job, BatchStore& batch);

// Puts the record number of `chosen`, the chosen run's current record, into `indexField`, as one
// output step's steps put it there.
// The steps: `smallest` receives a copy of `sentinel` (as the scan starts), then a copy of
// `chosen`, and its rightmost 2 bytes go to the field.
// Raises 14 "Out of string space" and 16 "String formula too complex" as the store says.
void indexChosen(JobServices& services, const Text& sentinel, Text& smallest,
                 std::string_view chosen, RecordField& indexField);

}  // namespace zkl
