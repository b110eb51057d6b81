// Sort records and runs: turns the data file into sorted runs on the work file.
//
// A sort record is the normalised key text of a data record followed by the record's number as
// 2-byte integer text, keyLength + 2 bytes. The key text is the key field trimmed of blanks at both
// ends, filled up with blanks to keyLength bytes and upper-cased. In a numeric job the sort records
// of a batch are sorted by the numeric value of their key texts, and the key text that reaches the
// work file is the key text of that value (keyTextFor: the canonical text, leading blank removed,
// or a shorter one that reads back to exactly the value; filled up with blanks).
//
// The data file is read front to back in batches of up to kBatchSize records; each batch is sorted
// in memory and written as one run. The work file "RUNSPOOL.IC" holds the runs back to back from
// record 1: run r occupies records (r - 1) x kBatchSize + 1 onwards, every run but the last holds
// exactly kBatchSize records, the last the rest. At least one run is formed, empty when the data
// file has no records.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/flattextarray.h"
#include "services/positionarray.h"
#include "services/recordfield.h"
#include "services/textstore.h"
#include "sortjob/files.h"
#include "sortjob/sortjob.h"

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

// The parts of the run formation that stand for text operations. Each gives the result, the room
// taken and the failure that those operations, one after the other, give; when the text store is
// sure to have the room they take, it computes the result directly and copies it into the store
// once.

// Makes sortRecords[position] the sort record of data record `recordNumber` from the bytes of its
// key field: the key field trimmed of blanks at both ends, filled up with blanks to keyLength,
// upper-cased, then the record number's 2-byte integer text (5 when the trimmed key is longer
// than keyLength; 14, 16).
void buildSortRecord(TextStore& texts, const SortJob& job, std::string_view keyField,
                     std::int32_t recordNumber, FlatTextArray& sortRecords, int position);

// The numeric value of the key text of `sortRecord`: NumText::numericValue of its leftmost
// keyLength bytes as a text (5 when keyLength is negative; 14, 16; 6, 13). The leftmost text and
// numericValue's copy of it take room while the number is read.
// `kept`, when given, receives the digits the reading kept (ReadDigits; none when the text
// operations read it).
double keyValueOf(JobServices& services, const SortJob& job, std::string_view sortRecord,
                  CallSite site = {}, ReadDigits* kept = nullptr);

// The value the merge compares for the sort record `record` of a numeric job: the numeric value of
// its key text (its leftmost keyLength bytes) as keyValueOf reads it, taking no room; a NaN when
// reading it fails (6, 13).
double comparedValueOf(const SortJob& job, std::string_view record) noexcept;

// Numeric jobs, before the sort: for n = 1 to batchCount, keyValues[n] becomes keyValueOf
// sortRecords[n] (readDigits[n] the digits it kept, when readDigits holds position n), and
// sortRecords[n] its own rightmost 2 bytes, the record number.
void readKeyValues(JobServices& services, const SortJob& job, BatchStore& batch);

// Numeric jobs, after the sort, for n = 1 to batchCount: the sort record at order[n] (its 2
// record-number bytes) becomes the key text of keyValues[n] (keyTextFor, from the digits read
// where readDigits holds them for order[n]), filled up with blanks
// to keyLength, then its record number, and workValues[recordsWritten + n] the value the merge
// compares for it: keyValues[n] for a key text of steps 1 and 2 (which reads back to exactly it;
// 0 for zero), what the key text reads back to for one of step 3. The text store is charged, and
// fails, exactly as these text operations one after the other: t = the text of the number with
// its leading blanks removed, held in a text variable that keeps the last one; for a key text of
// step 2, that text made as an intermediate text while the variable still holds t, then assigned
// to it in t's place; the variable concatenated with (keyLength - its length) blanks, which fails
// with 5 "Illegal function call" when no key text fits (step 4); that concatenated with the
// record number. When the store has the room they take, each record is built in its slot once.
void writeKeyTexts(JobServices& services, const SortJob& job, BatchStore& batch);

// Prepares the batch store of a job (before the job file is read).
BatchStore prepareBatchStore(JobServices& services);

// Forms the runs of `job`. Set-up, in this order, each step failing where its values fail:
//   1. numeric jobs: keyValues is created, every position 0;
//   2. the work file is opened for random access as file 2 with record length keyLength + 2 (a
//      missing one is created, an existing one kept; one with another name, a hard link, fails
//      with 75), and runRecordField mapped over its record;
//   3. the data file is opened for reading only as file 1 with record length recordLength (a
//      missing one fails with 53 and is not created; the work file itself with 55 "File already
//      open", the index file with 75 "Path/File access error", so that neither is written over),
//      the file noted (services.dataFile.identity), and the key offset, key length and the rest
//      of the record are mapped in this order (5, 50);
//   4. totalRecords is the data file's length divided by recordLength in extended precision,
//      rounded half to even (6 "Overflow" beyond 32,767); its length and times are noted.
// Then batch by batch: the sort records are built (14 when the batch does not fit in the text
// store), and once the last data record has been read the data file's length and times must be
// those noted at the count (57 "Device I/O error" otherwise: the file changed while it was read);
// numeric jobs read each key text's value (6, 13), the batch is sorted, numeric jobs write
// each value's key text back (writeKeyTexts; 5 when none fits in keyLength), and the batch is
// written, in its order, as the next run. The data records are read where the record files hold
// them, in the blocks they read, and each run reaches the work file in one call. Afterwards file 1
// is closed; the work file stays open as file 2 for the merge. Files 1 and 2 must be free. A
// failure leaves every file as it stands.
void formRuns(JobServices& services, const SortJob& job, BatchStore& batch);

}  // namespace zkl
