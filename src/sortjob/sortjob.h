// Types every module of the sort job shares: the job, and the services the modules work through;
// and the rule every fast path of the sort job keeps.
//
// The steps. What the sort job does is defined operation by operation: the text operations of the
// text store (services/texts/textstore.h) and the calls of the record files, made one after the
// other, each taking its room in the store and failing as the service says. Those operations, in
// their order, are "the steps" of a part of the job, and each function's contract says what they
// are (a sort record's steps in sortrecord.h, a key text's in runs.h, an output step's in merge.h);
// the numeric quicksort's partitioning steps (quicksort.h) are steps too, for the order of equal
// values rests on them. What the steps do is what a caller sees: the results, the room the store
// holds after each step (so that 14 "Out of string space", 16 "String formula too complex" and 7
// "Out of memory" come at the same points), every other failure, and the failure's location, the
// module and source line of the sort job's call that failed (SSSS:OOOO, modules.h), which therefore
// changes when that call moves.
//
// A fast path stands for a run of steps: it gives their result, leaves the store the room in use
// and the number of intermediate texts they leave, and fails where and as they fail. It is taken
// only where its guard shows that the steps cannot fail for room or intermediate places (the store
// surely holds the most room they take at a time: TextStore::surelyHolds), and otherwise the steps
// are made. Each fast path has a twin test that sweeps the store's capacity across the point where
// the steps start to fit, with intermediate texts held and none, and compares the two: results,
// failures, room in use and intermediate texts (tests/sortjob/shortcuts_test.cpp, key_value_test,
// key_texts_test, quicksort_steps_test, merge_test's MergeRoomTest); sortrecord_test ties the
// bytes of a sort record made both ways to the normalised key text callers search by.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"

namespace zkl {

// The bytes of a record number at the end of a sort record: its 2-byte integer text.
inline constexpr int kRecordNumberBytes = 2;

// What the job file asks for; read once, constant afterwards.
struct SortJob {
  explicit SortJob(TextStore& store) noexcept : dataFileName(store), keyType(store) {}

  Text dataFileName;
  std::int16_t recordLength = 0;
  // Exactly the one-byte text "N" selects numeric keys; anything else text keys.
  Text keyType;
  std::int16_t keyLength = 0;
  // The bytes of a record ahead of its key.
  std::int16_t keyOffset = 0;

  bool numericKeys() const noexcept { return keyType.view() == "N"; }
  // The bytes of a sort record (sortrecord.h), and so of a work-file record: the key and the
  // record number's kRecordNumberBytes.
  int sortRecordLength() const noexcept { return keyLength + kRecordNumberBytes; }
  // The bytes of the key: keyLength, or 0 for a negative one (which the steps refuse with 5
  // wherever it counts).
  std::size_t keyWidth() const noexcept {
    return static_cast<std::size_t>(std::max(0, static_cast<int>(keyLength)));
  }
};

// What the sort job is doing: each module notes the step it begins, so that a failure can be
// explained in the user's terms (sortjob/explain.h). Noted once a step, never once a record: the
// record a step is at follows from the batch counters.
enum class JobStep : std::uint8_t {
  Starting,        // the start, the batch store's table
  ReadingJobFile,  // its open, its five items, its close
  DeletingJobFile,
  OpeningWorkFile,  // its open and its record field
  OpeningDataFile,  // its open and its fields: prefix, key and rest
  CountingRecords,
  ReadingBatch,      // reading the data records of a batch and making their sort records
  ReadingKeyValues,  // numeric jobs: the values of the batch's keys
  SortingBatch,
  WritingKeyTexts,  // numeric jobs: each value's key text written back into its sort record
  WritingRun,
  ClosingDataFile,
  StartingMerge,     // the run tables and the first record of each run
  OpeningIndexFile,  // its open, its field and the sentinel
  Merging,
  CuttingIndexFile,
  ClosingFiles,
  DeletingWorkFile,
  Ending,  // the closing text, the normal end
};

// The notes of what the sort job is doing and what it found on its way that the job does not
// keep. Written by the modules, read only to explain a failure and to warn.
struct JobNotes {
  JobStep step = JobStep::Starting;
  // Whether the job has been read whole: from then on the SortJob holds its values.
  bool jobRead() const noexcept { return step > JobStep::DeletingJobFile; }
  // The job file: the items read whole so far (0 to 5), whether an LF that ends no line was met,
  // and the text of the integer item read last (or being read).
  int itemsRead = 0;
  bool loneLineFeed = false;
  std::string itemText;
  // The data file: its path, and its length once taken (-1 before).
  std::string dataFilePath;
  std::int64_t dataFileLength = -1;
};

// What the sort job saw of its data file that later steps look at again: the file as its open
// found it (device and inode 0, no file, before that open), which the index file's open refuses to
// be; and its length and times when its records were counted, which must be the same once its last
// record has been read.
struct DataFileSeen {
  FileIdentity identity;
  FileVersion counted;
};

// The run-time services the sort job uses (not owned: the program makes them once), the notes of
// what it is doing, and what it saw of its data file.
struct JobServices {
  TextStore& texts;
  NumText& numbers;
  RecordFiles& files;
  JobNotes notes{};
  DataFileSeen dataFile{};
};

}  // namespace zkl
