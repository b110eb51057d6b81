/*
 * Checks how formRuns turns a data file into sorted runs in the work file RUNSPOOL.IC, by writing
 * real files, running the step and reading the results back. A test sets the job, writes the data
 * records and forms the runs, then compares the work file, the counters in the batch and the
 * failure number. Tests that loop over cases give each case its own directory and batch and close
 * the files at its end, because formRuns leaves the work file open. Expected work records are a
 * key text followed by a 2-byte data record number.
 */
#include "sortjob/runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sortjob/sort_fixture.h"

namespace zkl {
namespace {

using namespace std::string_literals;

using testing::sortRecord;

// Changes the letters a to z and no other byte, so the result doesn't depend on the locale;
// expected keys are built with it.
std::string upperCased(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Random keys of `length` lower-case letters, all different.
std::vector<std::string> randomKeys(int count, int length, unsigned seed) {
  // The standard fixes the sequence mt19937 yields for a seed, so a failing case can be repeated
  // with the same keys.
  std::mt19937 random(seed);
  std::set<std::string> seen;
  std::vector<std::string> keys;
  // Ends only if `count` different keys exist, so `count` must not exceed 26 to the power of
  // `length`. Keys stay in the order drawn, not the set's sorted order, which leaves the run
  // formation something to sort.
  while (static_cast<int>(keys.size()) < count) {
    std::string key;
    for (int n = 0; n < length; ++n)
      key.push_back(static_cast<char>('a' + random() % 26));
    if (seen.insert(key).second) keys.push_back(key);
  }
  return keys;
}

class RunsTest : public testing::SortJobTest {
 protected:
  void form() { formRuns(services_, job_, batch()); }
  // A work record is the key plus 2 bytes of record number, so a key of 8 bytes is read back in
  // records of 10.
  std::vector<std::string> workRecords(int keyLength) const {
    return recordsOf("RUNSPOOL.IC", keyLength + 2);
  }
};

TEST_F(RunsTest, TextKeysAreTrimmedFilledUpAndUpperCased) {
  // Record length 12, key offset 2, key length 8: two bytes lie in front of the key and two behind
  // it.
  const testing::Layout layout{12, 2, 8};
  setJob(layout);
  writeData(layout, {"  smith ", "        ", "\tABC", std::string(8, '\0'), "smith", "SMITH",
                     "  smiths", "smyth"});
  const std::string data = readFile("DATA.DAT");

  form();

  // Keys compare as bytes: NUL (0), tab (9), blank (32), then letters. Trimming takes off blanks
  // but neither NUL nor tab, so records 4 and 3 come before the all-blank key of record 2. Records
  // 1, 5 and 6 become the same key and follow each other by record number.
  EXPECT_EQ(workRecords(8),
            (std::vector<std::string>{
                sortRecord(std::string(8, '\0'), 4), sortRecord("\tABC    ", 3),
                sortRecord("        ", 2), sortRecord("SMITH   ", 1), sortRecord("SMITH   ", 5),
                sortRecord("SMITH   ", 6), sortRecord("SMITHS  ", 7), sortRecord("SMYTH   ", 8)}));
  EXPECT_EQ(batch().totalRecords, 8);
  EXPECT_EQ(batch().recordsRead, 8);
  EXPECT_EQ(batch().recordsWritten, 8);
  EXPECT_EQ(batch().runCount, 1);
  EXPECT_EQ(batch().batchCount, 0);
  EXPECT_EQ(readFile("DATA.DAT"), data);
  EXPECT_EQ(failureOf([&] { files_.fileLength(1); }), 52) << "the data file is closed";
  // 8 records of 8 + 2 bytes.
  EXPECT_EQ(files_.fileLength(2), 80) << "the work file stays open";
}

TEST_F(RunsTest, NumericKeysAreWrittenAsTheTextsOfTheirValues) {
  const testing::Layout layout{10, 1, 7};
  setJob(layout, "N");
  writeData(layout, {"  12.50", "-3", "abc", "1E2", "-0"});

  form();

  // Order goes by value, not by text: as bytes, "100" would come before "12.5". A key holding no
  // number, "abc", counts as 0. Records of equal value need not keep their data order: record 5
  // ("-0") stands before record 3 here.
  EXPECT_EQ(workRecords(7),
            (std::vector<std::string>{sortRecord("-3     ", 2), sortRecord("0      ", 5),
                                      sortRecord("0      ", 3), sortRecord("12.5   ", 1),
                                      sortRecord("100    ", 4)}));
  // Positions count from 1, so the five values are at 1 to 5. They are in run order, like the
  // records; -0 and 0 compare equal as doubles.
  EXPECT_EQ(std::vector<double>(batch().keyValues.data() + 1, batch().keyValues.data() + 6),
            (std::vector<double>{-3, 0, 0, 12.5, 100}));
}

// The text keeps the first 16 digits of the 8-byte number, not the digits of the key as written.
TEST_F(RunsTest, ANumericKeyTextHoldsSixteenDigitsOfItsValue) {
  // 21 bytes is exactly the length of 7.000000000000001D-02, the longest text expected, so no text
  // has to be shortened to fit.
  const testing::Layout layout{21, 0, 21};
  setJob(layout, "N");
  writeData(layout, {"9.28", "0.07", "123.45"});

  form();

  EXPECT_EQ(workRecords(21), (std::vector<std::string>{sortRecord("7.000000000000001D-02", 2),
                                                       sortRecord("9.279999999999999    ", 1),
                                                       sortRecord("123.45               ", 3)}));
}

// Where the canonical text is too long for the key or reads back to another value, the work file
// gets the shortest text of the value that fits and reads back to it exactly.
TEST_F(RunsTest, ANumericKeyTextFitsItsFieldAndReadsBackToItsValue) {
  struct Case {
    int keyLength;
    std::vector<std::string> keys;
    std::vector<std::string> work;  // the sort records in run order
  };
  // With 10 bytes, the 21-byte text of 0.07 can't fit and .07 takes its place. With 3 bytes,
  // 100000 fits only in exponent form, as 1D5. 0.30000000000000004 keeps 17 digits because its
  // first 16 would read back as 0.3.
  const std::vector<Case> cases = {
      {10, {"9.28", "0.07", "123.45", "-0.07"}, {"-.07", ".07", "9.28", "123.45"}},
      {3, {"1E5", "100", "-1"}, {"-1", "100", "1D5"}},
      {6, {"1E-5", "5D-324"}, {"5D-324", ".00001"}},
      {20, {"0.30000000000000004", "0.3"}, {".3", ".30000000000000004"}},
      {22,
       {"1.7976931348623157E308", "-1.7976931348623157D30"},
       {"-1.7976931348623158D30", "1.7976931348623157D308"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.front());
    testing::TempDir dir;
    // Declared after `dir`, so it is destroyed first, before the directory object itself goes.
    testing::ScopedCurrentDir inDir(dir.path());
    const testing::Layout layout{c.keyLength, 0, c.keyLength};
    setJob(layout, "N");
    writeData(layout, c.keys);
    BatchStore& batch = freshBatch();

    formRuns(services_, job_, batch);

    std::vector<std::string> keyTexts;
    for (const std::string& record : workRecords(c.keyLength)) {
      const std::string key = record.substr(0, static_cast<std::size_t>(c.keyLength));
      // Drops the blanks that fill up the key. A key of blanks would give npos + 1, which is 0,
      // and so an empty text.
      keyTexts.push_back(key.substr(0, key.find_last_not_of(' ') + 1));
      const double value = numericValueOf(key);
      // The text was just appended, so the size of `keyTexts` is this record's position counted
      // from 1, as `keyValues` counts.
      EXPECT_EQ(value, batch.keyValues[static_cast<int>(keyTexts.size())]) << key << " reads back";
    }
    EXPECT_EQ(keyTexts, c.work);
    files_.closeFiles();
  }
}

TEST_F(RunsTest, NumericKeyFailures) {
  struct Case {
    const char* what;
    int keyLength;
    std::string key;
    int failure;
  };
  // 12000 needs 5 bytes plain and 5 as 1.2D4; -2147483648 needs 11.
  const std::vector<Case> cases = {
      // A mantissa of two digits with an exponent is shorter than every key text of its value.
      {"12000 has no key text of 4 bytes", 4, "12E3", 5},
      {"-2147483648 has no key text of 10 bytes", 10, "&H80000000", 5},
      {"beyond the 8-byte range", 5, "1E309", 6},
      {"a type mark that breaks its rule", 5, "12.5%", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::ScopedCurrentDir inDir(dir.path());
    const testing::Layout layout{c.keyLength, 0, c.keyLength};
    setJob(layout, "N");
    // A good key goes first, to show that one bad key keeps the whole batch out of the work file.
    writeData(layout, {"1", c.key});
    BatchStore& batch = freshBatch();
    EXPECT_EQ(failureOf([&] { formRuns(services_, job_, batch); }), c.failure);
    EXPECT_EQ(batch.runCount, 0);
    EXPECT_EQ(readFile("RUNSPOOL.IC"), "");
    files_.closeFiles();
  }
}

// Runs lie back to back from work-file record 1; run r holds the sorted sort records of data
// records (r - 1) x 2000 + 1 onwards.
TEST_F(RunsTest, BatchesOf2000BecomeRunsBackToBack) {
  struct Case {
    int records;
    std::vector<int> runSizes;
  };
  // An empty data file still gives one run, of size 0, while 4000 records give exactly two runs
  // and no empty third.
  const std::vector<Case> cases = {
      {0, {0}}, {2000, {2000}}, {4000, {2000, 2000}}, {4500, {2000, 2000, 500}}};
  const testing::Layout layout{8, 1, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    testing::TempDir dir;
    testing::ScopedCurrentDir inDir(dir.path());
    setJob(layout);
    const std::vector<std::string> keys = randomKeys(c.records, 6, 4500);
    writeData(layout, keys);
    BatchStore& batch = freshBatch();

    formRuns(services_, job_, batch);

    EXPECT_EQ(batch.runCount, static_cast<int>(c.runSizes.size()));
    EXPECT_EQ(batch.recordsWritten, c.records);
    const std::vector<std::string> work = recordsOf("RUNSPOOL.IC", 8);
    // Must stop the test on a mismatch: the comparison below reads `work` from `first` on and
    // would run past the end of a shorter vector.
    ASSERT_EQ(static_cast<int>(work.size()), c.records);
    int first = 0;
    for (const int size : c.runSizes) {
      std::vector<std::string> expected;
      for (int n = first; n < first + size; ++n)
        expected.push_back(sortRecord(upperCased(keys[static_cast<std::size_t>(n)]), n + 1));
      // The keys differ from each other, also in upper case, so the record number bytes behind
      // them never decide the order.
      std::sort(expected.begin(), expected.end());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), work.begin() + first))
          << "run from record " << first + 1;
      first += size;
    }
    files_.closeFiles();
  }
}

TEST_F(RunsTest, TheRecordCountRoundsHalvesToEven) {
  struct Case {
    int fileBytes;
    int totalRecords;  // or the failure number
    int failure;
  };
  // With records of 100 bytes, 10.5 becomes 10 and 11.5 becomes 12. 3,276,800 bytes make 32,768
  // records, one more than a 16-bit count holds.
  const std::vector<Case> cases = {{1050, 10, 0}, {1150, 12, 0}, {3276800, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileBytes);
    testing::TempDir dir;
    testing::ScopedCurrentDir inDir(dir.path());
    setJob({100, 40, 20});
    std::string data(static_cast<std::size_t>(c.fileBytes), '#');
    // Puts a key into each record whose first 50 bytes are in the file, the half record at the end
    // included. The other 10 bytes of the 20-byte key stay '#'.
    for (std::size_t record = 0; record * 100 + 50 <= data.size(); ++record)
      data.replace(record * 100 + 40, 10, "twelve    ");
    writeFile("DATA.DAT", data);
    BatchStore& batch = freshBatch();

    EXPECT_EQ(failureOf([&] { formRuns(services_, job_, batch); }), c.failure);
    EXPECT_EQ(batch.totalRecords, c.totalRecords);
    if (c.fileBytes == 1150) {
      // Record 12 is the last 50 bytes of the file followed by 50 bytes 0.
      const std::vector<std::string> work = recordsOf("RUNSPOOL.IC", 22);
      ASSERT_EQ(work.size(), 12u);
      // It sorts first because its key goes on with NUL where the others have '#'; trailing NULs
      // are not trimmed as blanks are.
      EXPECT_EQ(work.front(), sortRecord("TWELVE    "s + std::string(10, '\0'), 12));
    }
    files_.closeFiles();
  }
}

// A data file of 2 GiB or more is counted as long as it is: more than 32,767 records at any record
// length, so the count fails with 6 (sparse files, so that nothing is written to the disk).
TEST_F(RunsTest, DataFilesOfTwoGiBOrMoreFailTheCount) {
  // Cut to 32 bits, these lengths would be negative or small: 2^32 + 1000 would look like 1000
  // bytes, ten records of 100, and pass. Even 2^31 bytes in records of 32767 make over 65,000
  // records.
  const std::uint64_t lengths[] = {std::uint64_t{1} << 31, (std::uint64_t{1} << 32) - 1000,
                                   (std::uint64_t{1} << 32) + 1000, (std::uint64_t{1} << 33) + 5};
  for (const std::uint64_t length : lengths) {
    for (const int recordLength : {1, 100, 32767}) {
      SCOPED_TRACE(::testing::Message() << length << " bytes, records of " << recordLength);
      testing::TempDir dir;
      testing::ScopedCurrentDir inDir(dir.path());
      setJob({recordLength, 0, 1});
      writeFile("DATA.DAT", "");
      std::filesystem::resize_file("DATA.DAT", length);
      BatchStore& batch = freshBatch();

      EXPECT_EQ(failureOf([&] { formRuns(services_, job_, batch); }), 6);
      EXPECT_EQ(batch.totalRecords, 0);
      EXPECT_EQ(std::filesystem::file_size("DATA.DAT"), length);
      EXPECT_EQ(readFile("RUNSPOOL.IC"), "");
      files_.closeFiles();
    }
  }
}

// 2000 sort records of key length k take 2000 x (k + 4) bytes of the text store beside the 8,012
// bytes of their table: 48,000 fit with k = 20, 56,000 do not with k = 24.
TEST_F(RunsTest, AFullBatchMustFitInTheTextStore) {
  for (const int keyLength : {20, 24}) {
    SCOPED_TRACE(keyLength);
    testing::TempDir dir;
    testing::ScopedCurrentDir inDir(dir.path());
    const testing::Layout layout{keyLength + 6, 3, keyLength};
    setJob(layout);
    // The batch is exactly full at 2000 records, the most a run takes, so the key length alone
    // decides whether it fits.
    writeData(layout, randomKeys(2000, keyLength, 20));
    BatchStore& batch = freshBatch();

    const int failure = failureOf([&] { formRuns(services_, job_, batch); });

    if (keyLength == 20) {
      EXPECT_EQ(failure, 0);
      EXPECT_EQ(batch.recordsWritten, 2000);
    } else {
      EXPECT_EQ(failure, 14);
      EXPECT_LT(batch.recordsRead, 2000) << "fails while the batch is built";
      EXPECT_EQ(batch.runCount, 0);
      EXPECT_EQ(readFile("RUNSPOOL.IC"), "");
    }
    files_.closeFiles();
  }
}

// Bad job values fail at the set-up step that first uses them. The work file exists once its open
// has succeeded; the data file is only ever read, so a missing one is never created.
TEST_F(RunsTest, SetUpFailuresAndTheFilesTheyLeave) {
  // The steps at which set-up can fail. The data record is divided into the bytes before the key,
  // the key and the rest, whose width is record length - key offset - key length.
  enum class Where { WorkOpen, WorkField, DataOpen, PrefixField, KeyField, RestField };
  struct Case {
    const char* what;
    int recordLength;
    int keyOffset;
    int keyLength;
    const char* name;
    int failure;
    Where where;
    bool workFileLeft;
  };
  // The work record length is key length + 2, so -2 gives 0 and 32766 gives 32768. In the last
  // case the 95 bytes before the key fit in the record, but the key would end at 105 of 100.
  const std::vector<Case> cases = {
      {"key length -2: work record length 0", 100, 0, -2, "DATA.DAT", 5, Where::WorkOpen, false},
      {"key length 32766: work record length past 32767", 100, 0, 32766, "DATA.DAT", 5,
       Where::WorkOpen, false},
      {"key length -3: work record length -1, the default, then width -1", 100, 0, -3, "DATA.DAT",
       5, Where::WorkField, true},
      {"empty data file name", 100, 0, 10, "", 52, Where::DataOpen, true},
      {"invalid data file name", 100, 0, 10, "BAD|NAME.DAT", 64, Where::DataOpen, true},
      {"missing data file", 100, 0, 10, "MISSING.DAT", 53, Where::DataOpen, true},
      {"record length 0", 0, 0, 10, "DATA.DAT", 5, Where::DataOpen, true},
      {"record length -2", -2, 0, 10, "DATA.DAT", 5, Where::DataOpen, true},
      {"record length -1: 128 bytes, the rest's width negative", -1, 0, 10, "DATA.DAT", 5,
       Where::RestField, true},
      {"record length -1: 128 bytes, a key of 200", -1, 0, 200, "DATA.DAT", 50, Where::KeyField,
       true},
      {"key offset -1", 100, -1, 10, "DATA.DAT", 5, Where::PrefixField, true},
      {"key length -1", 100, 0, -1, "DATA.DAT", 5, Where::KeyField, true},
      {"key offset past the record", 100, 101, 0, "DATA.DAT", 50, Where::PrefixField, true},
      {"key past the record", 100, 95, 10, "DATA.DAT", 50, Where::KeyField, true},
  };
  std::map<Where, std::set<int>> linesOf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::ScopedCurrentDir inDir(dir.path());
    setJob({c.recordLength, c.keyOffset, c.keyLength}, "T", c.name);
    const std::string data(300, 'd');
    writeFile("DATA.DAT", data);
    BatchStore& batch = freshBatch();

    EXPECT_EQ(failureOf([&] { formRuns(services_, job_, batch); }), c.failure);
    EXPECT_EQ(sites_.last().module, 0x0003) << "the failing call is the run formation's";
    // Groups the source lines of the failing calls by step, for the checks after the loop.
    linesOf[c.where].insert(sites_.last().line);
    EXPECT_EQ(exists("RUNSPOOL.IC"), c.workFileLeft);
    EXPECT_EQ(readFile("DATA.DAT"), data);
    EXPECT_FALSE(exists("MISSING.DAT"));
    files_.closeFiles();
  }
  // Each step fails at its own call, whatever value made it fail.
  std::set<int> allLines;
  for (const auto& [where, lines] : linesOf) {
    EXPECT_EQ(lines.size(), 1u) << "step " << static_cast<int>(where);
    allLines.insert(lines.begin(), lines.end());
  }
  // Two steps failing at the same line would merge in `allLines` and make it smaller than the
  // number of steps.
  EXPECT_EQ(allLines.size(), linesOf.size());
}

TEST_F(RunsTest, AWorkFileLeftOverIsOverwrittenNotTruncated) {
  const testing::Layout layout{4, 0, 4};
  setJob(layout);
  writeData(layout, {"BBBB", "AAAA"});
  writeFile("RUNSPOOL.IC", std::string(30, 'x'));

  form();

  // Two records of 6 bytes replace the first 12 of 30 bytes and 18 old ones remain, so the length
  // of the work file doesn't tell how many records were written.
  EXPECT_EQ(readFile("RUNSPOOL.IC"),
            sortRecord("AAAA", 2) + sortRecord("BBBB", 1) + std::string(18, 'x'));
}

}  // namespace
}  // namespace zkl
