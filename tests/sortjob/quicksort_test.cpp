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

#include "services/frame/failure.h"
#include "services/texts/flattextarray.h"
#include "services/texts/textstore.h"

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
      sortRecords_.assign(static_cast<int>(n) + 1, std::string_view(records[n]));
  }
  // The texts at positions from..to.
  std::vector<std::string> contents(int from, int to) const {
    std::vector<std::string> result;
    for (int n = from; n <= to; ++n)
      result.emplace_back(sortRecords_[n]);
    return result;
  }
  // The first `count` records in the batch's order.
  std::vector<std::string> inOrder(int count) const {
    std::vector<std::string> result;
    for (int n = 1; n <= count; ++n)
      result.emplace_back(sortRecords_[order_[n]]);
    return result;
  }
  std::vector<int> recordNumbers(int count) const {
    std::vector<int> result;
    for (const std::string& record : inOrder(count))
      result.push_back(recordNumberOf(record));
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
    numericQuicksort(store_, keyValues, sortRecords_, count, order_);
    for (int n = 1; n <= count; ++n) {
      const int record = recordNumberOf(sortRecords_[order_[n]]);
      EXPECT_EQ(keyValues[n], values[static_cast<std::size_t>(record - 1)])
          << "position " << n << " lost its companion sort record";
    }
    return recordNumbers(count);
  }

  CallSites sites_;
  TextStore store_{sites_};
  FlatTextArray sortRecords_{store_, kUpper};
  PositionArray<std::int16_t> order_{kUpper};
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
    sortByKeyText(store_, sortRecords_, static_cast<int>(c.records.size()), order_);
    EXPECT_EQ(recordNumbers(static_cast<int>(c.records.size())), c.expected);
  }
}

// The records stay where they are; only positions 1..batchCount of the order are written.
TEST_F(QuicksortTest, TouchesOnlyPositionsOfTheBatch) {
  fill({sortRecord("Z", 1), sortRecord("Y", 2), sortRecord("X", 3), sortRecord("A", 4)});
  sortRecords_.assign(0, "position 0");
  const auto before = contents(0, 4);
  order_[0] = -5;
  order_[4] = -6;

  sortByKeyText(store_, sortRecords_, 0, order_);
  EXPECT_EQ(contents(0, 4), before) << "an empty batch is left unchanged";
  EXPECT_EQ(order_[1], 0);

  sortByKeyText(store_, sortRecords_, 3, order_);
  EXPECT_EQ(recordNumbers(3), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(contents(0, 4), before);
  EXPECT_EQ(order_[0], -5);
  EXPECT_EQ(order_[4], -6);

  PositionArray<double> keyValues(kUpper, 0.0);
  keyValues[0] = -7;
  order_[1] = -8;
  numericQuicksort(store_, keyValues, sortRecords_, 0, order_);
  EXPECT_EQ(keyValues[0], -7);
  EXPECT_EQ(order_[1], -8);
  EXPECT_EQ(contents(0, 4), before);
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
    sortByKeyText(store_, sortRecords_, kUpper, order_);
    EXPECT_EQ(inOrder(kUpper), sorted);
  }
}

// Batches of the run formation, all records of one length, in every shape the sort treats apart:
// in order, in reverse order, at random, with long runs of records that share their first 8 or 16
// bytes or all but the record number, a key length of 0; against the records' byte order.
TEST_F(QuicksortTest, TextBatchesOfEveryShapeSortByTheirBytes) {
  std::mt19937 random(5);
  const auto batchOf = [&random](int count, int keyLength, const std::string& alphabet,
                                 int sharedBytes) {
    std::vector<std::string> records;
    const std::string shared = [&] {
      std::string bytes;
      for (int k = 0; k < sharedBytes; ++k)
        bytes += alphabet[random() % alphabet.size()];
      return bytes;
    }();
    for (int n = 1; n <= count; ++n) {
      std::string key =
          shared.substr(0, static_cast<std::size_t>(std::min(sharedBytes, keyLength)));
      while (static_cast<int>(key.size()) < keyLength)
        key += alphabet[random() % alphabet.size()];
      records.push_back(sortRecord(key, n * 37 % 32768));
    }
    return records;
  };
  const std::string letters = "ABC ";
  const std::string bytes = [] {
    std::string all;
    for (int b = 0; b < 256; ++b)
      all += static_cast<char>(b);
    return all;
  }();
  struct Case {
    const char* what;
    std::vector<std::string> records;
  };
  std::vector<Case> cases = {
      {"random bytes, key length 20", batchOf(kUpper, 20, bytes, 0)},
      {"few letters, key length 20", batchOf(kUpper, 20, letters, 0)},
      {"the first 8 bytes shared", batchOf(kUpper, 22, letters, 8)},
      {"the first 16 bytes shared", batchOf(kUpper, 22, letters, 17)},
      {"all but the record number shared", batchOf(kUpper, 21, letters, 21)},
      {"key length 0", batchOf(kUpper, 0, letters, 0)},
      {"key length 5", batchOf(1000, 5, bytes, 0)},
      {"key length 6, two letters", batchOf(kUpper, 6, "ab", 0)},
      {"25 records sharing 8 bytes", batchOf(25, 12, "xy", 8)},
      {"20 records sharing 8 bytes", batchOf(20, 20, letters, 8)},
      {"two records", batchOf(2, 3, bytes, 0)},
  };
  std::vector<std::string> sorted = batchOf(kUpper, 20, letters, 0);
  std::sort(sorted.begin(), sorted.end());
  cases.push_back({"in order", sorted});
  cases.push_back({"in reverse order", {sorted.rbegin(), sorted.rend()}});
  std::vector<std::string> almost = sorted;
  std::swap(almost[700], almost[701]);
  cases.push_back({"in order but two", almost});
  std::vector<std::string> almostReversed(sorted.rbegin(), sorted.rend());
  std::swap(almostReversed[0], almostReversed[1999]);
  cases.push_back({"in reverse order but two", almostReversed});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill(c.records);
    const int count = static_cast<int>(c.records.size());
    sortByKeyText(store_, sortRecords_, count, order_);
    std::vector<std::string> expected = c.records;
    std::sort(expected.begin(), expected.end());  // std::string compares bytes unsigned
    EXPECT_EQ(inOrder(count), expected);
    EXPECT_EQ(contents(1, count), c.records) << "the records stay where they are";
  }
}

// Records of different lengths, which the run formation never makes, still sort by the key text
// ordering: a text that is the start of a longer one comes first.
TEST_F(QuicksortTest, RecordsOfDifferentLengthsSortByTheKeyTextOrdering) {
  fill({"AB", "ABC", "A", "AB\x01", "B", "", "AA"});
  sortByKeyText(store_, sortRecords_, 7, order_);
  EXPECT_EQ(inOrder(7), (std::vector<std::string>{"", "A", "AA", "AB", "AB\x01", "ABC", "B"}));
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
    FlatTextArray sortRecords(store, 3);
    PositionArray<std::int16_t> order(3);
    for (int n = 1; n <= 3; ++n)
      sortRecords.assign(n, std::string_view(records[static_cast<std::size_t>(n) - 1]));
    int failure = 0;
    try {
      sortByKeyText(store, sortRecords, 3, order);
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
