// Types every module of the sort job shares: the job, and the services the modules work through.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/numtext.h"
#include "services/recordfiles.h"
#include "services/textstore.h"

namespace zkl {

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
  // The bytes of the key: keyLength, or 0 for a negative one (which the steps refuse with 5
  // wherever it counts).
  std::size_t keyWidth() const noexcept {
    return static_cast<std::size_t>(std::max(0, static_cast<int>(keyLength)));
  }
};

// The records the sort job counts in a data file of `length` bytes (0 or more) with records of
// `recordLength` bytes (as the job gives it, not 0): the length over the record length in
// extended precision, rounded half to even. The count fails beyond kMaxCountedRecords (runs.h).
inline std::int64_t countedRecords(std::int64_t length, int recordLength) {
  return static_cast<std::int64_t>(
      std::nearbyint(static_cast<long double>(length) / static_cast<long double>(recordLength)));
}

// The most records a count can give, as a 16-bit integer: a larger one fails with 6 "Overflow".
inline constexpr std::int64_t kMaxCountedRecords = 32767;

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
