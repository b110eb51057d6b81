#include "sortjob/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "services/texts/keyorder.h"
#include "sortjob/jobfile.h"
#include "sortjob/key_text_steps.h"
#include "sortjob/memory_services.h"
#include "sortjob/runs.h"
#include "sortjob/sort_fixture.h"
#include "support/memory_files.h"

namespace zkl {
namespace {

using namespace std::string_literals;

// The index a text job must give, computed apart from the program: each key trimmed of blanks at
// both ends, filled up with blanks and upper-cased, then the record number's two bytes, low byte
// first; the records in the unsigned byte order of these texts.
std::vector<int> textModelIndex(const std::vector<std::string>& keys, int keyLength) {
  std::vector<std::string> sortRecords;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    std::string key = keys[n];
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    key.resize(static_cast<std::size_t>(keyLength), ' ');
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    const int record = static_cast<int>(n) + 1;
    key.push_back(static_cast<char>(record & 0xFF));
    key.push_back(static_cast<char>(record >> 8));
    sortRecords.push_back(key);
  }
  std::sort(sortRecords.begin(), sortRecords.end());  // std::string compares bytes unsigned
  std::vector<int> index;
  for (const std::string& record : sortRecords)
    index.push_back(testing::recordNumberOf(record));
  return index;
}

int runOf(int record) {
  return (record - 1) / kBatchSize + 1;
}

class MergeTest : public testing::SortJobTest {
 protected:
  // Sorts the data records with `keys` and returns the index file's record numbers.
  std::vector<int> sortKeys(const testing::Layout& layout, const std::vector<std::string>& keys,
                            std::string_view keyType = "T") {
    setJob(layout, keyType);
    writeData(layout, keys);
    BatchStore& batch = freshBatch();
    formRuns(services_, job_, batch);
    mergeRuns(services_, job_, batch);
    EXPECT_FALSE(exists("RUNSPOOL.IC")) << "the work file is deleted";
    EXPECT_EQ(failureOf([&] { files_.fileLength(1); }), 52) << "the index file is closed";
    EXPECT_EQ(failureOf([&] { files_.fileLength(2); }), 52) << "the work file is closed";
    return indexRecords();
  }
};

TEST_F(MergeTest, OneRunGivesTheRunsOrder) {
  const std::vector<std::string> keys = {"pear", "Apple", " apple", "zebra", "banana"};
  EXPECT_EQ(sortKeys({8, 1, 6}, keys), (std::vector<int>{2, 3, 5, 1, 4}));
  EXPECT_EQ(readFile("SRTDLIST.ZKL").size(), 10u);
}

// Run 1 holds APPLE, PEAR and 1998 keys after all others; run 2 holds BANANA and ZEBRA.
TEST_F(MergeTest, RunsAreMergedByKey) {
  std::vector<std::string> keys = {"APPLE", "PEAR"};
  for (int n = 3; n <= kBatchSize; ++n)
    keys.push_back("~" + std::to_string(10000 + n));
  keys.push_back("BANANA");
  keys.push_back("ZEBRA");

  const std::vector<int> index = sortKeys({6, 0, 6}, keys);

  ASSERT_EQ(index.size(), keys.size());
  EXPECT_EQ(std::vector<int>(index.begin(), index.begin() + 4),
            (std::vector<int>{1, 2001, 2, 2002}));
  EXPECT_EQ(index, textModelIndex(keys, 6));
}

// Equal values in different runs: the record of the later run comes first.
TEST_F(MergeTest, EqualNumericValuesOfLaterRunsComeFirst) {
  std::vector<std::string> keys(2 * kBatchSize + 1, "7");
  keys[0] = "5";
  keys[kBatchSize] = "5.0";
  keys[2 * kBatchSize] = " 5";

  const std::vector<int> index = sortKeys({4, 0, 4}, keys, "N");

  ASSERT_EQ(index.size(), keys.size());
  EXPECT_EQ(std::vector<int>(index.begin(), index.begin() + 3),
            (std::vector<int>{2 * kBatchSize + 1, kBatchSize + 1, 1}));
}

// Keys above sixteen nines (10^16) merge in order like any other.
TEST_F(MergeTest, NumericKeysAbove10To16MergeInOrder) {
  const std::vector<std::string> keys = {"20000000000000000", "1E16", "5", "3D16",
                                         "9999999999999998"};
  EXPECT_EQ(sortKeys({20, 0, 20}, keys, "N"), (std::vector<int>{3, 5, 2, 1, 4}));
}

// The choice of an output step always finds a run while records are left, since the runs hold
// totalRecords records together. A batch store that counts more (here: records but no run) is a
// defect of the program, reported as one, never a read past the run tables.
TEST_F(MergeTest, AnOutputStepWithoutARunIsADefect) {
  for (const char* keyType : {"T", "N"}) {
    SCOPED_TRACE(keyType);
    setJob({4, 0, 4}, keyType);
    writeData({4, 0, 4}, {});
    BatchStore& batch = freshBatch();
    formRuns(services_, job_, batch);
    batch.runCount = 0;
    batch.totalRecords = 1;
    try {
      mergeRuns(services_, job_, batch);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::Internal);
      EXPECT_EQ(failure.message(), "Unprintable error");
      EXPECT_EQ(failure.exitStatus(), 1);
    }
    files_.closeAll();
  }
}

