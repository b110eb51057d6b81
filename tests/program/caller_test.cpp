// The example calling program against the real zklsort: it writes the job, runs the sort, reads the
// index and finds records by key through it, on a data file of several runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program/callers.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Outcome = testing::ProgramOutcome;
using testing::runCaller;

// A customer file of 4500 records, three runs of the sort: record n is "Rnnnn " (6 bytes), a name
// (16 bytes), an amount (6 bytes, right-aligned) and CR LF; 30 bytes in all. The names are unique
// and not in file order, some in small letters and some behind blanks; the last record has the
// first record's name in capitals.
constexpr int kRecords = 4500;
constexpr int kRecordLength = 30;

int nameNumber(int n) {
  return n == kRecords ? nameNumber(1) : n * 2741 % kRecords;
}

std::string record(int n) {
  const int j = nameNumber(n);
  std::string name = (n % 3 == 0 ? "name" : "Name") + std::to_string(10000 + j);
  if (n % 5 == 0) name = "  " + name;
  if (n == kRecords) name = "NAME" + std::to_string(10000 + j);
  char bytes[kRecordLength + 1];
  std::snprintf(bytes, sizeof bytes, "R%04d %-16s%6.2f\r\n", n, name.c_str(), (j % 997) * 0.25);
  return std::string(bytes, kRecordLength);
}

// The record whose name number is `j`.
int recordWithName(int j) {
  int n = 1;
  while (nameNumber(n) != j)
    ++n;
  return n;
}

// The record as the caller prints it: without its line end.
std::string shown(int n) {
  return record(n).substr(0, kRecordLength - 2);
}

class CallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string data;
    for (int n = 1; n <= kRecords; ++n)
      data += record(n);
    dir.write("customers.dat", data);
  }
  std::string dataFile() const { return (dir / "customers.dat").string(); }

  TempDir dir;
};

TEST_F(CallerTest, FindsTextKeysInEveryRunAndReportsAbsentOnes) {
  struct Case {
    std::string key;
    std::vector<int> records;  // in index order; empty when the key is absent
  };
  const std::vector<Case> cases = {
      {"Name" + std::to_string(10000 + nameNumber(2)), {2}},                // run 1
      {"name" + std::to_string(10000 + nameNumber(2500)), {2500}},          // run 2, other case
      {"  NAME" + std::to_string(10000 + nameNumber(4499)) + " ", {4499}},  // run 3, blanks
      {"name10001", {recordWithName(1)}},                                   // first in key order
      {"NAME14499", {recordWithName(kRecords - 1)}},                        // last in key order
      {"name" + std::to_string(10000 + nameNumber(1)), {1, kRecords}},      // equal keys: low byte
      {"Name0", {}},                                                        // before every key
      {"ZZZZ", {}},                                                         // after every key
      {"Name10000x", {}},                                                   // between keys
      {"Name100000000000000000", {}},                                       // longer than the key
  };
  std::vector<std::string> args = {dataFile(), "30", "T", "16", "6"};
  std::string expected;
  for (const Case& c : cases) {
    args.push_back(c.key);
    for (int n : c.records)
      expected += c.key + ": record " + std::to_string(n) + ": " + shown(n) + "\n";
    if (c.records.empty()) expected += c.key + ": not found\n";
  }
  const Outcome outcome = runCaller(args);
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.errors;
  EXPECT_EQ(outcome.output, expected);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_FALSE(dir.exists("SORTJOB.ZKL"));
  EXPECT_EQ(fs::file_size(dir / "SRTDLIST.ZKL"), 2u * kRecords);
}

TEST_F(CallerTest, FindsNumericKeysByValue) {
  // 12.50 is the amount of every record whose name number j has j % 997 == 50.
  std::vector<int> twelveFifty;
  for (int n = 1; n <= kRecords; ++n) {
    if (nameNumber(n) % 997 == 50) twelveFifty.push_back(n);
  }
  ASSERT_GT(twelveFifty.size(), 2u);
  const Outcome outcome = runCaller({dataFile(), "30", "N", "6", "22", "12.5", "12.3"});
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.errors;
  // Equal values come in the order the sort leaves them: compare the found records as a set.
  std::vector<int> found;
  for (std::size_t at = 0; (at = outcome.output.find("12.5: record ", at)) != std::string::npos;) {
    at += 13;
    found.push_back(std::stoi(outcome.output.substr(at)));
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, twelveFifty);
  EXPECT_NE(outcome.output.find("\n12.3: not found\n"), std::string::npos) << outcome.output;
}

