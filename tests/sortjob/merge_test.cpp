#include "sortjob/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sortjob/jobfile.h"
#include "sortjob/runs.h"
#include "sortjob/sort_fixture.h"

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