TEST_F(MergeTest, TheIndexFileHoldsExactlyTheNewRecords) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    const char* oldIndex;  // nullptr: none
    std::string index;
  };
  const std::vector<Case> cases = {
      {"no records, no index file", {}, nullptr, ""},
      {"no records, an old index file", {}, "old records", ""},
      {"an old, longer index file",
       {"C", "A", "B"},
       "old records of an earlier job",
       "\x02\x00\x03\x00\x01\x00"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::ScopedCurrentDir inDir(dir.path());
    if (c.oldIndex) writeFile("SRTDLIST.ZKL", c.oldIndex);

    sortKeys({1, 0, 1}, c.keys);

    ASSERT_TRUE(exists("SRTDLIST.ZKL"));
    EXPECT_EQ(readFile("SRTDLIST.ZKL"), c.index);
  }
}

// A failure of the merge is located in the merge's module, 5: here its open of the index file,
// whose file number is not free.
TEST_F(MergeTest, AFailureOfTheMergeIsLocatedInItsModule) {
  const testing::Layout layout{4, 0, 4};
  setJob(layout);
  writeData(layout, {"BBBB", "AAAA"});
  formRuns(services_, job_, batch());
  files_.openFile("DATA.DAT", 1, 4, FileMode::RandomAccessReadOnly);

  EXPECT_EQ(failureOf([&] { mergeRuns(services_, job_, batch()); }), 55);
  EXPECT_EQ(sites_.last().module, 0x0005);
  EXPECT_FALSE(exists("SRTDLIST.ZKL"));
}

// Random keys with many equal key texts over three runs; the order of equal key texts is that of
// the record numbers' low bytes, then their high bytes.
TEST_F(MergeTest, TextIndexMatchesAnIndependentModel) {
  std::mt19937 random(1);
  const char* pieces[] = {"a", "B", "ab", " a", "b ", "", "\t", "Ab"};
  std::vector<std::string> keys;
  for (int n = 0; n < 4500; ++n)
    keys.push_back(std::string(pieces[random() % 8]) + pieces[random() % 8]);
  EXPECT_EQ(sortKeys({5, 1, 4}, keys), textModelIndex(keys, 4));
}

