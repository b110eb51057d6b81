#include "sortjob/merge.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "services/failure.h"
#include "services/keyorder.h"
#include "services/numtext.h"
#include "services/positionarray.h"
#include "services/recordfiles.h"
#include "services/textstore.h"
#include "sortjob/modules.h"

namespace zkl {
namespace {

// The sites of the calls of the run merge (here() on the line of the call).
constexpr ModuleCallSites<kMergeModule> here{};

// The sentinel of a numeric job is this many 9s. It takes part in no choice: only the room of its
// copy counts, in each output step (indexChosen).
constexpr int kSentinelNines = 16;

// The run tables: for run r (1..runCount) the records not yet merged, the work-file record number
// of its current record and that record; beside it what the choice compares, worked out once per
// record: its first 8 bytes (text jobs) or the numeric value of its key text (numeric jobs, runs
// with records left). A key text whose reading fails has no value: the steps fail on it in the
// scan of the next output step, and so does the merge. Position 0 is never used.
struct RunTables {
  RunTables(TextStore& texts, std::int32_t runCount)
      : remaining(runCount),
        nextRecord(runCount),
        current(texts, runCount, here()),
        prefix(runCount),
        value(runCount),
        unreadable(runCount) {}

  PositionArray<std::int32_t> remaining;
  PositionArray<std::int32_t> nextRecord;
  TextArray current;
  PositionArray<std::uint64_t> prefix;
  PositionArray<double> value;
  PositionArray<std::uint8_t>
      unreadable;                    // numeric jobs: 1 when the run has records left and no value
  std::int32_t unreadableCount = 0;  // the runs marked so
};

// The numeric value of the key text of `record` (its leftmost keyLength bytes) as keyValueOf gives
// it, without taking room; nothing when reading it fails (6, 13).
std::optional<double> readableValueOf(const SortJob& job, std::string_view record) {
  const auto keyLength = static_cast<std::size_t>(std::max(0, static_cast<int>(job.keyLength)));
  std::string_view key = record.substr(0, std::min(record.size(), keyLength));
  // Blanks at the end of a key read as its end does (when it is read whole either way).
  constexpr std::size_t kMaxExaminedBytes = 255;
  if (key.size() < kMaxExaminedBytes) {
    while (!key.empty() && key.back() == ' ')
      key.remove_suffix(1);
  }
  return numericValueIfReadable(key);
}

// Reads run `run`'s work-file record nextRecord[run] into current[run], and notes what the choice
// compares. The numeric value is read only while the run has records left: a record read after the
// run has run out belongs to another run or lies past the end.
void readCurrent(JobServices& services, const SortJob& job, BatchStore& batch, RunTables& runs,
                 std::int32_t run) {
  TextStore& texts = services.texts;
  services.files.readRecord(kWorkFileNumber, runs.nextRecord[run], here());
  texts.assign(runs.current[run], batch.runRecordField, here());
  if (!job.numericKeys()) {
    runs.prefix[run] = keyTextPrefix(runs.current[run].view());
    return;
  }
  bool unreadable = false;
  if (runs.remaining[run] > 0) {
    const std::optional<double> value = readableValueOf(job, runs.current[run].view());
    unreadable = !value;
    if (value) runs.value[run] = *value;
  }
  if ((runs.unreadable[run] != 0) != unreadable) {
    runs.unreadable[run] = unreadable ? 1 : 0;
    runs.unreadableCount += unreadable ? 1 : -1;
  }
}

// Sets up the run tables: every run but the last holds kBatchSize records, the last the rest.
void startRuns(JobServices& services, const SortJob& job, BatchStore& batch, RunTables& runs) {
  for (std::int32_t r = 1; r <= batch.runCount; ++r) {
    const std::int32_t first = (r - 1) * kBatchSize;
    runs.remaining[r] = r < batch.runCount ? kBatchSize : batch.totalRecords - first;
    runs.nextRecord[r] = first + 1;
    readCurrent(services, job, batch, runs, r);
  }
}

// The choice of each output step, kept as a tournament over the runs: each inner node holds the
// better of its two children, so refilling a run replays only its way up to the root. "Better" is
// the order that the linear scan of each output step (merge.h: choosing on "not after" or "not
// above", in increasing run order) gives: the smaller sort record (text jobs; whole records,
// record-number bytes included), or the smaller value and, among equal values, the higher-numbered
// run (numeric jobs). Runs with no records left lose to every other run.
class RunChoice {
 public:
  RunChoice(const RunTables& runs, std::int32_t runCount, bool numeric)
      : runs_(runs), numeric_(numeric) {
    while (leaves_ < runCount)
      leaves_ *= 2;
    tree_ = PositionArray<std::int32_t>(2 * leaves_ - 1);
    for (std::int32_t r = 1; r <= runCount; ++r)
      tree_[leafOf(r)] = r;
    for (std::int32_t node = leaves_ - 1; node >= 1; --node)
      play(node);
  }

