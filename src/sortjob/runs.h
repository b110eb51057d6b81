// The run formation: turns the data file into sorted runs on the work file.
//
// The data file is read front to back in batches of up to kBatchSize records, each record made a
// sort record (sortrecord.h); each batch is sorted in memory and written as one run. In a numeric
// job the sort records of a batch are sorted by the numeric values of their key texts, and the key
// text that reaches the work file is the key text of that value (keyTextFor: the canonical text,
// leading blank removed, or a shorter one that reads back to exactly the value; filled up with
// blanks). The work file "RUNSPOOL.IC" holds the runs back to back from record 1: run r occupies
// records (r - 1) x kBatchSize + 1 onwards, every run but the last holds exactly kBatchSize
// records, the last the rest. At least one run is formed, empty when the data file has no records.
//
// The numeric passes here stand for their steps as sortjob.h says ("The steps"). The batch's peak
// room, the most the run formation's steps hold at a time, is modelled here too
// (largestKeyLengthThatFits), beside the guards and rooms it is made of.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/texts/flattextarray.h"
#include "services/texts/positionarray.h"
#include "services/texts/recordfield.h"
#include "services/texts/textstore.h"
#include "sortjob/files.h"
#include "sortjob/sortjob.h"
#include "sortjob/sortrecord.h"

namespace zkl {

// The most records a batch holds; also the upper bound of the batch arrays and the size of every
// run but the last.
inline constexpr int kBatchSize = 2000;

// The batch store and the counters of one job, shared by the run formation and the merge. The
// counters are 16-bit in the file formats; they are held wider so that none wraps at 32,767.
class BatchStore {
 public:
  // The prepared store: every counter 0 and sortRecords created with positions 0..kBatchSize, each
  // the empty text; its element table takes 8,012 bytes of the text store (7 "Out of memory").
  explicit BatchStore(TextStore& texts);
  BatchStore(const BatchStore&) = delete;
  BatchStore& operator=(const BatchStore&) = delete;

  // The sort records of the current batch at positions 1..batchCount, in the order their data
  // records were read; never cleared between batches, so after the run formation it holds what
  // the last batch left.
  FlatTextArray sortRecords;
  // The batch in key order once it is sorted: order[n] is the position in sortRecords of the n-th
  // record of the run (positions 0..kBatchSize; position 0 is not used).
  PositionArray<std::int16_t> order;
  // Numeric jobs only: the key values of the current batch, positions 0..kBatchSize; empty until
  // the run formation creates it. keyValues[n] is the value of sortRecords[n] until the batch is
  // sorted, and the value of sortRecords[order[n]] afterwards.
  PositionArray<double> keyValues;
  // Numeric jobs only: the digits the reading of each record's key text kept (none when it was
  // not read as a plain decimal number), by the record's position: its key text is found from
  // them. Positions 0..kBatchSize, created with keyValues.
  PositionArray<ReadDigits> readDigits;
  // Numeric jobs: what the merge compares for work-file record w (1..recordsWritten), noted when
  // its key text is written: the numeric value its key text reads back to, or a NaN when it does
  // not read. Empty, or shorter than recordsWritten + 1, when the run formation did not note them.
  std::vector<double> workValues;

  std::int32_t totalRecords = 0;    // records in the data file
  std::int32_t recordsRead = 0;     // data records read so far, the number of the last one read
  std::int32_t recordsWritten = 0;  // work-file records written so far
  std::int32_t batchCount = 0;      // records in the current batch
  std::int32_t runCount = 0;        // runs written so far