// Random numeric keys with many equal values over three runs: every record once, values ascending,
// and among equal values the records of later runs first.
TEST_F(MergeTest, NumericIndexIsAnOrderedPermutation) {
  std::mt19937 random(2);
  std::vector<double> values;
  std::vector<std::string> keys;
  for (int n = 0; n < 4500; ++n) {
    const double value = static_cast<double>(static_cast<int>(random() % 41) - 20) / 4;
    values.push_back(value);
    keys.push_back(std::to_string(value));
  }

  const std::vector<int> index = sortKeys({12, 2, 10}, keys, "N");

  std::vector<int> sortedIndex = index;
  std::sort(sortedIndex.begin(), sortedIndex.end());
  std::vector<int> everyRecord(keys.size());
  std::iota(everyRecord.begin(), everyRecord.end(), 1);
  ASSERT_EQ(sortedIndex, everyRecord);
  for (std::size_t k = 1; k < index.size(); ++k) {
    const double before = values[static_cast<std::size_t>(index[k - 1] - 1)];
    const double after = values[static_cast<std::size_t>(index[k] - 1)];
    ASSERT_LE(before, after) << "index record " << k + 1;
    if (before == after) {
      ASSERT_GE(runOf(index[k - 1]), runOf(index[k])) << "index record " << k + 1;
    }
  }
}

// A work file written here, with each key filled up with blanks to keyLength and followed by its
// record number, in runs of kBatchSize: the merge's view of what formRuns left.
std::string workFileBytes(const std::vector<std::string>& keys, int keyLength) {
  std::string bytes;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    std::string key = keys[n];
    key.resize(static_cast<std::size_t>(keyLength), ' ');
    bytes += testing::sortRecord(key, static_cast<int>(n) + 1);
  }
  return bytes;
}

// The work file open as formRuns leaves it: file 2, runRecordField over its whole record.
void openWorkFile(RecordFiles& files, BatchStore& batch, int keyLength, std::int32_t records) {
  files.openFile(kWorkFileName, kWorkFileNumber, keyLength + 2, FileMode::RandomAccess);
  files.startFieldLayout(kWorkFileNumber);
  files.mapField(keyLength + 2, batch.runRecordField);
  batch.totalRecords = records;
  batch.recordsWritten = records;
  batch.runCount = records == 0 ? 1 : (records - 1) / kBatchSize + 1;
}

