// The run merge: the run tables, the choice of each output step as a tournament over the runs,
// the output step by its steps where the fast path may not stand for them, and mergeRuns.
//
// Sections, in this order:
//   The run tables: the key a run's current record compares by, RunTables, the index records
//     collected (IndexRecords), a run's current record read (readCurrent), startRuns.
//   The choice: the tournament of losers (RunChoice), the run of an output step (chooseRun).
//   Output steps by their steps: the guards (canShortcutIndexSteps, notedValuesStand) and the
//     numeric output step by its steps (chooseRunBySteps); indexChosen.
//   mergeRuns: the set-up, the output steps, the end.
#include "sortjob/merge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/flattextarray.h"
#include "services/texts/keyorder.h"
#include "services/texts/positionarray.h"
#include "services/texts/textstore.h"
#include "sortjob/modules.h"
#include "sortjob/sortrecord.h"

namespace zkl {
namespace {

// The sites of the calls of the run merge (here() on the line of the call).
constexpr ModuleCallSites<kMergeModule> here{};

// ---------------------------------------------------------------------------------------------
// The run tables.

// The sentinel of a numeric job is this many 9s. It takes part in no choice: only the room of its
// copy counts, in each output step (indexChosen).
constexpr int kSentinelNines = 16;

// The key of a run with no records left: after every other.
constexpr std::uint64_t kNoRecords = UINT64_MAX;

// A number that orders as the values do, equal for equal values (-0 and 0 included); v is no NaN.
// Below kNoRecords for every finite v.
std::uint64_t orderOf(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The run tables: for run r (1..runCount) the records not yet merged, the work-file record number
// of its current record and that record; beside it what the choice compares, worked out once per
// record: its first 8 bytes (text jobs) or the numeric value of its key text as a number that
// orders as the values do (numeric jobs, runs with records left). A key text whose reading fails
// has no value: the steps fail on it in the scan of the next output step, and so does the merge.
// Position 0 is never used (no records left).
struct RunTables {
  RunTables(TextStore& texts, std::int32_t runCount)
      : remaining(runCount),
        nextRecord(runCount),
        current(texts, runCount, here()),
        key(runCount, kNoRecords),
        unreadable(runCount),
        ahead(runCount) {}

  PositionArray<std::int32_t> remaining;
  PositionArray<std::int32_t> nextRecord;
  FlatTextArray current;
  // What the choice compares first: the first 8 bytes (text jobs) or orderOf(value) (numeric jobs)
  // while the run has records left; the largest number (kNoRecords) once it has none. A live key
  // of a text job may be that number too; one of a numeric job never is.
  PositionArray<std::uint64_t> key;
  // Numeric jobs: 1 when the run has records left and no value, and how many runs are marked so.
  PositionArray<std::uint8_t> unreadable;
  std::int32_t unreadableCount = 0;
  // The work-file records from nextRecord on that the record files hold in memory, as far as they
  // lie one after another: read where they lie instead of through the record buffer.
  PositionArray<RecordFiles::HeldSpan> ahead;
};

// The index records of the output steps not yet written: collected here and written to the index
// file in one call, from one call site, before any other call of the record files and before
// anything that can fail, so that every byte reaches the file when one writeRecord per record
// would have put it there, and a failure finds every index record before it written.
class IndexRecords final : public RecordFiles::RecordSource {
 public:
  explicit IndexRecords(RecordFiles& files) : files_(files) { bytes_.reserve(2 * kBatch); }

  // The next index record is the 2 bytes of `recordNumber`.
  void add(std::string_view recordNumber) {
    bytes_.append(recordNumber);
    if (bytes_.size() == 2 * kBatch) writeOut();
  }
  // Writes the records collected.
  void writeOut() {
    const auto count = static_cast<std::int32_t>(bytes_.size() / 2);
    if (count != 0) files_.writeRecords(kIndexFileNumber, first_, count, *this, here());
    first_ += count;
    bytes_.clear();
  }
  void put(std::int32_t first, std::int32_t count, char* out) const override {
    std::memcpy(out, bytes_.data() + 2 * static_cast<std::size_t>(first),
                2 * static_cast<std::size_t>(count));
  }

 private:
  static constexpr std::size_t kBatch = 8192;
  RecordFiles& files_;
  std::string bytes_;
  std::int32_t first_ = 1;
};

// Reads run `run`'s work-file record nextRecord[run] into current[run], and notes what the choice
// compares. The numeric value is read only while the run has records left: a record read after the
// run has run out belongs to another run or lies past the end. A record the work file holds in
// memory is taken from there, as readRecord would take it; any other is read by readRecord, after
// the index records collected are written. The value of a record whose key text the run formation
// wrote is the one it noted (what reading the key text gives).
void readCurrent(JobServices& services, const SortJob& job, BatchStore& batch, RunTables& runs,
                 std::int32_t run, IndexRecords& index) {
  TextStore& texts = services.texts;
  const std::int32_t record = runs.nextRecord[run];
  RecordFiles::HeldSpan& ahead = runs.ahead[run];
  if (ahead.count == 0) ahead = services.files.heldRecords(kWorkFileNumber, record);
  std::string_view bytes;
  if (ahead.count > 0) {
    const auto length = static_cast<std::size_t>(batch.runRecordField.width());
    bytes = std::string_view(ahead.bytes, length);
    ahead.bytes += length;
    --ahead.count;
  } else {
    index.writeOut();
    services.files.readRecord(kWorkFileNumber, record, here());
    bytes = batch.runRecordField.view();
  }
  const auto length = static_cast<int>(bytes.size());
  if (length != 0 && texts.surelyHolds(TextStore::roomOfText(length))) {
    // A copy that cannot fail.
    std::memcpy(runs.current.slotFor(run, length), bytes.data(), bytes.size());
    runs.current.setCopied(run, length);
  } else {
    index.writeOut();  // the copy may fail: every index record before is written
    runs.current.assign(run, bytes, here());
  }
  if (!job.numericKeys()) {
    runs.key[run] = runs.remaining[run] > 0 ? keyTextPrefix(runs.current[run]) : kNoRecords;
    return;
  }
  bool unreadable = false;
  if (runs.remaining[run] <= 0) {
    runs.key[run] = kNoRecords;
  } else {
    const bool noted =
        batch.workValues.size() == static_cast<std::size_t>(batch.recordsWritten) + 1 &&
        record >= 1 && record <= batch.recordsWritten;
    const double value = noted ? batch.workValues[static_cast<std::size_t>(record)]
                               : comparedValueOf(job, runs.current[run]);
    unreadable = std::isnan(value);
    if (!unreadable) runs.key[run] = orderOf(value);
  }
  if ((runs.unreadable[run] != 0) != unreadable) {
    runs.unreadable[run] = unreadable ? 1 : 0;
    runs.unreadableCount += unreadable ? 1 : -1;
  }
}

// Sets up the run tables: every run but the last holds kBatchSize records, the last the rest.
void startRuns(JobServices& services, const SortJob& job, BatchStore& batch, RunTables& runs,
               IndexRecords& index) {
  for (std::int32_t r = 1; r <= batch.runCount; ++r) {
    const std::int32_t first = (r - 1) * kBatchSize;
    runs.remaining[r] = r < batch.runCount ? kBatchSize : batch.totalRecords - first;
    runs.nextRecord[r] = first + 1;
    readCurrent(services, job, batch, runs, r, index);
  }
}

// ---------------------------------------------------------------------------------------------
// The choice.

// The choice of each output step, kept as a tournament of losers over the runs: each inner node
// holds the run that lost the match played there, and the winner is kept apart, so that refilling
// the winning run replays only its way up to the root. "Better" is the order that the linear scan
// of each output step (merge.h: choosing on "not after" or "not above", in increasing run order)
// gives: the smaller sort record (text jobs; whole records, record-number bytes included), or the
// smaller value and, among equal values, the higher-numbered run (numeric jobs). Runs with no
// records left lose to every other run.
class RunChoice {
 public:
  RunChoice(const RunTables& runs, std::int32_t runCount, bool numeric)
      : runs_(runs), runCount_(runCount), numeric_(numeric) {
    while (leaves_ < runCount)
      leaves_ *= 2;
    build();
  }

  // The best run; 0 when no run has records left.
  std::int32_t best() const { return live(winner_) ? winner_ : 0; }

  // Plays run `run`'s way up again after its current record changed.
  void replay(std::int32_t run) {
    if (run != winner_) {
      build();  // not the run that won: every match again
      return;
    }
    if (runnerUp_ != 0) {
      // The losers on the winner's way are as they were; its new record beats the best of them,
      // so it wins every match again and no loser changes.
      if (better(run, runnerUp_)) return;
      runnerUp_ = 0;
    }
    std::int32_t winner = run;
    std::uint64_t winnerKey = runs_.key[run];
    std::int32_t* const losers = losers_.data();
    const std::uint64_t* const key = runs_.key.data();
    for (auto node = static_cast<std::uint32_t>(leaves_ + run - 1) / 2; node != 0; node /= 2) {
      const std::int32_t loser = losers[node];
      const std::uint64_t loserKey = key[loser];
      bool loserWins = false;
      if (numeric_) {
        loserWins = wide(loserKey, loser) < wide(winnerKey, winner);
      } else if (loserKey != winnerKey) [[likely]] {
        loserWins = loserKey < winnerKey;
      } else {
        loserWins = better(loser, winner);
      }
      // The two trade places when the loser wins, without a branch to mispredict.
      const std::int32_t trade = (loser ^ winner) & -static_cast<std::int32_t>(loserWins);
      losers[node] = loser ^ trade;
      winner ^= trade;
      winnerKey ^=
          (loserKey ^ winnerKey) & (std::uint64_t{0} - static_cast<std::uint64_t>(loserWins));
    }
    winner_ = winner;
    // The same run won again, as it does in a long stretch of a run whose records come first: the
    // best loser on its way is noted, for the next replay.
    if (winner == run) {
      for (auto node = static_cast<std::uint32_t>(leaves_ + run - 1) / 2; node != 0; node /= 2) {
        const std::int32_t loser = losers[node];
        if (runnerUp_ == 0 || better(loser, runnerUp_)) runnerUp_ = loser;
      }
      if (!live(runnerUp_)) runnerUp_ = 0;
    }
  }

 private:
  // Whether run `run` (0 for a leaf that stands for no run) has records left.
  bool live(std::int32_t run) const { return run != 0 && runs_.remaining[run] > 0; }

  // A numeric job's key and run as one number: the smaller value, then the higher run, is smaller.
  __extension__ using Wide = unsigned __int128;
  static Wide wide(std::uint64_t key, std::int32_t run) {
    return (Wide{key} << 32) | ~static_cast<std::uint32_t>(run);
  }

  void build() {
    std::vector<std::int32_t> winners(2 * static_cast<std::size_t>(leaves_));
    losers_.assign(static_cast<std::size_t>(leaves_), 0);
    for (std::int32_t leaf = 0; leaf < leaves_; ++leaf)
      winners[static_cast<std::size_t>(leaves_ + leaf)] = leaf < runCount_ ? leaf + 1 : 0;
    for (std::int32_t node = leaves_ - 1; node >= 1; --node) {
      const std::int32_t a = winners[static_cast<std::size_t>(2 * node)];
      const std::int32_t b = winners[static_cast<std::size_t>(2 * node + 1)];
      const bool aWins = better(a, b);
      winners[static_cast<std::size_t>(node)] = aWins ? a : b;
      losers_[static_cast<std::size_t>(node)] = aWins ? b : a;
    }
    winner_ = winners[1];
    runnerUp_ = 0;
  }

  bool better(std::int32_t a, std::int32_t b) const {
    const bool aLive = live(a);
    if (aLive != live(b)) return aLive;
    if (!aLive) return false;
    if (numeric_) return wide(runs_.key[a], a) < wide(runs_.key[b], b);
    if (runs_.key[a] != runs_.key[b]) return runs_.key[a] < runs_.key[b];
    const auto order = compareKeyText(runs_.current[a], runs_.current[b]);
    return order < 0 || (order == 0 && a > b);
  }

  const RunTables& runs_;
  std::int32_t runCount_;
  bool numeric_;
  std::int32_t leaves_ = 1;
  std::vector<std::int32_t> losers_;  // nodes 1..leaves - 1; leaf l stands for run l + 1
  std::int32_t winner_ = 0;
  // When not 0: the best of the losers on the winner's way, all of them live.
  std::int32_t runnerUp_ = 0;
};

// The run of this output step, 1..runCount: the best run, provided that (text jobs) its record is
// not after the sentinel, as the scan, starting from the sentinel, demands. The runs hold
// totalRecords records together and every sort record is not after the sentinel, so there is
// always one; were there none, the batch store would be inconsistent: a defect.
std::int32_t chooseRun(const RunChoice& choice, const RunTables& runs, bool numeric,
                       const Text& sentinel) {
  const std::int32_t best = choice.best();
  if (best == 0) throw Failure::defect();
  // A record of 8 bytes or more whose first 8 are not all 255 is before a sentinel of as many 255s.
  const bool beforeSentinel = runs.key[best] != kNoRecords && runs.current.length(best) >= 8 &&
                              sentinel.length() >= 8 &&
                              keyTextPrefix(sentinel.view()) == kNoRecords;
  if (!numeric && !beforeSentinel && compareKeyText(runs.current[best], sentinel.view()) > 0) {
    throw Failure::defect();
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Output steps by their steps.

// Whether indexChosen's steps can be left out: once `smallest` holds a text of the chosen record's
// length (2 bytes or more), the two copies into it leave the store as it was, and they and the
// rightmost text cannot fail when the store surely holds the larger of the sentinel's copy and a
// 2-byte text. The chosen record's last 2 bytes are then the bytes they give the field.
bool canShortcutIndexSteps(const TextStore& texts, const Text& sentinel, const Text& smallest,
                           std::string_view chosen) {
  return chosen.size() >= static_cast<std::size_t>(kRecordNumberBytes) &&
         static_cast<std::size_t>(smallest.length()) == chosen.size() &&
         texts.surelyHolds(std::max(TextStore::roomOfText(sentinel.length()),
                                    TextStore::roomOfText(kRecordNumberBytes)));
}

// Numeric jobs: whether the steps of the next output step can neither fail nor read a value other
// than the one noted, so that the choice and indexChosen may stand for them: every run with records
// left has a value, and the store surely holds each text the steps make on their way beside the
// texts they hold. `smallest` takes a copy of the sentinel while it holds its last record; then
// each run's reading (roomToReadKeyValue) takes its room while `smallest` holds the sentinel (for
// the first run with records left) or a record, the room of the last record it held given back.
// A reading takes more room than a record copied into `smallest` and than the record number's 2
// bytes, so those fit too.
bool notedValuesStand(const TextStore& texts, const SortJob& job, const RunTables& runs,
                      const Text& sentinel, const Text& smallest) {
  if (runs.unreadableCount > 0) return false;
  const auto keyLength = static_cast<std::int32_t>(job.keyWidth());
  const std::int32_t record = TextStore::roomOfText(keyLength + kRecordNumberBytes);
  const std::int32_t reading = roomToReadKeyValue(keyLength);
  const std::int32_t held = TextStore::roomOfText(sentinel.length());
  const std::int32_t givenBack = TextStore::roomOfText(smallest.length());
  return texts.surelyHolds(held) && texts.surelyHolds(std::max(held, record) + reading - givenBack);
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

void indexChosen(JobServices& services, const Text& sentinel, Text& smallest,
                 std::string_view chosen, RecordField& indexField) {
  if (canShortcutIndexSteps(services.texts, sentinel, smallest, chosen)) {
    services.files.assignLeft(chosen.substr(chosen.size() - kRecordNumberBytes), indexField);
    return;
  }
  TextStore& texts = services.texts;
  texts.assign(smallest, sentinel, here());
  texts.assign(smallest, chosen, here());
  services.files.assignLeft(texts.rightmost(smallest, 2, here()), indexField);
}

// ---------------------------------------------------------------------------------------------
// mergeRuns.

void mergeRuns(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  RecordFiles& files = services.files;
  JobStep& step = services.notes.step;
  const bool numeric = job.numericKeys();

  step = JobStep::StartingMerge;
  RunTables runs(texts, batch.runCount);
  IndexRecords index(files);
  startRuns(services, job, batch, runs, index);
  step = JobStep::OpeningIndexFile;
  // Never the data file, whatever name it has been given since its open.
  files.openFile(
      kIndexFileName, kIndexFileNumber, 2, FileMode::RandomAccess,
      {DistinctFile::noted(services.dataFile.identity, services.notes.dataFilePath,
                           FailureNumber::PathFileAccessError, tagOf(FileRole::DataFile))},
      tagOf(FileRole::IndexFile), here());
  files.startFieldLayout(kIndexFileNumber, here());
  RecordField indexField;
  files.mapField(2, indexField, here());
  files.batchWrites(kIndexFileNumber, here());
  Text sentinel(texts);
  if (numeric) {
    texts.assign(sentinel, texts.copiesOfFirst(kSentinelNines, "9", here()), here());
  } else {
    texts.assign(sentinel, texts.copies(job.sortRecordLength(), 255, here()), here());
  }

  // Each output step's index record is collected (IndexRecords) where the chosen record's number
  // can be taken as it is; where the text operations must make it, it goes to the file by them.
  Text smallest(texts);
  RunChoice choice(runs, batch.runCount, numeric);
  step = JobStep::Merging;
  for (std::int32_t k = 1; k <= batch.totalRecords; ++k) {
    std::int32_t best = 0;
    if (numeric && !notedValuesStand(texts, job, runs, sentinel, smallest)) {
      index.writeOut();  // the steps may fail: every index record before is written
      best = chooseRunBySteps(services, job, runs, batch.runCount, sentinel, smallest, indexField);
      index.add(indexField.view());
    } else {
      best = chooseRun(choice, runs, numeric, sentinel);
      const std::string_view chosen = runs.current[best];
      if (canShortcutIndexSteps(texts, sentinel, smallest, chosen)) {
        index.add(chosen.substr(chosen.size() - kRecordNumberBytes));
      } else {
        index.writeOut();
        indexChosen(services, sentinel, smallest, chosen, indexField);
        index.add(indexField.view());
      }
    }
    --runs.remaining[best];
    ++runs.nextRecord[best];
    readCurrent(services, job, batch, runs, best, index);
    choice.replay(best);
  }
  index.writeOut();

  step = JobStep::CuttingIndexFile;
  files.truncateFile(kIndexFileNumber, batch.totalRecords * 2, here());
  step = JobStep::ClosingFiles;
  const std::optional<FileIdentity> workFile = files.identityOf(kWorkFileNumber);
  files.closeFiles({}, here());
  step = JobStep::DeletingWorkFile;
  // Only while its name still names the work file: another file put in its place stays.
  files.deleteFile(kWorkFileName, workFile, tagOf(FileRole::WorkFile), here());
}

}  // namespace zkl
