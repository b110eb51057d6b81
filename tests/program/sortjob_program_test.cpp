// The whole sort job as a caller runs it: the real binary in a fresh directory holding a job file
// and a data file, standard input from /dev/null and standard output into a file. Every index is
// checked against an order computed here, apart from the program: a small model of the key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/numbers/numtext.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zkl {
namespace {

using testing::TempDir;

constexpr std::string_view kJobFile = "SORTJOB.ZKL";
constexpr std::string_view kWorkFile = "RUNSPOOL.IC";
constexpr std::string_view kIndexFile = "SRTDLIST.ZKL";
constexpr int kRunSize = 2000;

const std::string kStatusBytes = "\xF9\xF9\xF9" + std::string(45, ' ');
const std::string kGoodOutput = kStatusBytes + "\r\nReturning to program for search...";

struct Job {
  int recordLength = 0;
  std::string keyType;
  int keyLength = 0;
  int keyOffset = 0;
  std::string dataFileName = "DATA.DAT";
};

// The job file as a caller writes it: one line, the two texts in quotes.
std::string jobFileText(const Job& job) {
  return "\"" + job.dataFileName + "\"," + std::to_string(job.recordLength) + ",\"" + job.keyType +
         "\"," + std::to_string(job.keyLength) + "," + std::to_string(job.keyOffset) + "\r\n";
}

// Data records of `job`'s layout, record n holding keys[n - 1] filled up with blanks as its key
// field. The bytes ahead of and behind the key vary from record to record, in an order unlike
// the keys', so that a sort that looked at them would show.
std::string dataBytes(const Job& job, const std::vector<std::string>& keys) {
  std::string data;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    std::string key = keys[i];
    if (key.size() > static_cast<std::size_t>(job.keyLength)) {
      ADD_FAILURE() << "key longer than its field: " << key;
    }
    key.resize(static_cast<std::size_t>(job.keyLength), ' ');
    for (int b = 0; b < job.keyOffset; ++b)
      data.push_back(static_cast<char>('z' - (n + b) % 26));
    data += key;
    for (int b = job.keyOffset + job.keyLength; b < job.recordLength; ++b)
      data.push_back(static_cast<char>(n * 31 + b));
  }
  return data;
}

int runOf(int record) {
  return (record - 1) / kRunSize + 1;
}

std::string trimmed(std::string key) {
  key.erase(0, key.find_first_not_of(' '));
  key.erase(key.find_last_not_of(' ') + 1);
  return key;
}

// Text jobs: each key trimmed of blanks at both ends, filled up with blanks to the key length,
// a..z upper-cased, then the record number's low byte and high byte; the records in the unsigned
// byte order of these texts (std::string compares its chars as unsigned bytes).
std::vector<int> textModel(const std::vector<std::string>& keys, int keyLength) {
  std::vector<std::string> sortRecords;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string key = trimmed(keys[i]);
    key.resize(static_cast<std::size_t>(keyLength), ' ');
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const int n = static_cast<int>(i) + 1;
    key.push_back(static_cast<char>(n & 0xFF));
    key.push_back(static_cast<char>(n >> 8));
    sortRecords.push_back(key);
  }
  std::sort(sortRecords.begin(), sortRecords.end());
  std::vector<int> index;
  for (const std::string& r : sortRecords) {
    const auto low = static_cast<unsigned char>(r[r.size() - 2]);
    const auto high = static_cast<unsigned char>(r[r.size() - 1]);
    index.push_back(low | high << 8);
  }
  return index;
}

// Numeric jobs: ascending values; of equal values the record of the later run first. The order of
// equal values within one run is the quicksort's own, so the keys given must have none.
std::vector<int> numericModel(const std::vector<std::string>& keys) {
  std::vector<double> values;
  for (const std::string& key : keys)
    values.push_back(std::strtod(trimmed(key).c_str(), nullptr));
  std::vector<int> index(keys.size());
  std::iota(index.begin(), index.end(), 1);
  const auto valueOf = [&](int n) { return values[static_cast<std::size_t>(n - 1)]; };
  std::stable_sort(index.begin(), index.end(), [&](int a, int b) {
    if (valueOf(a) != valueOf(b)) return valueOf(a) < valueOf(b);
    if (runOf(a) == runOf(b)) ADD_FAILURE() << "equal values in one run: " << a << ", " << b;
    return runOf(a) > runOf(b);
  });
  return index;
}