// Run 1 holds 1 ... 2000, run 2 holds 0.5 and 3000. A key text that does not read (beyond the
// 8-byte range) fails as soon as an output step compares it, with the index file created and every
// record before written.
TEST_F(MergeTest, AKeyTextThatDoesNotReadFailsInTheNextOutputStep) {
  constexpr int kKeyLength = 22;
  const char* const kBeyond = "1.797693134862316D+308";
  struct Case {
    const char* what;
    int badRecord;
    std::vector<int> index;  // written before the failure
  };
  const std::vector<Case> cases = {
      {"the first record of run 2", 2001, {}},
      {"the first record of run 1", 1, {}},
      {"the second record of run 2", 2002, {2001}},
      {"the second record of run 1", 2, {2001, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::ScopedCurrentDir inDir(dir.path());
    std::vector<std::string> keys;
    for (int n = 1; n <= kBatchSize; ++n)
      keys.push_back(std::to_string(n));
    keys.push_back(".5");
    keys.push_back("3000");
    keys[static_cast<std::size_t>(c.badRecord - 1)] = kBeyond;
    writeFile("RUNSPOOL.IC", workFileBytes(keys, kKeyLength));
    setJob({kKeyLength, 0, kKeyLength}, "N");
    BatchStore& batch = freshBatch();
    openWorkFile(files_, batch, kKeyLength, static_cast<std::int32_t>(keys.size()));

    EXPECT_EQ(failureOf([&] { mergeRuns(services_, job_, batch); }), 6);
    EXPECT_EQ(sites_.last().module, 0x0005) << "the merge's call";
    files_.closeAll();
    ASSERT_TRUE(exists("SRTDLIST.ZKL")) << "the index file is created";
    EXPECT_EQ(indexRecords(), c.index);
    EXPECT_TRUE(exists("RUNSPOOL.IC"));
  }
}

// The run tables of the merge by its steps, for either key type: set up from the work file (each
// run's records left, its next record there and its current record read into `current`), then the
// index file opened as file 3 with its one field.
class StepsRuns {
 public:
  StepsRuns(JobServices& services, BatchStore& batch)
      : texts_(services.texts),
        files_(services.files),
        batch_(batch),
        count_(batch.runCount),
        remaining_(static_cast<std::size_t>(count_) + 1),
        nextRecord_(static_cast<std::size_t>(count_) + 1),
        current_(texts_, count_) {
    for (std::int32_t r = 1; r <= count_; ++r) {
      const auto i = static_cast<std::size_t>(r);
      remaining_[i] = r < count_ ? kBatchSize : batch.totalRecords - (count_ - 1) * kBatchSize;
      nextRecord_[i] = (r - 1) * kBatchSize + 1;
      files_.readRecord(kWorkFileNumber, nextRecord_[i]);
      texts_.assign(current_[r], batch.runRecordField);
    }
    files_.openFile(kIndexFileName, kIndexFileNumber, 2, FileMode::RandomAccess);
    files_.startFieldLayout(kIndexFileNumber);
    files_.mapField(2, indexField_);
  }

  std::int32_t count() const { return count_; }
  bool hasRecords(std::int32_t r) const { return remaining_[static_cast<std::size_t>(r)] > 0; }
  Text& current(std::int32_t r) { return current_[r]; }

  // An output step's end: the record number at the end of `smallest` written as index record k,
  // and run `best` refilled from the work file.
  void output(std::int32_t k, const Text& smallest, std::int32_t best) {
    files_.assignLeft(texts_.rightmost(smallest, 2), indexField_);
    files_.writeRecord(kIndexFileNumber, k);
    const auto b = static_cast<std::size_t>(best);
    --remaining_[b];
    ++nextRecord_[b];
    files_.readRecord(kWorkFileNumber, nextRecord_[b]);
    texts_.assign(current_[best], batch_.runRecordField);
  }

  // The merge's end: the index file cut to its records, the files closed, the work file deleted.
  void finish() {
    files_.truncateFile(kIndexFileNumber, batch_.totalRecords * 2);
    files_.closeFiles();
    files_.deleteFile(kWorkFileName);
  }

 private:
  TextStore& texts_;
  RecordFiles& files_;
  BatchStore& batch_;
  std::int32_t count_;
  std::vector<std::int32_t> remaining_;
  std::vector<std::int32_t> nextRecord_;
  TextArray current_;
  RecordField indexField_;
};

// The numeric merge by its steps: the run tables set up, the index file opened, the sentinel made;
// then for each output step the sentinel copied into `smallest`, each run with records left read
// (the numeric value of its leftmost keyLength bytes) and, when it is the first or not above the
// smallest so far, copied into `smallest`; its record number written and the run refilled.
void mergeNumericRunsBySteps(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  StepsRuns runs(services, batch);
  Text sentinel(texts);
  texts.assign(sentinel, texts.copiesOfFirst(16, "9"));
  Text smallest(texts);
  for (std::int32_t k = 1; k <= batch.totalRecords; ++k) {
    texts.assign(smallest, sentinel);
    std::int32_t best = 0;
    double smallestValue = 0;
    for (std::int32_t r = 1; r <= runs.count(); ++r) {
      if (!runs.hasRecords(r)) continue;
      const double value = testing::keyValueBySteps(services, job, runs.current(r));
      if (best == 0 || value <= smallestValue) {
        texts.assign(smallest, runs.current(r));
        smallestValue = value;
        best = r;
      }
    }
    runs.output(k, smallest, best);
  }
  runs.finish();
}

struct MergeOutcome {
  int failure = 0;
  std::int32_t used = 0;
  int intermediates = 0;
  std::string index;  // none: "-"
  bool operator==(const MergeOutcome&) const = default;
};

using Merge = void (*)(JobServices&, const SortJob&, BatchStore&);

// What `merge` leaves of the runs of `batch` in `s` when it starts with `freeRoom` left in the text
// store.
MergeOutcome mergeOutcome(testing::MemoryServices& s, const SortJob& job, BatchStore& batch,
                          std::int32_t freeRoom, Merge merge) {
  const StoreBlock filler = s.texts.takeBlock(s.texts.freeRoom() - freeRoom);
  MergeOutcome outcome;
  outcome.failure = testing::failureOf([&] { merge(s.services, job, batch); });
  outcome.used = s.texts.used();
  outcome.intermediates = s.texts.intermediateCount();
  s.files.closeAll();
  outcome.index = s.fs.exists("/SRTDLIST.ZKL") ? s.fs.contents("/SRTDLIST.ZKL") : "-";
  return outcome;
}

// A numeric job's merge of the work file `work` (`records` records of keyLength + 2 bytes) on the
// in-memory file system, with `freeRoom` left in the text store when it starts.
MergeOutcome mergeWithRoom(const std::string& work, std::int32_t records, int keyLength,
                           std::int32_t freeRoom, bool bySteps) {
  testing::MemoryServices s;
  s.fs.addFile("/RUNSPOOL.IC", work);
  SortJob job(s.texts);
  s.texts.assign(job.keyType, "N");
  job.keyLength = static_cast<std::int16_t>(keyLength);
  BatchStore batch(s.texts);
  openWorkFile(s.files, batch, keyLength, records);
  return mergeOutcome(s, job, batch, freeRoom, bySteps ? mergeNumericRunsBySteps : mergeRuns);
}

// Three runs whose first records fall from run to run, so that one scan copies a record into
// `smallest` three times; key lengths with a record shorter and longer than the sentinel. A key
// text that does not read, in the middle of run 2, fails the merge there.
TEST(MergeRoomTest, TheNumericMergeFailsWhereItsStepsFail) {
  for (const int keyLength : {6, 20}) {
    for (const bool withBadKey : {false, true}) {
      SCOPED_TRACE(std::to_string(keyLength) + (withBadKey ? " bytes, a bad key" : " bytes"));
      std::vector<std::string> keys;
      for (int n = 0; n < 2 * kBatchSize + 3; ++n) {
        const int run = n / kBatchSize;
        keys.push_back(std::to_string((2 - run) * 100 + n % kBatchSize));
      }
      if (withBadKey) keys[kBatchSize + 10] = "1D400";
      const std::string work = workFileBytes(keys, keyLength);
      const auto records = static_cast<std::int32_t>(keys.size());
      int failures = 0;
      int indexCreated = 0;
      // Up to a few rooms past the first that is large enough.
      for (std::int32_t room = 0, enough = 0; enough < 4; ++room) {
        const MergeOutcome merged = mergeWithRoom(work, records, keyLength, room, false);
        const MergeOutcome steps = mergeWithRoom(work, records, keyLength, room, true);
        ASSERT_EQ(merged, steps) << "free room " << room << ": failure " << merged.failure
                                 << " and " << steps.failure;
        if (merged.failure == 14) {
          ++failures;
          if (merged.index != "-") ++indexCreated;
        } else if (merged.failure != 7) {  // 7: no room for the run tables or the index file
          ++enough;
        }
      }
      EXPECT_GT(failures, 0) << "some room too small";
      EXPECT_GT(indexCreated, 0) << "some failure with the index file created";
      const MergeOutcome ample = mergeWithRoom(work, records, keyLength, 30000, false);
      EXPECT_EQ(ample.failure, withBadKey ? 6 : 0);
      EXPECT_EQ(ample.index.size(), withBadKey ? 2u * 13 : keys.size() * 2);
    }
  }
}

// The numeric merge by its steps, to the end. Where the store's room is too small for the noted
// values to stand for the steps, the steps fail in that output step once two runs have records
// left; an intermediate text held while the merge runs is the other reason they cannot stand (the
// reading's texts might find no intermediate place), and with places and room to spare every output
// step is then made by its steps, which end. Three runs hold equal values spelt four ways: the
// index holds, value by value, the records of the later runs first, each run's in its order.
TEST(MergeRoomTest, TheNumericMergeByItsStepsEndsWithEqualValuesOfLaterRunsFirst) {
  constexpr int kKeyLength = 6;
  struct Record {
    int value;
    int run;
    int number;
  };
  std::vector<std::string> keys;
  std::vector<Record> records;
  const int runLengths[] = {kBatchSize, kBatchSize, 40};
  const int groupLengths[] = {200, 250, 5};  // the values 0..9, 0..7 and 0..7, ascending
  for (int run = 1; run <= 3; ++run) {
    for (int i = 0; i < runLengths[run - 1]; ++i) {
      const int value = i / groupLengths[run - 1];
      const std::string digit = std::to_string(value);
      const std::string spellings[] = {digit, digit + ".0", "0" + digit, digit + "E0"};
      keys.push_back(spellings[i % 4]);
      records.push_back({value, run, static_cast<int>(keys.size())});
    }
  }
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.value != b.value ? a.value < b.value : a.run > b.run;
  });
  std::vector<int> expected;
  for (const Record& record : records)
    expected.push_back(record.number);

  testing::MemoryServices s;
  s.fs.addFile("/RUNSPOOL.IC", workFileBytes(keys, kKeyLength));
  SortJob job(s.texts);
  s.texts.assign(job.keyType, "N");
  job.keyLength = kKeyLength;
  BatchStore batch(s.texts);
  openWorkFile(s.files, batch, kKeyLength, static_cast<std::int32_t>(keys.size()));
  const Text held = s.texts.blanks(1);
  ASSERT_EQ(s.texts.intermediateCount(), 1);

  mergeRuns(s.services, job, batch);

  EXPECT_EQ(s.texts.intermediateCount(), 1);
  EXPECT_FALSE(s.fs.exists("/RUNSPOOL.IC"));
  const std::string index = s.fs.contents("/SRTDLIST.ZKL");
  std::vector<int> numbers;
  for (std::size_t k = 0; k + 1 < index.size(); k += 2)
    numbers.push_back(testing::recordNumberOf(index.substr(k, 2)));
  EXPECT_EQ(index.size(), 2 * keys.size());
  EXPECT_EQ(numbers, expected);
}

