#include "sortjob/quicksort.h"
#include "sortjob/quicksort_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "services/failure.h"
#include "services/textstore.h"

namespace zkl {
namespace {

using namespace std::string_literals;
using testing::numericSteps;

constexpr int kUpper = 2000;

// A sort record: the key text and the 2-byte record number, low byte first.
std::string sortRecord(const std::string& key, int recordNumber) {
  std::string bytes = key;
  bytes.push_back(static_cast<char>(recordNumber & 0xFF));
  bytes.push_back(static_cast<char>((recordNumber >> 8) & 0xFF));
  return bytes;
}

int recordNumberOf(std::string_view record) {
  const auto low = static_cast<unsigned char>(record[record.size() - 2]);
  const auto high = static_cast<unsigned char>(record[record.size() - 1]);
  return static_cast<std::int16_t>(low | (high << 8));
}

class QuicksortTest : public ::testing::Test {
 protected:
  // Puts `records` at positions 1..n of sortRecords.
  void fill(const std::vector<std::string>& records) {
    for (std::size_t n = 0; n < records.size(); ++n)
      store_.assign(sortRecords_[static_cast<int>(n) + 1], std::string_view(records[n]));
  }
  std::vector<std::string> contents(int from, int to) const {
    std::vector<std::string> result;
    for (int n = from; n <= to; ++n)
      result.emplace_back(sortRecords_[n].view());
    return result;
  }
  std::vector<int> recordNumbers(int count) const {
    std::vector<int> result;
    for (int n = 1; n <= count; ++n)
      result.push_back(recordNumberOf(sortRecords_[n].view()));
    return result;
  }
  // Sorts numeric keys `values` (record n holds values[n-1] and the record number n alone, as after
  // the numeric pre-pass) and returns the record numbers in their sorted order.
  std::vector<int> sortNumeric(const std::vector<double>& values) {
    PositionArray<double> keyValues(kUpper);
    std::vector<std::string> records;
    for (std::size_t n = 0; n < values.size(); ++n) {
      keyValues[static_cast<int>(n) + 1] = values[n];
      records.push_back(sortRecord("", static_cast<int>(n) + 1));
    }
    fill(records);
    const int count = static_cast<int>(values.size());
    numericQuicksort(store_, keyValues, sortRecords_, count);
    for (int n = 1; n <= count; ++n) {
      const int record = recordNumberOf(sortRecords_[n].view());
      EXPECT_EQ(keyValues[n], values[static_cast<std::size_t>(record - 1)])
          << "position " << n << " lost its companion sort record";
    }
    return recordNumbers(count);
  }

  CallSites sites_;
  TextStore store_{sites_};
  TextArray sortRecords_{store_, kUpper};
};

TEST_F(QuicksortTest, TextBatchesSortByWholeSortRecord) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"one record", {sortRecord("ONLY", 7)}, {7}},
      {"B A C", {sortRecord("B", 1), sortRecord("A", 2), sortRecord("C", 3)}, {2, 1, 3}},
      {"equal keys by the stored low byte first: 256 (0, 1) before 1 (1, 0)",
       {sortRecord("SMITH   ", 1), sortRecord("SMITH   ", 256)},
       {256, 1}},
      {"a blank is before a letter, a tab before a blank",
       {sortRecord("SMITHS  ", 1), sortRecord("SMITH   ", 2), sortRecord("\tABC    ", 3),
        sortRecord("        ", 4), sortRecord(std::string(8, '\0'), 5)},
       {5, 3, 4, 2, 1}},
      {"bytes compare unsigned", {sortRecord("\x82", 1), sortRecord("z", 2)}, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill(c.records);
    sortByKeyText(store_, sortRecords_, static_cast<int>(c.records.size()));
    EXPECT_EQ(recordNumbers(static_cast<int>(c.records.size())), c.expected);
  }
}