using Outcome = testing::ProgramOutcome;

// Runs the program in `dir`; the environment is the test's without NO87, whose value the program
// would print first.
Outcome runProgramIn(const TempDir& dir) {
  return testing::runIn(dir.path(), {ZKL_BINARY}, {{"NO87", std::nullopt}});
}

Outcome runJob(const TempDir& dir, const Job& job, const std::string& data) {
  dir.write(kJobFile, jobFileText(job));
  dir.write(job.dataFileName, data);
  return runProgramIn(dir);
}

// The index file's record numbers.
std::vector<int> readIndex(const TempDir& dir) {
  const std::string bytes = dir.read(kIndexFile);
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::vector<int> index;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto low = static_cast<unsigned char>(bytes[i]);
    const auto high = static_cast<unsigned char>(bytes[i + 1]);
    index.push_back(static_cast<std::int16_t>(low | high << 8));
  }
  return index;
}

std::set<std::string> filesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// A good run: exit 0, exactly the two texts on standard output, the job file and the work file
// gone, the data file unchanged, the index file there.
void expectGoodRun(const TempDir& dir, const Outcome& outcome, const Job& job,
                   const std::string& data) {
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.output, kGoodOutput);
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{job.dataFileName, std::string(kIndexFile)}))
      << "only the data file and the index file are left";
  EXPECT_TRUE(dir.read(job.dataFileName) == data) << "the data file is unchanged";
}

// Writes the job and its data records into a fresh directory, runs the program, checks that the
// run was good and returns the index.
std::vector<int> sortRecords(const Job& job, const std::vector<std::string>& keys) {
  const TempDir dir;
  const std::string data = dataBytes(job, keys);
  const Outcome outcome = runJob(dir, job, data);
  expectGoodRun(dir, outcome, job, data);
  return dir.exists(kIndexFile) ? readIndex(dir) : std::vector<int>{};
}

bool isFailureLocation(std::string_view text) {
  if (text.size() != 9 || text[4] != ':') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A failing run: the status text, then the failure report on a line of its own; the exit status
// is the failure number.
void expectFailureReport(const Outcome& outcome, int number, std::string_view message) {
  EXPECT_EQ(outcome.exitStatus, number);
  const std::string head =
      kStatusBytes + "\r\n" + std::string(message) + " in module ZKLSORT  at address ";
  const std::string& out = outcome.output;
  ASSERT_EQ(out.size(), head.size() + 9 + 2) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_TRUE(isFailureLocation(std::string_view(out).substr(head.size(), 9))) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

// A small deterministic generator, so that every run of the tests sorts the same data.
class Lcg {
 public:
  int next(int bound) {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ >> 16) % static_cast<unsigned>(bound));
  }

 private:
  unsigned state_ = 20261222u;
};

// Text keys drawn from a few pieces: many keys equal after trimming and upper-casing, some with
// bytes above 127 or a tab (not trimmed).
std::vector<std::string> pieceKeys(int count) {
  const std::vector<std::string> pieces = {"ab",  "AB",   " ab ", "b",    "B  ",  "",
                                           "a b", "\xE9", "zz",   "\tab", "Ab\t", "   "};
  Lcg lcg;
  std::vector<std::string> keys;
  for (int n = 0; n < count; ++n)
    keys.push_back(pieces[static_cast<std::size_t>(lcg.next(static_cast<int>(pieces.size())))]);
  return keys;
}

// Numeric keys with distinct values (a permutation of quarters around 0), written in varied forms.
std::vector<std::string> distinctNumericKeys(int count) {
  std::vector<std::string> keys;
  for (int n = 1; n <= count; ++n) {
    const double value = ((n * 2741) % count - count / 2) / 4.0;
    char text[32];
    const char* forms[] = {"%.2f", "  %g", "%.6E", " %+.3f"};
    std::snprintf(text, sizeof text, forms[n % 4], value);
    keys.push_back(text);
  }
  return keys;
}