// The text merge by its steps: for each output step the sentinel copied into `smallest`, each run
// with records left compared with it and, when not after it, copied into it; its record number
// written and the run refilled.
void mergeTextRunsBySteps(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  StepsRuns runs(services, batch);
  Text sentinel(texts);
  texts.assign(sentinel, texts.copies(job.keyLength + 2, 255));
  Text smallest(texts);
  for (std::int32_t k = 1; k <= batch.totalRecords; ++k) {
    texts.assign(smallest, sentinel);
    std::int32_t best = runs.count() + 1;
    for (std::int32_t r = 1; r <= runs.count(); ++r) {
      if (!runs.hasRecords(r)) continue;
      if (compareKeyText(runs.current(r).view(), smallest.view()) <= 0) {
        texts.assign(smallest, runs.current(r));
        best = r;
      }
    }
    runs.output(k, smallest, best);
  }
  runs.finish();
}

// A job whose runs formRuns forms, as the program forms them (records held in the work file's
// image, numeric values noted as the key texts are written), merged with `freeRoom` left in the
// text store as the merge starts: by mergeRuns or by the steps.
MergeOutcome mergeFormedWithRoom(const testing::Layout& layout,
                                 const std::vector<std::string>& keys, bool numeric,
                                 std::int32_t freeRoom, bool bySteps) {
  testing::MemoryServices s;
  s.fs.addFile("/DATA.DAT", testing::dataRecords(layout, keys));
  SortJob job(s.texts);
  testing::setJob(s.texts, job, layout, numeric ? "N" : "T");
  BatchStore batch(s.texts);
  formRuns(s.services, job, batch);
  const Merge steps = numeric ? mergeNumericRunsBySteps : mergeTextRunsBySteps;
  return mergeOutcome(s, job, batch, freeRoom, bySteps ? steps : mergeRuns);
}

