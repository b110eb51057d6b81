// The numeric post-pass (writeKeyTexts) against the text operations it stands for, around the room
// where it stops building records in one buffer: the same sort records, the same failure at the
// same record, the same room used and no intermediate text left.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "services/frame/failure.h"
#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/flattextarray.h"
#include "services/texts/textstore.h"
#include "sortjob/key_text_steps.h"
#include "sortjob/memory_services.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"
#include "support/failures.h"

namespace zkl {
namespace {

struct Outcome {
  int failure = 0;
  std::int32_t used = 0;
  int intermediates = 0;
  std::vector<std::string> records;
  std::vector<std::uint64_t> compared;  // the bits of what the merge compares, record by record
  bool operator==(const Outcome&) const = default;
};

// One job's batch after the sort (record numbers alone in sortRecords), in a store whose free room
// is `freeRoom` when the post-pass starts. The run formation's batch holds the n-th record of its
// order at position order[n], the positions in reverse, and, when `read` is given, the digits
// the readings of the values' texts `read` kept; the steps' batch at position n, with a text
// array in place of the batch store's flat array, which takes the same room.
Outcome postPass(const std::vector<double>& values, int keyLength, std::int32_t freeRoom,
                 bool bySteps, const std::vector<std::string>* read = nullptr) {
  testing::MemoryServices s;
  TextStore& texts = s.texts;
  SortJob job(texts);
  job.keyLength = static_cast<std::int16_t>(keyLength);
  const auto count = static_cast<std::int32_t>(values.size());
  Outcome outcome;
  const auto measure = [&](const std::function<void()>& step) {
    const StoreBlock filler = texts.takeBlock(texts.freeRoom() - freeRoom);
    outcome.failure = testing::failureOf(step);
    outcome.used = texts.used();
    outcome.intermediates = texts.intermediateCount();
  };
  if (bySteps) {
    TextArray sortRecords(texts, kBatchSize);
    for (std::int32_t n = 1; n <= count; ++n)
      texts.assign(sortRecords[n], texts.intText(static_cast<std::int16_t>(n)));
    measure([&] { testing::writeKeyTextsBySteps(s.services, job, sortRecords, values); });
    for (std::int32_t n = 1; n <= count; ++n) {
      outcome.records.emplace_back(sortRecords[n].view());
      // What the key text written reads back to.
      if (outcome.records.back().size() != 2) {
        outcome.compared.push_back(std::bit_cast<std::uint64_t>(
            testing::valueReadBack(sortRecords[n].view(), job.keyLength)));
      }
    }
    return outcome;
  }
  BatchStore batch(texts);
  batch.keyValues = PositionArray<double>(kBatchSize);
  if (read != nullptr) batch.readDigits = PositionArray<ReadDigits>(kBatchSize);
  batch.batchCount = count;
  for (std::int32_t n = 1; n <= count; ++n) {
    batch.keyValues[n] = values[static_cast<std::size_t>(n - 1)];
    batch.order[n] = static_cast<std::int16_t>(count + 1 - n);
    if (read != nullptr) {
      const double value = numericValueOf((*read)[static_cast<std::size_t>(n - 1)],
                                          batch.readDigits[batch.order[n]]);
      EXPECT_EQ(value, batch.keyValues[n]);
    }
    batch.sortRecords.assign(batch.order[n], texts.intText(static_cast<std::int16_t>(n)));
  }
  measure([&] { writeKeyTexts(s.services, job, batch); });
  for (std::int32_t n = 1; n <= count; ++n) {
    outcome.records.emplace_back(batch.sortRecords[batch.order[n]]);
    // What the merge is to compare for each record written (its record number alone until then).
    if (outcome.records.back().size() != 2) {
      outcome.compared.push_back(
          std::bit_cast<std::uint64_t>(batch.workValues.at(static_cast<std::size_t>(n))));
    }
  }
  return outcome;
}

TEST(KeyTextsTest, TheRecordsAndTheRoomAreThoseOfTheTextOperations) {
  const double largest = std::numeric_limits<double>::max();
  struct Case {
    const char* what;
    int keyLength;
    std::vector<double> values;
    int failure;  // with ample room
  };
  const std::vector<Case> cases = {
      // Steps 1 and 2 in turn, with texts of both odd and even lengths.
      {"9.28 and 0.07 in 10 bytes", 10, {-9.28, 0.07, 12.5, 9.28, 1e-5, -0.07, 123.45, 0}, 0},
      {"17 digits in 20 bytes", 20, {0.3, 0.30000000000000004, -1.0 / 3, 2.0 / 3, 1e100}, 0},
      {"the largest values", 23, {-largest, largest, 1e-300, 5e-324}, 0},
      // Step 3, then a value with no text that fits: 5 after the records before it.
      {"nothing fits at last",
       5,
       {0.30000000000000004, 1e5, 3.7000000000000004e47, 9.28, -9.28},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(postPass(c.values, c.keyLength, 60000, false).failure, c.failure);
    int failures = 0;
    for (std::int32_t room = 0; room <= 400; ++room) {
      const Outcome fast = postPass(c.values, c.keyLength, room, false);
      const Outcome steps = postPass(c.values, c.keyLength, room, true);
      if (fast.failure != 0) ++failures;
      ASSERT_EQ(fast, steps) << "free room " << room << ": failure " << fast.failure << " and "
                             << steps.failure;
      EXPECT_EQ(fast.intermediates, 0);
    }
    EXPECT_GT(failures, 0) << "some room too small";
  }
}

// The post-pass of values read from texts, whose key texts it finds from the digits the readings
// kept where they are the canonical text's: the same records, room and failures as the text
// operations, which work every text out from the value.
TEST(KeyTextsTest, KeyTextsFoundFromTheDigitsReadAreThoseOfTheTextOperations) {
  struct Case {
    const char* what;
    int keyLength;
    std::vector<std::string> texts;
    int failure;  // with ample room
  };
  const std::vector<Case> cases = {
      {"amounts, exponents and whole numbers",
       12,
       {"62895.39", "-1.443E+6", "5.09", "9.28", "0.07", "1E-1", "-7e2", "13661978", "0.04", "-0"},
       0},
      {"a canonical text longer than the key", 4, {"12.5", "1E-7", "100", "0.5"}, 0},
      {"no text that fits", 3, {"1", "123456"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> values;
    for (const std::string& text : c.texts)
      values.push_back(numericValueOf(text));
    EXPECT_EQ(postPass(values, c.keyLength, 60000, false, &c.texts).failure, c.failure);
    int failures = 0;
    for (std::int32_t room = 0; room <= 300; ++room) {
      const Outcome fast = postPass(values, c.keyLength, room, false, &c.texts);
      const Outcome steps = postPass(values, c.keyLength, room, true);
      if (fast.failure != 0) ++failures;
      ASSERT_EQ(fast, steps) << "free room " << room << ": failure " << fast.failure << " and "
                             << steps.failure;
    }
    EXPECT_GT(failures, 0) << "some room too small";
  }
}

}  // namespace
}  // namespace zkl