TEST(SortJobProgramTest, IndexFollowsTheKeyOrder) {
  struct Case {
    const char* name;
    Job job;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"text keys, one run, small letters and blanks",
       {16, "T", 8, 3},
       {"  smith ", "Smith", "jones", "", "  ", "\xE9t\xE9", "a\tb", "SMITH", "smith  x", "Jones"}},
      {"text keys, three runs, many equal keys", {10, "T", 4, 2}, pieceKeys(4500)},
      {"text keys, a last run of one record", {4, "t", 4, 0}, pieceKeys(4001)},
      {"numeric keys, one run",
       {12, "N", 10, 2},
       {"  12.50", "-3", "abc", "1E3", "0.25", "-0.5", " 7 ", "1e-2", "-1E3", "100"}},
      {"numeric keys, three runs", {16, "N", 14, 1}, distinctNumericKeys(4500)},
      {"numeric keys as wide as their field",
       {10, "N", 10, 0},
       {"9.28", "0.07", "-0.07", "99.99", "1E5", "-9.28", "0.1", "12345.67", "5E-324", "1E300"}},
      {"numeric keys that only 17 digits tell apart, and the largest numbers",
       {24, "N", 23, 1},
       {"1.7976931348623157E308", "0.30000000000000004", "0.3", "-1.7976931348623157E308",
        "1.7976931348623155E308", "0.29999999999999993", "2.2250738585072014E-308", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> expected =
        c.job.keyType == "N" ? numericModel(c.keys) : textModel(c.keys, c.job.keyLength);
    EXPECT_EQ(sortRecords(c.job, c.keys), expected);
  }
}

// Run 1 holds PEAR, APPLE and 1998 keys after all letters; run 2 holds BANANA and ZEBRA.
TEST(SortJobProgramTest, RunsAreMergedByKey) {
  std::vector<std::string> keys = {"pear", " Apple"};
  for (int n = 3; n <= kRunSize; ++n)
    keys.push_back("~" + std::to_string(n));
  keys.push_back("BANANA");
  keys.push_back("zebra ");
  const Job job{6, "T", 6, 0};
  const std::vector<int> index = sortRecords(job, keys);
  ASSERT_EQ(index.size(), keys.size());
  EXPECT_EQ(std::vector<int>(index.begin(), index.begin() + 4),
            (std::vector<int>{2, kRunSize + 1, 1, kRunSize + 2}));
  EXPECT_EQ(index, textModel(keys, job.keyLength));
}

// Records n and 2000 + n hold the same value, written differently; the record of run 2 comes first.
TEST(SortJobProgramTest, EqualValuesOfTheLaterRunComeFirst) {
  std::vector<std::string> keys(2 * kRunSize);
  for (int n = 1; n <= kRunSize; ++n) {
    const int quarters = (n * 7) % kRunSize - kRunSize / 2;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", quarters / 4.0);
    keys[static_cast<std::size_t>(n - 1)] = text;
    std::snprintf(text, sizeof text, "  %gE0", quarters / 4.0);
    keys[static_cast<std::size_t>(kRunSize + n - 1)] = text;
  }
  std::vector<int> run1(kRunSize);
  std::iota(run1.begin(), run1.end(), 1);
  std::sort(run1.begin(), run1.end(),
            [](int a, int b) { return (a * 7) % kRunSize < (b * 7) % kRunSize; });
  std::vector<int> expected;
  for (int n : run1) {
    expected.push_back(kRunSize + n);
    expected.push_back(n);
  }
  const Job job{12, "N", 12, 0};
  EXPECT_EQ(sortRecords(job, keys), expected);
}

// 10^16 is the value of sixteen nines; keys at and above it are merged like any other, equal ones
// from the later run first.
TEST(SortJobProgramTest, KeysFrom10To16OnAreMergedInOrder) {
  std::vector<std::string> keys;
  for (int n = 1; n <= 2500; ++n)
    keys.push_back(std::to_string((n * 13) % 2500));
  keys[0] = "2E16";
  keys[1] = "1E16";
  keys[kRunSize] = "10000000000000000";
  keys[kRunSize + 1] = "20000000000000000";
  keys[kRunSize + 2] = "3E+16";
  const Job job{20, "N", 20, 0};
  const std::vector<int> index = sortRecords(job, keys);
  ASSERT_EQ(index.size(), keys.size());
  EXPECT_EQ(std::vector<int>(index.end() - 5, index.end()),
            (std::vector<int>{kRunSize + 1, 2, kRunSize + 2, 1, kRunSize + 3}));
  EXPECT_EQ(index, numericModel(keys));
}

// 0.3 and the next double, 0.30000000000000004, have the same 16 digits: in a 20-byte field the
// work file holds 17 digits of the second, so the later run's record comes last.
TEST(SortJobProgramTest, ValuesThatOnlySeventeenDigitsTellApartAreMergedInOrder) {
  std::vector<std::string> keys(kRunSize, "0.3");
  keys.push_back("0.30000000000000004");
  const std::vector<int> index = sortRecords({20, "N", 20, 0}, keys);
  ASSERT_EQ(index.size(), keys.size());
  EXPECT_EQ(index.back(), kRunSize + 1);
  std::vector<int> first(index.begin(), index.end() - 1);
  std::sort(first.begin(), first.end());
  std::vector<int> run1(kRunSize);
  std::iota(run1.begin(), run1.end(), 1);
  EXPECT_EQ(first, run1);
}

// Every amount 0.01 to 99.99, in an order unlike theirs, in a 10-byte field: many have canonical
// texts of 17 digits (9.279999999999999 for 9.28).
TEST(SortJobProgramTest, AmountsSortInATenByteField) {
  std::vector<std::string> keys;
  for (int n = 1; n <= 9999; ++n) {
    const int cents = (n * 7919) % 9999 + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", cents / 100, cents % 100);
    keys.push_back(text);
  }
  const Job job{12, "N", 10, 1};
  EXPECT_EQ(sortRecords(job, keys), numericModel(keys));
}

// Random decimal texts that fit narrow fields, equal values among them: the index is the one the
// same keys give in a 22-byte field, and it holds the values in ascending order.
TEST(SortJobProgramTest, NarrowNumericFieldsSortAsWideOnes) {
  Lcg lcg;
  for (const int width : {3, 5, 8, 12, 17}) {
    SCOPED_TRACE(std::to_string(width) + " bytes");
    std::vector<std::string> keys;
    while (keys.size() < 4500) {
      std::string digits(1, static_cast<char>('1' + lcg.next(9)));
      for (int k = lcg.next(std::min(width, 17)); k > 0; --k)
        digits.push_back(static_cast<char>('0' + lcg.next(10)));
      std::string text;
      switch (lcg.next(3)) {
        case 0: {  // d.dddEq, q from -40 to 40 and now and then near the ends of the range
          const int q = lcg.next(10) == 0 ? 300 - lcg.next(620) : 40 - lcg.next(81);
          text = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") +
                 (lcg.next(2) ? "E" : "D") + std::to_string(q);
          break;
        }
        case 1: {  // ddd.ddd, ddd
          const auto point =
              static_cast<std::size_t>(lcg.next(static_cast<int>(digits.size()) + 1));
          text = digits.substr(0, point) + (lcg.next(2) ? "." : "") + digits.substr(point);
          break;
        }
        default:  // .000ddd
          text = "." + std::string(static_cast<std::size_t>(lcg.next(4)), '0') + digits;
          break;
      }
      if (lcg.next(3) == 0) text = "-" + text;
      if (lcg.next(10) == 0 && !keys.empty())
        text = keys[static_cast<std::size_t>(lcg.next(static_cast<int>(keys.size())))];
      if (static_cast<int>(text.size()) <= width) keys.push_back(text);
    }
    const std::vector<int> index = sortRecords({width, "N", width, 0}, keys);
    EXPECT_EQ(index, sortRecords({22, "N", 22, 0}, keys));
    ASSERT_EQ(index.size(), keys.size());
    for (std::size_t k = 1; k < index.size(); ++k) {
      const double before = numericValueOf(keys[static_cast<std::size_t>(index[k - 1] - 1)]);
      const double after = numericValueOf(keys[static_cast<std::size_t>(index[k] - 1)]);
      ASSERT_LE(before, after) << "index record " << k + 1;
    }
  }
}

TEST(SortJobProgramTest, EmptyDataFileGivesAnEmptyIndex) {
  const TempDir dir;
  const Job job{10, "T", 4, 0};
  const Outcome outcome = runJob(dir, job, "");
  expectGoodRun(dir, outcome, job, "");
  ASSERT_TRUE(dir.exists(kIndexFile));
  EXPECT_EQ(dir.read(kIndexFile), "");
}

TEST(SortJobProgramTest, ThirtyTwoThousandSevenHundredSixtySevenRecordsAllReachTheIndex) {
  std::vector<std::string> keys;
  for (int n = 1; n <= 32767; ++n) {
    int x = (n * 7919) % 32768;
    std::string key;
    for (int d = 0; d < 4; ++d, x /= 26)
      key.push_back(static_cast<char>((n % 3 == 0 ? 'a' : 'A') + x % 26));
    keys.push_back(key);
  }
  const Job job{5, "T", 4, 1};
  EXPECT_EQ(sortRecords(job, keys), textModel(keys, job.keyLength));
}

// An index file left by an earlier, larger job keeps none of its old records.
TEST(SortJobProgramTest, LongerOldIndexIsCutToTheNewRecords) {
  for (const int records : {0, 10}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    const TempDir dir;
    dir.write(kIndexFile, std::string(200, '\x7F'));
    const Job job{6, "T", 6, 0};
    const std::vector<std::string> keys(pieceKeys(records));
    const std::string data = dataBytes(job, keys);
    const Outcome outcome = runJob(dir, job, data);
    expectGoodRun(dir, outcome, job, data);
    EXPECT_EQ(dir.read(kIndexFile).size(), static_cast<std::size_t>(records) * 2);
    EXPECT_EQ(readIndex(dir), textModel(keys, job.keyLength));
  }
}

TEST(SortJobProgramTest, MissingJobFileFailsBeforeAnythingIsCreated) {
  const TempDir dir;
  expectFailureReport(runProgramIn(dir), 53, "File not found");
  EXPECT_TRUE(filesIn(dir).empty());
}

// The work file is created before the data file is opened and stays behind, as after any failure
// of the set-up; no data file is created.
TEST(SortJobProgramTest, MissingDataFileFailsAndCreatesNoDataFile) {
  const TempDir dir;
  dir.write(kJobFile, jobFileText({10, "T", 4, 0, "MISSING.DAT"}));
  expectFailureReport(runProgramIn(dir), 53, "File not found");
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{std::string(kWorkFile)}));
}