// Runs formed as the program forms them merge, at every room of the store around the points where
// the merge fails (7 for its tables and the index file, 14 for its texts), as their steps merge
// them: text keys shorter and longer than 8 bytes; numeric keys whose key texts are canonical or
// shorter (0.30000000000000004 beside 0.3 in 20 bytes, 9.28 in 12), a key text shorter and a
// record longer than the sentinel.
TEST(MergeRoomTest, FormedRunsMergeWhereTheirStepsMerge) {
  std::mt19937 random(5);
  std::vector<std::string> words;
  for (int n = 0; n < kBatchSize + 300; ++n) {
    std::string word;
    for (int k = static_cast<int>(random() % 9); k >= 0; --k)
      word.push_back("abcAB z"[random() % 7]);
    words.push_back(word);
  }
  const char* const amounts[] = {"0.30000000000000004",
                                 "0.3",
                                 "9.28",
                                 "-1E5",
                                 "12",
                                 "  7.5",
                                 "-0",
                                 "100000",
                                 "3.25e-3",
                                 "0.07"};
  std::vector<std::string> numbers;
  for (int n = 0; n < kBatchSize + 300; ++n)
    numbers.push_back(amounts[random() % std::size(amounts)]);
  struct Case {
    const char* what;
    testing::Layout layout;
    const std::vector<std::string>* keys;
    bool numeric;
  };
  const Case cases[] = {
      {"text keys of 6 bytes", {9, 2, 6}, &words, false},
      {"text keys of 20 bytes", {21, 1, 20}, &words, false},
      {"numeric keys of 12 bytes", {14, 1, 12}, &numbers, true},
      {"numeric keys of 20 bytes", {21, 1, 20}, &numbers, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int failures = 0;
    for (std::int32_t room = 0, enough = 0; enough < 3; ++room) {
      const MergeOutcome merged = mergeFormedWithRoom(c.layout, *c.keys, c.numeric, room, false);
      const MergeOutcome steps = mergeFormedWithRoom(c.layout, *c.keys, c.numeric, room, true);
      ASSERT_EQ(merged, steps) << "free room " << room << ": failure " << merged.failure << " and "
                               << steps.failure;
      if (merged.failure != 0) {
        ++failures;
      } else {
        ++enough;
      }
    }
    EXPECT_GT(failures, 10) << "rooms too small";
    const MergeOutcome ample = mergeFormedWithRoom(c.layout, *c.keys, c.numeric, 20000, false);
    EXPECT_EQ(ample.failure, 0);
    EXPECT_EQ(ample.index.size(), c.keys->size() * 2);
  }
}

// 32,767 records, the most the record numbers hold: 17 runs, the last of 767 records, whose refill
// read after the last record goes to work-file record 32,768.
TEST_F(MergeTest, ThirtyTwoThousandSevenHundredSixtySevenRecordsEndNormally) {
  std::mt19937 random(3);
  std::vector<std::string> keys;
  for (int n = 0; n < 32767; ++n)
    keys.push_back(
        {static_cast<char>('a' + random() % 26), static_cast<char>('a' + random() % 26)});

  const std::vector<int> index = sortKeys({2, 0, 2}, keys);

  EXPECT_EQ(batch().runCount, 17);
  EXPECT_EQ(index, textModelIndex(keys, 2));
}

// The sort job's steps in the program's order, from the job file to the index file: the batch store
// is prepared before the job is read, and the job file and the work file are gone afterwards.
TEST(SortJobStepsTest, AJobFileBecomesAnIndex) {
  testing::TempDir dir;
  testing::ScopedCurrentDir inDir(dir.path());
  CallSites sites;
  TextStore store(sites);
  NumText numbers(store);
  platform::PosixFileSystem fs;
  RecordFiles files(fs, store);
  JobServices services{store, numbers, files};
  dir.write("SORTJOB.ZKL", "\"people.dat\",12\r\nN\r\n5,2\r\n");
  const std::string data =
      "##12.5 #####"
      "##  -3 #####"
      "##1e1  #####";
  dir.write("PEOPLE.DAT", data);

  BatchStore batch = prepareBatchStore(services);
  SortJob job(store);
  readSortJob(services, job);
  formRuns(services, job, batch);
  mergeRuns(services, job, batch);

  EXPECT_EQ(dir.read("SRTDLIST.ZKL"), "\x02\x00\x03\x00\x01\x00"s);
  EXPECT_EQ(dir.read("PEOPLE.DAT"), data);
  EXPECT_FALSE(dir.exists("SORTJOB.ZKL"));
  EXPECT_FALSE(dir.exists("RUNSPOOL.IC"));
}

}  // namespace
}  // namespace zkl
