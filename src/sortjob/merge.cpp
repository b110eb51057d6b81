#include "sortjob/merge.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "services/keytext.h"
#include "services/numtext.h"
#include "services/recordfiles.h"

namespace zkl {
namespace {

constexpr int kSentinelNines = 16;

// The first 8 bytes of a text as one big-endian number (0 bytes beyond its end): texts whose
// numbers differ are ordered as their numbers are.
std::uint64_t prefixOf(std::string_view text) {
  std::uint64_t prefix = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    const auto byte = k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    prefix = (prefix << 8) | byte;
  }
  return prefix;
}

// The run tables: for run r (1..runCount) the records not yet merged, the work-file record number
// of its current record and that record; beside it what the choice compares, worked out once per
// record: its first 8 bytes (text jobs) or the numeric value of its key text (numeric jobs, runs
// with records left). Position 0 is never used.
struct RunTables {
  RunTables(TextStore& texts, std::int32_t runCount)
      : remaining(static_cast<std::size_t>(runCount) + 1),
        nextRecord(static_cast<std::size_t>(runCount) + 1),
        current(texts, runCount),
        prefix(static_cast<std::size_t>(runCount) + 1),
        value(static_cast<std::size_t>(runCount) + 1) {}

  std::vector<std::int32_t> remaining;
  std::vector<std::int32_t> nextRecord;
  TextArray current;
  std::vector<std::uint64_t> prefix;
  std::vector<double> value;
};

std::int32_t& at(std::vector<std::int32_t>& table, std::int32_t run) {
  return table[static_cast<std::size_t>(run)];
}

std::size_t index(std::int32_t run) {
  return static_cast<std::size_t>(run);
}

// Reads run `run`'s work-file record nextRecord[run] into current[run], and notes what the choice
// compares. The numeric value is read only while the run has records left: a record read after the
// run has run out belongs to another run or lies past the end.
void readCurrent(JobServices& services, const SortJob& job, BatchStore& batch, RunTables& runs,
                 std::int32_t run) {
  TextStore& texts = services.texts;
  services.files.readRecord(kWorkFileNumber, at(runs.nextRecord, run));
  texts.assign(runs.current[run], batch.runRecordField);
  if (!job.numericKeys()) {
    runs.prefix[index(run)] = prefixOf(runs.current[run].view());
  } else if (at(runs.remaining, run) > 0) {
    runs.value[index(run)] = keyValueOf(services, job, runs.current[run]);
  }
}

// Sets up the run tables: every run but the last holds BatchSize records, the last the rest.
void startRuns(JobServices& services, const SortJob& job, BatchStore& batch, RunTables& runs) {
  for (std::int32_t r = 1; r <= batch.runCount; ++r) {
    const std::int32_t first = (r - 1) * BatchSize;
    at(runs.remaining, r) = r < batch.runCount ? BatchSize : batch.totalRecords - first;
    at(runs.nextRecord, r) = first + 1;
    readCurrent(services, job, batch, runs, r);
  }
}

// Whether current[r] is not after current[best] in the key text ordering.
bool notAfter(RunTables& runs, std::int32_t r, std::int32_t best) {
  const std::uint64_t a = runs.prefix[index(r)];
  const std::uint64_t b = runs.prefix[index(best)];
  if (a != b) return a < b;
  return compareKeyText(runs.current[r].view(), runs.current[best].view()) <= 0;
}

// The run whose current sort record is the smallest not after the sentinel, the last of equals.
std::int32_t chooseText(std::int32_t runCount, RunTables& runs, const Text& sentinel) {
  std::int32_t best = runCount + 1;
  for (std::int32_t r = 1; r <= runCount; ++r) {
    if (at(runs.remaining, r) <= 0) continue;
    if (best <= runCount ? notAfter(runs, r, best)
                         : compareKeyText(runs.current[r].view(), sentinel.view()) <= 0) {
      best = r;
    }
  }
  return best;
}

// The run whose current key value is the smallest, the last of equals; the step starts with no
// candidate, so a run is chosen whatever its value.
std::int32_t chooseNumeric(std::int32_t runCount, RunTables& runs) {
  std::int32_t best = runCount + 1;
  double smallestValue = std::numeric_limits<double>::infinity();
  for (std::int32_t r = 1; r <= runCount; ++r) {
    if (at(runs.remaining, r) <= 0) continue;
    const double value = runs.value[index(r)];
    if (value <= smallestValue) {
      smallestValue = value;
      best = r;
    }
  }
  return best;
}

// Assigns the record number of `chosen` to the index field as the steps do: `smallest` receives a
// copy of the sentinel (as the scan starts) and then of `chosen`, and its rightmost 2 bytes go to
// the field. Once `smallest` holds a text of the chosen record's length, the two copies leave the
// store as it was, and they and the rightmost text succeed exactly when the store has room for
// the larger of the sentinel's copy and a 2-byte text: then the bytes go to the field directly.
void indexChosen(JobServices& services, const Text& sentinel, Text& smallest, const Text& chosen,
                 RecordField& indexField) {
  TextStore& texts = services.texts;
  const std::int32_t room =
      std::max(TextStore::roomOfText(sentinel.length()), TextStore::roomOfText(2));
  if (chosen.length() >= 2 && smallest.length() == chosen.length() &&
      texts.intermediateCount() == 0 && texts.freeRoom() >= room) {
    services.files.assignLeft(chosen.view().substr(chosen.view().size() - 2), indexField);
    return;
  }
  texts.assign(smallest, sentinel);
  texts.assign(smallest, chosen);
  services.files.assignLeft(texts.rightmost(smallest, 2), indexField);
}

}  // namespace

void mergeRuns(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  RecordFiles& files = services.files;
  const bool numeric = job.numericKeys();

  RunTables runs(texts, batch.runCount);
  startRuns(services, job, batch, runs);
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
        numeric ? chooseNumeric(batch.runCount, runs) : chooseText(batch.runCount, runs, sentinel);
    indexChosen(services, sentinel, smallest, runs.current[best], indexField);
    files.writeRecord(kIndexFileNumber, k);
    --at(runs.remaining, best);
    ++at(runs.nextRecord, best);
    readCurrent(services, job, batch, runs, best);
  }

  files.truncateFile(kIndexFileNumber, batch.totalRecords * 2);
  files.closeFiles();
  files.deleteFile(kWorkFileName);
}

}  // namespace zkl
