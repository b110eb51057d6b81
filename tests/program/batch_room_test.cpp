// The room of a full batch: the rule the manual page gives (Limits) for the largest record length
// beside which a batch of 2,000 sort records fits in the text store, checked at its boundary over
// a grid of key lengths, working directories and data files. Each job runs whole on the
// in-memory file system through the program's entry: at the rule's limit it ends normally, one
// byte more it fails with 14 "Out of string space", and the line on standard error names the
// largest key length that the rule lets fit beside the longer records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <regex>
#include <string>

#include "support/fake_terminal.h"
#include "support/memory_files.h"

namespace zkl {
namespace {

using testing::MemoryFileSystem;

// A job: the key length, the working directory's path, the data file as the job names it, its
// records, and the key type; the data file lies where its name leads (dataPath, when the name
// does not lead into the working directory as it is spelt).
struct BatchJob {
  int keyLength;
  std::string directory;
  std::string dataName = "DATA.DAT";
  int records = 2001;
  bool numeric = false;
  // Numeric jobs: the values whose key texts take the most room as they are written back (else
  // short whole numbers).
  bool longTexts = false;
  std::string dataPath = {};

  std::string pathOfData() const {
    return dataPath.empty() ? directory + "/" + dataName : dataPath;
  }
};

// The length of the full name of the file at `path` (absolute): "C:", then its components, each
// after a "\".
int fullNameLength(const std::string& path) {
  return 2 + static_cast<int>(path.size());
}

int evenUp(int n) {
  return n + (n & 1);
}

// The manual page's rule, in its words. The store's 61,082 bytes hold: the sort records' table
// (8,012 bytes); the batch at its peak, 2,002 r + 2 bytes with r = k + 4 (k + 5 for an odd key
// length k), or 2,002 r with exactly 2,000 records, and in numeric jobs 2,000 r + 54 where that
// is more; the data file's block, its record length + its full name + 32; the work file's block,
// k + 2 + its full name + 32; the data file name and the key type as the job file spells them,
// each its length + 2; each of the last four rounded up to an even number. The largest record
// length that leaves room for all of them.
int largestRecordLength(const BatchJob& job, int keyLength) {
  const int r = keyLength + 4 + (keyLength & 1);
  int batch = job.records > 2000 ? 2002 * r + 2 : 2002 * r;
  if (job.numeric) batch = std::max(batch, 2000 * r + 54);
  const int workBlock = evenUp(keyLength + 2 + fullNameLength(job.directory + "/RUNSPOOL.IC") + 32);
  const int items = evenUp(static_cast<int>(job.dataName.size()) + 2) + evenUp(1 + 2);
  const int left = 61082 - 8012 - batch - workBlock - items;  // even: the data block's room
  return left - 32 - fullNameLength(job.pathOfData());
}

// The key of record n (from 0) of `job`, at most keyLength bytes.
std::string keyOf(const BatchJob& job, int n) {
  if (!job.numeric || !job.longTexts) return std::to_string((n * 7919) % 100003);
  // Sorted, the last two: one whose key text fills the key (-6.1234...E-300), then one whose
  // text of 16 digits is 23 bytes long (-5.980000000000001D-300) beside it; the rest below both.
  if (n == 0) {
    const std::string digits = "12345678901234567890";
    return "-6." + digits.substr(0, static_cast<std::size_t>(job.keyLength - 8)) + "E-300";
  }
  return n == 1 ? "-5.98E-300" : "-9E-300";
}

struct BatchRun {
  int status = -1;
  std::string errors;
  std::size_t indexBytes = 0;
};

BatchRun runJob(const BatchJob& job, int recordLength) {
  MemoryFileSystem fs;
  fs.addDirectory(job.directory);
  fs.setCurrentDirectory(job.directory);
  fs.addFile(job.directory + "/SORTJOB.ZKL",
             "\"" + job.dataName + "\"," + std::to_string(recordLength) + ",\"" +
                 (job.numeric ? "N" : "T") + "\"," + std::to_string(job.keyLength) + ",0\r\n");
  const auto length = static_cast<std::size_t>(recordLength);
  std::string data(length * static_cast<std::size_t>(job.records), ' ');
  for (int n = 0; n < job.records; ++n) {
    const std::string key = keyOf(job, n);
    data.replace(static_cast<std::size_t>(n) * length, key.size(), key);
  }
  fs.addFile(job.pathOfData(), data);
  fs.setRecording(false);
  const testing::FakeRun run = testing::runOnFakes(fs);
  BatchRun outcome{run.status, run.errors, 0};
  if (fs.exists(job.directory + "/SRTDLIST.ZKL")) {
    outcome.indexBytes = fs.contents(job.directory + "/SRTDLIST.ZKL").size();
  }
  return outcome;
}

// A working directory whose path is `length` characters long.
std::string directoryOf(int length) {
  std::string path = "/work";
  while (static_cast<int>(path.size()) < length)
    path += path.size() % 9 == 8 ? '/' : 'd';
  path.resize(static_cast<std::size_t>(length));
  if (path.back() == '/') path.back() = 'e';
  return path;
}

// At the rule's largest record length the job runs; one byte more fails with 14, and the line on
// standard error names the largest key length that the rule lets fit beside that record length.
void checkBoundary(const BatchJob& job) {
  const int largest = largestRecordLength(job, job.keyLength);
  SCOPED_TRACE(::testing::Message()
               << "key length " << job.keyLength << ", directory of " << job.directory.size()
               << " characters, data file " << job.dataName << ", " << job.records << " records, "
               << (job.numeric ? (job.longTexts ? "numeric, long texts" : "numeric") : "text")
               << ": largest record length " << largest);
  ASSERT_GE(largest, job.keyLength);
  ASSERT_LT(largest, 32767);
  const BatchRun fits = runJob(job, largest);
  EXPECT_EQ(fits.status, 0) << fits.errors;
  EXPECT_EQ(fits.errors, "");
  EXPECT_EQ(fits.indexBytes, 2 * static_cast<std::size_t>(job.records));

  const BatchRun beyond = runJob(job, largest + 1);
  EXPECT_EQ(beyond.status, 14);
  int hinted = -1;
  for (int k = 0; k < job.keyLength; ++k) {
    if (largestRecordLength(job, k) >= largest + 1) hinted = k;
  }
  const std::regex line(
      "zklsort: out of string space [^\n]*: 2,000 sort records of key length " +
      std::to_string(job.keyLength) +
      " \\(item 4\\) do not fit in the sort's 61,082-byte store; a full batch of 2,000 records "
      "fits a key length of at most " +
      std::to_string(hinted) + " here\n");
  EXPECT_TRUE(std::regex_match(beyond.errors, line)) << beyond.errors;
}

TEST(BatchRoomTest, TheRecordLengthOfTheRuleFitsAndOneByteMoreFails) {
  for (const int keyLength : {14, 19, 20, 21, 22}) {
    for (const int directoryLength : {5, 16, 47, 114}) {
      for (const int records : {2000, 2001}) {
        checkBoundary({keyLength, directoryOf(directoryLength), "DATA.DAT", records});
      }
    }
  }
}

// The data file's name counts twice: as the job spells it, and as its full name, which need not
// lie in the working directory nor be as long.
TEST(BatchRoomTest, TheDataFileNameCountsAsTheJobSpellsItAndAsItsFullName) {
  const std::string directory = directoryOf(16);
  for (const int keyLength : {15, 20, 22}) {
    checkBoundary({keyLength, directory, "D", 4500});
    checkBoundary({keyLength, directory, "ABCDEFGHIJKLMNOPQRSTUVW.XYZ", 4500});
    checkBoundary({keyLength, directory, "/data/X.DAT", 4500, false, false, "/data/X.DAT"});
    checkBoundary({keyLength, directory, "c:\\data\\x.dat", 4500, false, false, "/DATA/X.DAT"});
    checkBoundary(
        {keyLength, directory, "sub/x.dat", 4500, false, false, directory + "/SUB/X.DAT"});
  }
}

// Numeric keys take more room where a key text is written back beside a long text of a value:
// at key lengths up to 20 the rule's 2,000 r + 54 bytes, which the values that take the most
// reach. With exactly 2,000 records the rule bounds what any values take; these fit it, as do
// short values.
TEST(BatchRoomTest, NumericKeysFitByTheRuleForTheValuesThatTakeTheMost) {
  for (const int keyLength : {14, 20, 21, 22}) {
    BatchJob job{keyLength, directoryOf(16), "DATA.DAT", 2001, true, true};
    checkBoundary(job);
    for (const bool longTexts : {true, false}) {
      for (const int records : {2000, 2001}) {
        job.longTexts = longTexts;
        job.records = records;
        const BatchRun run = runJob(job, largestRecordLength(job, keyLength));
        EXPECT_EQ(run.status, 0) << keyLength << (longTexts ? " long" : " short") << records << ": "
                                 << run.errors;
      }
    }
  }
}

// A key too long for the records: the line on standard error names the largest key length that
// the rule lets fit beside them, up to its boundary: at the largest record length of a shorter
// key that key, one byte more a shorter one still.
TEST(BatchRoomTest, TheLineNamesTheLargestKeyLengthThatTheRuleLetsFit) {
  for (const bool numeric : {false, true}) {
    BatchJob job{22, directoryOf(16), "DATA.DAT", 2001, numeric};
    for (int shorter = 12; shorter < 21; ++shorter) {
      for (const int extra : {0, 1}) {
        const int recordLength = largestRecordLength(job, shorter) + extra;
        int hinted = -1;
        for (int k = 0; k < job.keyLength; ++k) {
          if (largestRecordLength(job, k) >= recordLength) hinted = k;
        }
        SCOPED_TRACE(::testing::Message() << (numeric ? "numeric" : "text") << ", record length "
                                          << recordLength << ": at most " << hinted);
        const BatchRun run = runJob(job, recordLength);
        EXPECT_EQ(run.status, 14);
        EXPECT_TRUE(
            run.errors.ends_with("; a full batch of 2,000 records fits a key length of "
                                 "at most " +
                                 std::to_string(hinted) + " here\n"))
            << run.errors;
      }
    }
  }
}

// From key length 23 on no full batch fits beside even the shortest record.
TEST(BatchRoomTest, AKeyOf23BytesNeverFitsAFullBatch) {
  const BatchJob job{23, directoryOf(5)};
  EXPECT_LT(largestRecordLength(job, 23), 23);
  const BatchRun run = runJob(job, 23);
  EXPECT_EQ(run.status, 14);
  EXPECT_NE(run.errors.find("fits a key length of at most 22 here\n"), std::string::npos)
      << run.errors;
}

}  // namespace
}  // namespace zkl