TEST_F(QuicksortTest, TouchesOnlyPositionsOfTheBatch) {
  fill({sortRecord("Z", 1), sortRecord("Y", 2), sortRecord("X", 3), sortRecord("A", 4)});
  store_.assign(sortRecords_[0], "position 0");
  const auto before = contents(0, 4);

  sortByKeyText(store_, sortRecords_, 0);
  EXPECT_EQ(contents(0, 4), before) << "an empty batch is left unchanged";

  sortByKeyText(store_, sortRecords_, 3);
  EXPECT_EQ(recordNumbers(4), (std::vector<int>{3, 2, 1, 4}));
  EXPECT_EQ(sortRecords_[0].view(), "position 0");

  PositionArray<double> keyValues(kUpper, 0.0);
  keyValues[0] = -7;
  numericQuicksort(store_, keyValues, sortRecords_, 0);
  EXPECT_EQ(keyValues[0], -7);
  EXPECT_EQ(recordNumbers(4), (std::vector<int>{3, 2, 1, 4}));
}

TEST_F(QuicksortTest, FullBatchesSortSortedReversedAndShuffledKeys) {
  std::vector<std::string> sorted;
  for (int n = 1; n <= kUpper; ++n) {
    char key[8];
    std::snprintf(key, sizeof key, "K%05d", n);
    sorted.push_back(sortRecord(key, n));
  }
  std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
  std::vector<std::string> shuffled = sorted;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
  for (const auto* input : {&sorted, &reversed, &shuffled}) {
    fill(*input);
    sortByKeyText(store_, sortRecords_, kUpper);
    EXPECT_EQ(contents(1, kUpper), sorted);
  }
}

TEST_F(QuicksortTest, NumericKeysSortByValue) {
  EXPECT_EQ(sortNumeric({10, 9, 100}), (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(sortNumeric({-0.5, 1e300, -1e300, 0.25, 5e-324}), (std::vector<int>{3, 1, 5, 4, 2}));
}

// The order of equal values is the one the partitioning steps give, not a stable one. Hand-worked:
// the pivot 2 (record 1) is passed by nothing; record 3 moves into the hole, record 2 is passed
// over by the left scan, the pivot lands at position 3; then the range (1, 2) with pivot record 3
// finds record 2 not below it and stays.
TEST_F(QuicksortTest, EqualNumericValuesTakeThePartitioningOrder) {
  EXPECT_EQ(sortNumeric({2, 1, 1}), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(sortNumeric({1, 2, 1}), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(sortNumeric({0.0, -0.0, 0.0}), (std::vector<int>{1, 2, 3})) << "-0 equals 0";
}

TEST_F(QuicksortTest, EqualNumericValuesInAFullBatchFollowTheSteps) {
  std::mt19937 random(7);
  for (const int distinct : {1, 3, 50}) {
    SCOPED_TRACE(distinct);
    std::vector<double> values;
    for (int n = 0; n < kUpper; ++n)
      values.push_back(static_cast<double>(random() % static_cast<unsigned>(distinct)));
    EXPECT_EQ(sortNumeric(values), numericSteps(values));
  }
}

// While a batch is sorted the store holds the pivot copy and one spare copy of a sort record.
TEST(QuicksortRoomTest, ChargesThePivotAndOneSpareCopy) {
  const std::vector<std::string> records = {sortRecord("CC", 1), sortRecord("AA", 2),
                                            sortRecord("BB", 3)};
  const std::int32_t room = TextStore::roomOfTable(4) +
                            static_cast<std::int32_t>(records.size() + 2) *
                                TextStore::roomOfText(static_cast<std::int32_t>(records[0].size()));
  for (const std::int32_t capacity : {room, room - 1}) {
    SCOPED_TRACE(capacity);
    CallSites sites;
    TextStore store(sites, capacity);
    TextArray sortRecords(store, 3);
    for (int n = 1; n <= 3; ++n)
      store.assign(sortRecords[n], std::string_view(records[static_cast<std::size_t>(n) - 1]));
    int failure = 0;
    try {
      sortByKeyText(store, sortRecords, 3);
    } catch (const Failure& f) {
      failure = f.number();
    }
    EXPECT_EQ(failure, capacity == room ? 0 : 14);
    if (failure != 0) {
      EXPECT_EQ(sites.last().module, 0x0004) << "the quicksort's own call";
    }
  }
}

}  // namespace
}  // namespace zkl