  // The best run; 0 when no run has records left.
  std::int32_t best() const { return tree_[1]; }

  // Plays run `run`'s way up again after its current record changed.
  void replay(std::int32_t run) {
    for (std::int32_t node = leafOf(run) / 2; node >= 1; node /= 2)
      play(node);
  }

 private:
  std::int32_t leafOf(std::int32_t run) const { return leaves_ + run - 1; }

  void play(std::int32_t node) {
    const std::int32_t a = tree_[2 * node];
    const std::int32_t b = tree_[2 * node + 1];
    tree_[node] = better(a, b) ? a : b;
  }

  bool better(std::int32_t a, std::int32_t b) const {
    if (a == 0 || runs_.remaining[a] <= 0) return false;
    if (b == 0 || runs_.remaining[b] <= 0) return true;
    if (numeric_) {
      const double va = runs_.value[a];
      const double vb = runs_.value[b];
      return va < vb || (va == vb && a > b);
    }
    const std::uint64_t pa = runs_.prefix[a];
    const std::uint64_t pb = runs_.prefix[b];
    if (pa != pb) return pa < pb;
    const auto order = compareKeyText(runs_.current[a].view(), runs_.current[b].view());
    return order < 0 || (order == 0 && a > b);
  }

  const RunTables& runs_;
  bool numeric_;
  std::int32_t leaves_ = 1;
  PositionArray<std::int32_t> tree_;  // nodes 1..2 x leaves - 1; the leaves hold runs 1..runCount
};

// The run of this output step, 1..runCount: the best run, provided that (text jobs) its record is
// not after the sentinel, as the scan, starting from the sentinel, demands. The runs hold
// totalRecords records together and every sort record is not after the sentinel, so there is
// always one; were there none, the batch store would be inconsistent: a defect.
std::int32_t chooseRun(const RunChoice& choice, const RunTables& runs, bool numeric,
                       const Text& sentinel) {
  const std::int32_t best = choice.best();
  if (best == 0) throw Failure::defect();
  if (!numeric && compareKeyText(runs.current[best].view(), sentinel.view()) > 0) {
    throw Failure::defect();
  }
  return best;
}

// Whether the text operations of indexChosen can be left out: once `smallest` holds a text of the
// chosen record's length (2 bytes or more), the two copies into it leave the store as it was, and
// they and the rightmost text cannot fail when no intermediate text is held and the store has room
// for the larger of the sentinel's copy and a 2-byte text. The chosen record's last 2 bytes are
// then the bytes they give the field.
bool canShortcutIndexSteps(const TextStore& texts, const Text& sentinel, const Text& smallest,
                           const Text& chosen) {
  return chosen.length() >= 2 && smallest.length() == chosen.length() &&
         texts.intermediateCount() == 0 &&
         texts.freeRoom() >=
             std::max(TextStore::roomOfText(sentinel.length()), TextStore::roomOfText(2));
}

// Numeric jobs: whether the steps of the next output step can neither fail nor read a value other
// than the one noted, so that the choice and indexChosen may stand for them: every run with records
// left has a value, and the store has room for each text the steps make on their way beside the
// texts they hold. `smallest` takes a copy of the sentinel while it holds its last record; then
// each run's reading takes its leftmost keyLength bytes and the reader's copy of them one byte
// longer, while `smallest` holds the sentinel (for the first run with records left) or a record.
// A reading takes more room than a record copied into `smallest` and than the record number's 2
// bytes, so those fit too.
bool notedValuesStand(const TextStore& texts, const SortJob& job, const RunTables& runs,
                      const Text& sentinel, const Text& smallest) {
  if (runs.unreadableCount > 0 || texts.intermediateCount() > 0) return false;
  const std::int32_t keyLength = std::max(0, static_cast<int>(job.keyLength));
  const std::int32_t record = TextStore::roomOfText(keyLength + 2);
  const std::int32_t reading =
      TextStore::roomOfText(keyLength) + TextStore::roomOfText(keyLength + 1);
  const std::int32_t held = TextStore::roomOfText(sentinel.length());
  const std::int32_t room = texts.freeRoom() + TextStore::roomOfText(smallest.length());
  return texts.freeRoom() >= held && room >= std::max(held, record) + reading;
}

// Numeric jobs: the output step by its steps, where the noted values may not stand for them. The
// sentinel is copied into `smallest`; each run with records left, in increasing order, has the
// numeric value of its key text read (keyValueOf: room taken and failures raised as there, 6, 13,
// 14), and when it is the first or not above the smallest so far, its record is copied into
// `smallest`; the rightmost 2 bytes of `smallest` go to the index field. Returns the run chosen,
// 1..runCount; a scan that finds no run with records left is a defect (as in chooseRun).
std::int32_t chooseRunBySteps(JobServices& services, const SortJob& job, const RunTables& runs,
                              std::int32_t runCount, const Text& sentinel, Text& smallest,
                              RecordField& indexField) {
  TextStore& texts = services.texts;
  texts.assign(smallest, sentinel, here());
  std::int32_t best = 0;
  double smallestValue = 0;
  for (std::int32_t r = 1; r <= runCount; ++r) {
    if (runs.remaining[r] <= 0) continue;
    const double value = keyValueOf(services, job, runs.current[r], here());
    if (best == 0 || value <= smallestValue) {
      texts.assign(smallest, runs.current[r], here());
      smallestValue = value;
      best = r;
    }
  }
  if (best == 0) throw Failure::defect();
  services.files.assignLeft(texts.rightmost(smallest, 2, here()), indexField);
  return best;
}

}  // namespace

void indexChosen(JobServices& services, const Text& sentinel, Text& smallest, const Text& chosen,
                 RecordField& indexField) {
  if (canShortcutIndexSteps(services.texts, sentinel, smallest, chosen)) {
    services.files.assignLeft(chosen.view().substr(chosen.view().size() - 2), indexField);
    return;
  }
  TextStore& texts = services.texts;
  texts.assign(smallest, sentinel, here());
  texts.assign(smallest, chosen, here());
  services.files.assignLeft(texts.rightmost(smallest, 2, here()), indexField);
}

void mergeRuns(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  RecordFiles& files = services.files;
  JobStep& step = services.notes.step;
  const bool numeric = job.numericKeys();

  step = JobStep::StartingMerge;
  RunTables runs(texts, batch.runCount);
  startRuns(services, job, batch, runs);
  step = JobStep::OpeningIndexFile;
  files.openFile(kIndexFileName, kIndexFileNumber, 2, FileMode::RandomAccess, here());
  files.startFieldLayout(kIndexFileNumber, here());
  RecordField indexField;
  files.mapField(2, indexField, here());
  files.batchWrites(kIndexFileNumber, here());
  Text sentinel(texts);
  if (numeric) {
    texts.assign(sentinel, texts.copiesOfFirst(kSentinelNines, "9", here()), here());
  } else {
    texts.assign(sentinel, texts.copies(job.keyLength + 2, 255, here()), here());
  }

  Text smallest(texts);
  RunChoice choice(runs, batch.runCount, numeric);
  step = JobStep::Merging;
  for (std::int32_t k = 1; k <= batch.totalRecords; ++k) {
    std::int32_t best = 0;
    if (numeric && !notedValuesStand(texts, job, runs, sentinel, smallest)) {
      best = chooseRunBySteps(services, job, runs, batch.runCount, sentinel, smallest, indexField);
    } else {
      best = chooseRun(choice, runs, numeric, sentinel);
      indexChosen(services, sentinel, smallest, runs.current[best], indexField);
    }
    files.writeRecord(kIndexFileNumber, k, here());
    --runs.remaining[best];
    ++runs.nextRecord[best];
    readCurrent(services, job, batch, runs, best);
    choice.replay(best);
  }

  step = JobStep::CuttingIndexFile;
  files.truncateFile(kIndexFileNumber, batch.totalRecords * 2, here());
  step = JobStep::ClosingFiles;
  files.closeFiles({}, here());
  step = JobStep::DeletingWorkFile;
  files.deleteFile(kWorkFileName, here());
}

}  // namespace zkl
