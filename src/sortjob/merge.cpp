#include "sortjob/merge.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "services/keytext.h"
#include "services/numtext.h"
#include "services/recordfiles.h"

namespace zkl {
namespace {

constexpr int kSentinelNines = 16;

// The run tables: for run r (1..runCount) the records not yet merged, the work-file record number
// of its current record and that record. Position 0 is never used.
struct RunTables {
  RunTables(TextStore& texts, std::int32_t runCount)
      : remaining(static_cast<std::size_t>(runCount) + 1),
        nextRecord(static_cast<std::size_t>(runCount) + 1),
        current(texts, runCount) {}

  std::vector<std::int32_t> remaining;
  std::vector<std::int32_t> nextRecord;
  TextArray current;
};

std::int32_t& at(std::vector<std::int32_t>& table, std::int32_t run) {
  return table[static_cast<std::size_t>(run)];
}

// Reads run `run`'s work-file record nextRecord[run] into current[run].
void readCurrent(JobServices& services, BatchStore& batch, RunTables& runs, std::int32_t run) {
  services.files.readRecord(kWorkFileNumber, at(runs.nextRecord, run));
  services.texts.assign(runs.current[run], batch.runRecordField);
}

// Sets up the run tables: every run but the last holds BatchSize records, the last the rest.
void startRuns(JobServices& services, BatchStore& batch, RunTables& runs) {
  for (std::int32_t r = 1; r <= batch.runCount; ++r) {
    const std::int32_t first = (r - 1) * BatchSize;
    at(runs.remaining, r) = r < batch.runCount ? BatchSize : batch.totalRecords - first;
    at(runs.nextRecord, r) = first + 1;
    readCurrent(services, batch, runs, r);
  }
}

// The run whose current sort record is the smallest, the last of equals; `smallest` receives a
// copy of that record.
std::int32_t chooseText(TextStore& texts, std::int32_t runCount, RunTables& runs,
                        const Text& sentinel, Text& smallest) {
  std::int32_t best = runCount + 1;
  texts.assign(smallest, sentinel);
  for (std::int32_t r = 1; r <= runCount; ++r) {
    if (at(runs.remaining, r) <= 0) continue;
    if (compareKeyText(runs.current[r].view(), smallest.view()) <= 0) {
      texts.assign(smallest, runs.current[r]);
      best = r;
    }
  }
  return best;
}

// The run whose current key value is the smallest, the last of equals; the step starts with no
// candidate, so a run is chosen whatever its value.
std::int32_t chooseNumeric(JobServices& services, const SortJob& job, std::int32_t runCount,
                           RunTables& runs, const Text& sentinel, Text& smallest) {
  TextStore& texts = services.texts;
  std::int32_t best = runCount + 1;
  texts.assign(smallest, sentinel);
  double smallestValue = std::numeric_limits<double>::infinity();
  for (std::int32_t r = 1; r <= runCount; ++r) {
    if (at(runs.remaining, r) <= 0) continue;
    const double value =
        services.numbers.numericValue(texts.leftmost(runs.current[r], job.keyLength));
    if (value <= smallestValue) {
      texts.assign(smallest, runs.current[r]);
      smallestValue = value;
      best = r;
    }
  }
  return best;
}

}  // namespace

void mergeRuns(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  RecordFiles& files = services.files;
  const bool numeric = job.numericKeys();

  RunTables runs(texts, batch.runCount);
  startRuns(services, batch, runs);
  files.openFile(kIndexFileName, kIndexFileNumber, 2, FileMode::RandomAccess);
  files.startFieldLayout(kIndexFileNumber);
  RecordField indexField;
  files.mapField(2, indexField);
  files.batchWrites(kIndexFileNumber);
  Text sentinel(texts);
  if (numeric) {
    texts.assign(sentinel, texts.copiesOfFirst(kSentinelNines, "9"));
  } else {
    texts.assign(sentinel, texts.copies(job.keyLength + 2, 255));
  }

  Text smallest(texts);
  for (std::int32_t k = 1; k <= batch.totalRecords; ++k) {
    const std::int32_t best =
        numeric ? chooseNumeric(services, job, batch.runCount, runs, sentinel, smallest)
                : chooseText(texts, batch.runCount, runs, sentinel, smallest);
    files.assignLeft(texts.rightmost(smallest, 2), indexField);
    files.writeRecord(kIndexFileNumber, k);
    --at(runs.remaining, best);
    ++at(runs.nextRecord, best);
    readCurrent(services, batch, runs, best);
  }

  files.truncateFile(kIndexFileNumber, batch.totalRecords * 2);
  files.closeFiles();
  files.deleteFile(kWorkFileName);
}

}  // namespace zkl
