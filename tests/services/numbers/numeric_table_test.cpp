// The tables of numeric key fields that the manual page and the README show, read back: every
// field reads, as the sort reads key fields, to the value or the failure its row gives.
#include <gtest/gtest.h>

#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/texts/normalisedkey.h"
#include "support/numeric_table.h"

namespace zkl {
namespace {

void expectEveryRowReadsAsShown(const std::vector<testing::NumericRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    ASSERT_NE(row.failure, -1) << "a row that cannot be read";
    // The sort reads the key field's text key: trimmed, upper-cased, as long as the field.
    const std::string key = normalisedKeyText(row.field, row.field.size());
    try {
      const double value = numericValueOf(key);
      EXPECT_EQ(row.failure, 0) << "read as " << value;
      EXPECT_EQ(value, row.value);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), row.failure);
    }
    EXPECT_EQ(numericValueIfReadable(key).has_value(), row.failure == 0);
  }
}

TEST(NumericTable, EveryRowOfTheManualPagesTableReadsAsItShows) {
  const auto rows = testing::numericTableOfManual(ZKL_SOURCE_DIR "/doc/zklsort.1");
  EXPECT_GT(rows.size(), 40u);
  expectEveryRowReadsAsShown(rows);
}

TEST(NumericTable, EveryRowOfTheReadmesTableReadsAsItShows) {
  const auto rows = testing::numericTableOfReadme(ZKL_SOURCE_DIR "/README.md");
  EXPECT_GT(rows.size(), 10u);
  expectEveryRowReadsAsShown(rows);
}

}  // namespace
}  // namespace zkl