// Four 10-byte numeric fields in four forms: every key the index holds is found as written.
TEST(CallerNumericTest, FindsEachKeyOfTheIndexAsItsFieldWritesIt) {
  const TempDir dir;
  dir.write("amounts.dat", "1 000     \r\n5         \r\n&H10      \r\n20        \r\n");
  const Outcome outcome =
      runCaller({(dir / "amounts.dat").string(), "12", "N", "10", "0", "1 000", "5", "&H10", "20"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(outcome.output,
            "1 000: record 1: 1 000\n5: record 2: 5\n&H10: record 3: &H10\n20: record 4: 20\n");
}

// The caller finds a numeric key by the value the sort reads, whatever form the field or the KEY
// writes it in: blanks inside the number, hexadecimal and octal, an exponent, small letters. A KEY
// whose value cannot be read is reported as such.
TEST(CallerNumericTest, FindsEveryKeyWhateverItsWrittenForm) {
  const TempDir dir;
  // Records of 12 bytes: a 10-byte numeric field, CR LF; the caller shows the field trimmed.
  const std::vector<std::string> fields = {"1 000", "5", "&H10", "20", "   1.5e3", "  -0.25"};
  std::string data;
  for (const std::string& field : fields) {
    data += field + std::string(10 - field.size(), ' ') + "\r\n";
  }
  dir.write("amounts.dat", data);
  struct Case {
    std::string key;
    int record;  // 0 when no record holds the key
  };
  const std::vector<Case> cases = {
      {"1 000", 1}, {"5", 2},    {"&H10", 3},      {"20", 4},          {"1000", 1}, {"1E3", 1},
      {"5.0", 2},   {"  5 ", 2}, {"16", 3},        {"&h10", 3},        {"&O20", 3}, {"2d1", 4},
      {"1.5E3", 5}, {"1500", 5}, {"-.25", 6},      {"-2.5E-1", 6},     {"15", 0},   {"0", 0},
      {"abc", 0},   {"1001", 0}, {"1 000 000", 0}, {"0001000.000", 1},
  };
  std::vector<std::string> args = {(dir / "amounts.dat").string(), "12", "N", "10", "0"};
  std::string expected;
  for (const Case& c : cases) {
    args.push_back(c.key);
    if (c.record == 0) {
      expected += c.key + ": not found\n";
    } else {
      expected += c.key + ": record " + std::to_string(c.record) + ": " +
                  fields[static_cast<std::size_t>(c.record - 1)] + "\n";
    }
  }
  args.push_back("12.5%");
  expected +=
      "12.5%: not a number: the sort cannot read the numeric key \"12.5%\": Type "
      "mismatch (13)\n";
  const Outcome outcome = runCaller(args);
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.errors;
  EXPECT_EQ(outcome.output, expected);
  EXPECT_EQ(outcome.errors, "");
}

TEST_F(CallerTest, AllKeysFoundEndsWithStatusZero) {
  const Outcome outcome = runCaller({dataFile(), "30", "T", "16", "6", "name13000"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  const int n = recordWithName(3000);
  EXPECT_EQ(outcome.output, "name13000: record " + std::to_string(n) + ": " + shown(n) + "\n");
}

TEST_F(CallerTest, ReportsAFailedSort) {
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  const std::vector<Case> cases = {
      // Refused by the job writer before a run: the reason, no failure report.
      {{dataFile(), "30", "T", "16", "20"},
       "zklsort_caller: the key offset 20 plus the key length 16 is 36, more than the record "
       "length 30\n"},
      {{(dir / "missing.dat").string(), "30", "T", "16", "6"},
       "exit status 53: File not found in module ZKLSORT"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = runCaller(c.args);
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_NE(outcome.errors.find(c.report), std::string::npos) << outcome.errors;
  }
}

// A partial last record counts when more than half of it is there, or exactly half with an even
// count: the caller must agree with the sort on the number of records it reads from the index.
TEST(CallerCountTest, CountsAPartialLastRecordAsTheSortDoes) {
  const std::vector<std::pair<std::size_t, std::size_t>> lengthsAndCounts = {
      {1000, 10}, {1049, 10}, {1050, 10}, {1051, 11}, {1150, 12}};
  for (const auto& [length, count] : lengthsAndCounts) {
    const TempDir dir;
    std::string data;
    for (int n = 1; data.size() < length; ++n)
      data += "K" + std::string(99, char('a' + n % 26));
    data.resize(length);
    dir.write("parts.dat", data);
    const Outcome outcome = runCaller({(dir / "parts.dat").string(), "100", "T", "4", "0"});
    ASSERT_EQ(outcome.exitStatus, 0) << length << ": " << outcome.errors;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), count) << length;
  }
}

// The callers' exchange: the caller holds the directory's lock while zklsort runs and hands it
// down, so zklsort goes on under it without a word (a zklsort that waited for it would never
// end); once the caller has read the index, the lock is free again.
TEST_F(CallerTest, HoldsTheDirectorysLockAroundTheSortAndHandsItDown) {
  const fs::path flock = testing::findInPath("flock");
  ZKL_REQUIRE_TOOL(flock, "flock (package util-linux)");
  const TempDir tools;
  const fs::path zklsort = testing::writeLockReportingZklsort(tools.path(), flock);
  const Outcome outcome = testing::runWithin(
      dir.path(),
      {ZKL_CALLER, "-z", zklsort.string(), dataFile(), "30", "T", "16", "6", "name13000"},
      std::chrono::seconds(30));
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  const int n = recordWithName(3000);
  EXPECT_EQ(outcome.output, "name13000: record " + std::to_string(n) + ": " + shown(n) + "\n");
  EXPECT_EQ(outcome.errors, "lock 7\n");
  const Outcome after = testing::runIn(dir.path(), {flock.string(), "-n", "-E", "7", ".", "true"});
  EXPECT_EQ(after.exitStatus, 0);
}

// The sample data of the demonstration: every record once, in name order.
TEST(CallerSampleTest, ListsTheSampleDataInKeyOrder) {
  const TempDir dir;
  fs::copy_file(ZKL_SAMPLE_DATA, dir / "customers.dat");
  const Outcome outcome = runCaller({(dir / "customers.dat").string(), "37", "T", "20", "6"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(testing::recordsListed(outcome.output), testing::kSampleDataByName);
}

}  // namespace
}  // namespace zkl
