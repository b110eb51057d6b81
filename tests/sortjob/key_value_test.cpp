// The numeric value of a sort record's key (keyValueOf) against the text operations it stands for:
// the numeric value of the record's leftmost keyLength bytes, value, failure and room alike.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"
#include "sortjob/key_text_steps.h"
#include "sortjob/memory_services.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"

namespace zkl {
namespace {

// A value or a failure number, compared bit for bit.
struct Outcome {
  std::uint64_t bits = 0;
  int failure = 0;
  std::int32_t used = 0;
  bool operator==(const Outcome&) const = default;
};

class KeyValueTest : public ::testing::Test {
 protected:
  Outcome outcome(const std::string& record, int keyLength, bool bySteps) {
    SortJob job(s_.texts);
    job.keyLength = static_cast<std::int16_t>(keyLength);
    Text sortRecord(s_.texts);
    s_.texts.assign(sortRecord, std::string_view(record));
    Outcome result;
    try {
      const double value = bySteps ? testing::keyValueBySteps(s_.services, job, sortRecord)
                                   : keyValueOf(s_.services, job, sortRecord.view());
      result.bits = std::bit_cast<std::uint64_t>(value);
    } catch (const Failure& failure) {
      result.failure = failure.number();
    }
    result.used = s_.texts.used();
    return result;
  }

  testing::MemoryServices s_;
};

// Key texts made of the bytes that decide a number's reading (digits, signs, points, exponent
// letters, radix and type marks, blanks and other separators), filled up with blanks as sort
// records are, among them the failures 6 and 13.
TEST_F(KeyValueTest, GivesWhatTheNumericValueOfTheLeftmostTextGives) {
  const std::string alphabet = "0123456789012345.+-EDED&HO%!#,\t 1";
  std::mt19937 random(17);
  for (int n = 0; n < 100000; ++n) {
    const int keyLength = static_cast<int>(random() % 24);
    std::string key;
    const auto used = keyLength == 0 ? 0u : random() % static_cast<unsigned>(keyLength + 1);
    for (unsigned k = 0; k < used; ++k)
      key += alphabet[random() % alphabet.size()];
    key.resize(static_cast<std::size_t>(keyLength), ' ');
    const std::string record = key + "\x01\x02";
    ASSERT_EQ(outcome(record, keyLength, false), outcome(record, keyLength, true))
        << "key [" << key << "]";
  }
  for (const char* key : {"1E400", "12.5%", "&H10000%", "9999999999999999", "-0", "&O777&", ""}) {
    const std::string record = std::string(key) + std::string(6, ' ') + "\x01\x02";
    const int keyLength = static_cast<int>(record.size()) - 2;
    EXPECT_EQ(outcome(record, keyLength, false), outcome(record, keyLength, true)) << key;
  }
}

// With less room than the leftmost text and the service's copy take, it fails as they do.
TEST(KeyValueRoomTest, FailsForRoomWhereTheTextOperationsFail) {
  const std::string record = std::string("12.5") + std::string(8, ' ') + "\x01\x02";
  const std::int32_t recordRoom = TextStore::roomOfText(14);
  const std::int32_t needed = TextStore::roomOfText(12) + TextStore::roomOfText(13);
  for (const std::int32_t spare : {needed, needed - 1, TextStore::roomOfText(12)}) {
    SCOPED_TRACE(spare);
    testing::MemoryServices s(recordRoom + spare);
    SortJob job(s.texts);
    job.keyLength = 12;
    Text sortRecord(s.texts);
    s.texts.assign(sortRecord, std::string_view(record));
    int failure = 0;
    try {
      EXPECT_EQ(keyValueOf(s.services, job, sortRecord.view()), 12.5);
    } catch (const Failure& f) {
      failure = f.number();
    }
    EXPECT_EQ(failure, spare >= needed ? 0 : 14);
  }
}

}  // namespace
}  // namespace zkl
