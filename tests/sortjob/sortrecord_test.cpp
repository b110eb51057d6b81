// A sort record against the normalised key text a calling program searches by: the key text the
// sort builds for a key field, by its fast path and by its steps, is normalisedKeyText of that
// field, byte for byte, and the record number follows it.
#include "sortjob/sortrecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/texts/flattextarray.h"
#include "services/texts/normalisedkey.h"
#include "services/texts/textstore.h"
#include "sortjob/sortjob.h"
#include "support/failures.h"

namespace zkl {
namespace {

using namespace std::string_literals;

// The bytes a key field is made of: blanks at either end and inside, tabs, line ends, NULs, both
// cases, the bytes beside a, z, A and Z, and bytes of 128 and above (which keep their case).
const std::vector<std::string> kContents = {
    "smith",
    "  o'brien, kate  ",
    " a b ",
    "\tab\t",
    "\r\nz\r\n",
    "x\0 y\0"s,
    "\0"s,
    "`az{@AZ[",
    "\x80\xE1\xFF\xC0 ab\xE9",
    "Mixed Case 123 \xE4 x",
    "                 trailing text after many blanks",
    "many blanks after the text                 ",
    "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "",
    "        ",
};

// The fields of a key of `width` bytes made of `content`: the run formation's field, exactly
// `width` bytes (the content cut, or filled up with blanks), and fields of other lengths that
// buildSortRecord takes too: the content itself, behind blanks, and between blanks.
std::vector<std::string> fieldsOf(const std::string& content, std::size_t width) {
  std::string exact = content.substr(0, width);
  exact.resize(width, ' ');
  std::string behind = content.substr(0, width);
  behind.insert(0, width - behind.size(), ' ');
  return {exact, behind, content, "   " + content, std::string(9, ' ') + content + "  "};
}

struct Built {
  int failure = 0;
  std::string record;
};

// buildSortRecord of `field`, by its fast path (room enough, no intermediate text) or by its steps
// (one intermediate text held, which the fast path does not stand for).
Built build(std::string_view field, int keyLength, std::int32_t number, bool bySteps) {
  CallSites sites;
  TextStore texts(sites);
  SortJob job(texts);
  job.keyLength = static_cast<std::int16_t>(keyLength);
  FlatTextArray records(texts, 1);
  Built built;
  {
    std::vector<Text> held;
    if (bySteps) held.push_back(texts.makeText("i"));
    built.failure = testing::failureOf([&] {
      buildSortRecord(texts, job, field, number, records, 1, CallSite{3, 1});
    });
  }
  built.record = std::string(records[1]);
  return built;
}

TEST(SortRecordTest, TheKeyTextIsTheNormalisedKeyTextOfTheKeyFieldAtEveryWidth) {
  const std::vector<std::int32_t> numbers = {1, 255, 256, 32767, 40000};
  std::size_t n = 0;
  for (int width = 0; width <= 72; ++width) {
    const auto keyLength = static_cast<std::size_t>(width);
    for (const std::string& content : kContents) {
      for (const std::string& field : fieldsOf(content, keyLength)) {
        const std::int32_t number = numbers[n++ % numbers.size()];
        const std::string key = normalisedKeyText(field, keyLength);
        for (const bool bySteps : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "key length " << width << ", field \"" << field
                                            << "\"" << (bySteps ? ", by its steps" : ""));
          const Built built = build(field, width, number, bySteps);
          if (key.size() > keyLength) {
            // A key longer than the key length: no record, and no key text to search by.
            EXPECT_EQ(built.failure, 5);
            EXPECT_EQ(built.record, "");
            continue;
          }
          ASSERT_EQ(built.failure, 0);
          ASSERT_EQ(built.record.size(), keyLength + 2);
          EXPECT_EQ(built.record.substr(0, keyLength), key);
          EXPECT_EQ(recordNumberOf(built.record), static_cast<std::int16_t>(number));
        }
      }
    }
  }
}

TEST(SortRecordTest, TheRecordNumberIsTheLastTwoBytesLowFirst) {
  struct Case {
    std::string record;
    std::int32_t number;
  };
  const Case cases[] = {
      {"KEY \x01\x00"s, 1},
      {"\xFF\x7F"s, 32767},
      {"AB\x00\x80"s, -32768},
      {"\x40\x9C"s, -25536},
      {"KEY \xFF\xFF"s, -1},
      {"\x05"s, 0},
      {""s, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recordNumberOf(c.record), c.number) << c.number;
}

}  // namespace
}  // namespace zkl