  // The whole record of the work file, mapped by the run formation; the merge reads through it.
  RecordField runRecordField;
};

// ---- The numeric passes of a batch.

// Numeric jobs, before the sort: reads each sort record's value and cuts the record to its record
// number.
// For n = 1 to batchCount: keyValues[n] becomes keyValueOf sortRecords[n] (readDigits[n] the
// digits it kept, when readDigits holds position n), then sortRecords[n] its own rightmost
// kRecordNumberBytes bytes, the record number (the steps: the rightmost text, assigned to the
// position).
// Raises what keyValueOf raises (5 "Illegal function call", 6 "Overflow", 13 "Type mismatch",
// 14 "Out of string space", 16 "String formula too complex"), and 14, 16 for the rightmost text,
// at the record it reached.
void readKeyValues(JobServices& services, const SortJob& job, BatchStore& batch);

// Numeric jobs, after the sort: writes each value's key text back in front of its record number,
// in key order, and notes what the merge is to compare for it.
// For n = 1 to batchCount: the sort record at order[n] (its record number) becomes the key text of
// keyValues[n] (keyTextFor, from the digits read where readDigits holds them for order[n]), filled
// up with blanks to keyLength, then its record number; and workValues[recordsWritten + n] the
// value the merge compares for it: keyValues[n] for a key text of steps 1 and 2 of keyTextFor
// (which reads back to exactly it; 0 for zero), what the key text reads back to for one of step 3.
// The steps, for each record: t = the text of the number with its leading blanks removed, held in
// a text variable that keeps the last one; for a key text of step 2, that text made as an
// intermediate text while the variable still holds t, then assigned to it in t's place; the
// variable concatenated with (keyLength - its length) blanks; that concatenated with the record
// and assigned to its position.
// Raises 5 "Illegal function call" when no key text of the value fits in keyLength (step 4 of
// keyTextFor), and 14 "Out of string space", 16 "String formula too complex" as the store says, at
// the record it reached.
void writeKeyTexts(JobServices& services, const SortJob& job, BatchStore& batch);

// ---- The run formation.

// Makes the batch store of a job, before the job file is read. Raises 7 "Out of memory" when the
// table of its sort records does not fit in the text store.
BatchStore prepareBatchStore(JobServices& services);

// Forms the runs of `job` on the work file, from the data file, batch by batch.
// Set-up, in this order, each step failing where its values fail:
//   1. numeric jobs: keyValues is created, every position 0;
//   2. the work file is opened for random access as file 2 with record length
//      job.sortRecordLength() (a missing one is created, an existing one kept), and runRecordField
//      mapped over its record;
//   3. the data file is opened for reading only as file 1 with record length recordLength, the
//      file noted (services.dataFile.identity), and the key offset, key length and the rest of the
//      record are mapped in this order;
//   4. totalRecords is the data file's length divided by recordLength in extended precision,
//      rounded half to even; its length and times are noted.
// Then batch by batch: the sort records are built (buildSortRecord); once the last data record
// has been read the data file's length and times must be those noted at the count; numeric jobs
// read each key text's value (readKeyValues); the batch is sorted (quicksort.h); numeric jobs
// write each value's key text back (writeKeyTexts); and the batch is written, in its order, as the
// next run. The data records are read where the record files hold them, in the blocks they read,
// and each run reaches the work file in one call. Afterwards file 1 is closed; the work file stays
// open as file 2 for the merge.
// Requires files 1 and 2 free and `batch` as prepareBatchStore made it.
// Raises, besides the record files' failures of each open, read and write:
//   75 "Path/File access error": the work file has another name, a hard link; the data file is
//      the index file (so that it is never written over);
//   53 "File not found": no data file (it is not created);
//   55 "File already open": the data file is the work file;
//   5 "Illegal function call", 50 "FIELD overflow": a key offset, key length or record length the
//      data file's fields refuse; 5 too where no key text of a value fits (writeKeyTexts);
//   6 "Overflow": more than 32,767 records (every data file of 2 GiB or more); a key value beyond
//      the 8-byte range;
//   13 "Type mismatch": a key text that breaks its type mark;
//   14 "Out of string space", 16: a batch whose steps do not fit in the text store;
//   57 "Device I/O error": the data file changed while it was read.
// A failure leaves every file as it stands.
void formRuns(JobServices& services, const SortJob& job, BatchStore& batch);

// ---- The batch's peak room.

// The largest key length at which the batches of a job of `totalRecords` records fit in a text
// store of `capacity` bytes beside `fixedRoom` bytes; -1 when not even a key length of 0 fits.
// The room is the most the run formation's steps hold at a time: a batch with the sort's copies
// (sortRoomOf), or a record being built beside the others (roomToBuildSortRecord; after the first
// batch, beside the one it replaces too); in numeric jobs also a key text being written back, as
// the values whose texts are longest take it. The room of the work file's block, which grows with
// the key length, is not in `fixedRoom`: `workNameLength` is the length of the work file's full
// name. Pure.
int largestKeyLengthThatFits(std::int32_t capacity, std::int32_t fixedRoom,
                             std::int32_t workNameLength, std::int32_t totalRecords, bool numeric);

}  // namespace zkl
