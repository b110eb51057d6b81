// The numeric batch quicksort against its partitioning steps written out literally, on batch
// shapes where ranges that never descend are left alone, and the room both variants take.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "services/frame/failure.h"
#include "services/texts/flattextarray.h"
#include "services/texts/textstore.h"
#include "sortjob/quicksort.h"
#include "sortjob/quicksort_steps.h"

namespace zkl {
namespace {

using testing::numericSteps;

constexpr int kUpper = 2000;

std::string recordNumberText(int n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}

// Sorts `values` as a numeric batch whose sort records are the record numbers alone, and returns
// the record numbers in their sorted order, checking that each value kept its record.
std::vector<int> numericOrder(const std::vector<double>& values) {
  CallSites sites;
  TextStore store(sites);
  FlatTextArray sortRecords(store, kUpper);
  PositionArray<double> keyValues(kUpper);
  PositionArray<std::int16_t> positions(kUpper);
  const int count = static_cast<int>(values.size());
  for (int n = 1; n <= count; ++n) {
    keyValues[n] = values[static_cast<std::size_t>(n - 1)];
    sortRecords.assign(n, std::string_view(recordNumberText(n)));
  }
  numericQuicksort(store, keyValues, sortRecords, count, positions);
  std::vector<int> order;
  for (int n = 1; n <= count; ++n) {
    const std::string_view bytes = sortRecords[positions[n]];
    const int record =
        static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
    EXPECT_EQ(keyValues[n], values[static_cast<std::size_t>(record - 1)]);
    order.push_back(record);
  }
  return order;
}

TEST(QuicksortStepsTest, NumericBatchesOfEveryShapeFollowTheSteps) {
  std::mt19937 random(11);
  const auto shape = [&random](const char* what) {
    std::vector<double> v(kUpper);
    const std::string name = what;
    for (int n = 0; n < kUpper; ++n) {
      const auto x = static_cast<double>(n);
      if (name == "ascending with equal neighbours") v[static_cast<std::size_t>(n)] = n / 7;
      if (name == "ascending, then one small value") v[static_cast<std::size_t>(n)] = x;
      if (name == "descending with equals") v[static_cast<std::size_t>(n)] = -(n / 3);
      if (name == "ascending blocks") v[static_cast<std::size_t>(n)] = n % 100;
      if (name == "up then down") v[static_cast<std::size_t>(n)] = n < kUpper / 2 ? x : kUpper - x;
      if (name == "all equal, -0 among 0") v[static_cast<std::size_t>(n)] = n % 2 ? -0.0 : 0.0;
      if (name == "few values at random")
        v[static_cast<std::size_t>(n)] = static_cast<double>(random() % 4);
    }
    if (name == "ascending, then one small value") v.back() = -1;
    return v;
  };
  for (const char* what : {"ascending with equal neighbours", "ascending, then one small value",
                           "descending with equals", "ascending blocks", "up then down",
                           "all equal, -0 among 0", "few values at random"}) {
    SCOPED_TRACE(what);
    const std::vector<double> values = shape(what);
    EXPECT_EQ(numericOrder(values), numericSteps(values));
  }
  for (const std::vector<double>& small :
       std::vector<std::vector<double>>{{}, {5}, {1, 1}, {2, 1}, {1, 2, 2, 1}, {3, 3, 1, 2}}) {
    EXPECT_EQ(numericOrder(small), numericSteps(small));
  }
}

// Batches of many sizes whose values repeat, as amounts of a few cents do, mixed with a spread of
// values, -0 beside 0, and ranges above and below the size at which a partition first finds the
// elements its scans stop at.
TEST(QuicksortStepsTest, NumericBatchesOfManySizesWithRepeatedValuesFollowTheSteps) {
  std::mt19937 random(13);
  for (const int count : {2, 3, 15, 16, 17, 31, 100, 500, 1999, 2000}) {
    for (const int distinct : {2, 11, 1000, 1 << 30}) {
      SCOPED_TRACE(::testing::Message() << count << " values, " << distinct << " distinct");
      std::vector<double> values;
      for (int n = 0; n < count; ++n) {
        const auto v = static_cast<double>(random() % static_cast<unsigned>(distinct)) / 100;
        values.push_back(random() % 5 == 0 ? -v : v);
      }
      EXPECT_EQ(numericOrder(values), numericSteps(values));
    }
  }
}

// Both variants hold the pivot copy and a spare copy of a sort record beside the batch: a store
// one byte short of that fails with 14, also for a batch of one record or one already in order.
TEST(QuicksortStepsTest, BothVariantsTakeThePivotAndASpareCopy) {
  const std::vector<std::vector<std::string>> batches = {
      {"B1", "A2", "C3"}, {"A1", "B2", "C3"}, {"A1"}};
  for (const bool numeric : {false, true}) {
    for (const auto& records : batches) {
      const auto count = static_cast<std::int32_t>(records.size());
      const std::int32_t room =
          TextStore::roomOfTable(count + 1) + (count + 2) * TextStore::roomOfText(2);
      for (const std::int32_t capacity : {room, room - 1}) {
        SCOPED_TRACE(::testing::Message() << numeric << " " << records[0] << " " << capacity);
        CallSites sites;
        TextStore store(sites, capacity);
        FlatTextArray sortRecords(store, count);
        PositionArray<double> keyValues(count);
        PositionArray<std::int16_t> order(count);
        for (int n = 1; n <= count; ++n) {
          sortRecords.assign(n, std::string_view(records[static_cast<std::size_t>(n - 1)]));
          keyValues[n] = records[static_cast<std::size_t>(n - 1)][0];
        }
        int failure = 0;
        try {
          if (numeric) {
            numericQuicksort(store, keyValues, sortRecords, count, order);
          } else {
            sortByKeyText(store, sortRecords, count, order);
          }
        } catch (const Failure& f) {
          failure = f.number();
        }
        EXPECT_EQ(failure, capacity == room ? 0 : 14);
        if (failure == 0) {
          EXPECT_EQ(store.used(), room - 2 * TextStore::roomOfText(2)) << "copies given back";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zkl