// Jobs that fail once the job file has been read: the job file is gone, the work file stays
// behind, no index is made and the data file is unchanged.
TEST(SortJobProgramTest, BadJobsEndWithTheFailureReport) {
  struct Case {
    const char* name;
    Job job;
    std::string data;
    int number;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"record length 0", {0, "T", 4, 0}, "ABCDEFGH", 5, "Illegal function call"},
      {"key field beyond the record", {8, "T", 6, 4}, "ABCDEFGH", 50, "FIELD overflow"},
      {"value without a key text that fits the key field",
       {4, "N", 4, 0},
       "  1212E3   7",
       5,
       "Illegal function call"},
      {"type mark that does not fit the number",
       {6, "N", 6, 0},
       "1     12.5% 3     ",
       13,
       "Type mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    expectFailureReport(runJob(dir, c.job, c.data), c.number, c.message);
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{c.job.dataFileName, std::string(kWorkFile)}));
    EXPECT_EQ(dir.read(c.job.dataFileName), c.data);
  }
}

// A data file that is the work file or the index file would be written over by the job: the job
// fails at the data file's open and leaves it as it was.
TEST(SortJobProgramTest, DataFileThatTheJobWouldWriteOverIsRefused) {
  struct Case {
    const char* dataFileName;
    std::set<std::string> filesLeft;
    int number;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"runspool.ic", {"runspool.ic"}, 55, "File already open"},
      {"SrtdList.Zkl", {"SrtdList.Zkl", std::string(kWorkFile)}, 75, "Path/File access error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataFileName);
    const TempDir dir;
    const std::string data = "DDDDCCCCBBBBAAAA";
    expectFailureReport(runJob(dir, {4, "T", 4, 0, c.dataFileName}, data), c.number, c.message);
    EXPECT_EQ(filesIn(dir), c.filesLeft);
    EXPECT_EQ(dir.read(c.dataFileName), data);
  }
}

}  // namespace
}  // namespace zkl
