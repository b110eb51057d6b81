// The callers' kit through its C interface (include/zklsort/zklsort.h) alone, against the real
// zklsort: the numeric table of the documents read through the kit as the sort reads it (and a
// whole run agreeing, value for value and failure for failure), text keys with NULs, tabs, blanks,
// case and longer search keys, the job writer's refusals (each the failure the run gives), and
// the exchange.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zklsort/zklsort.h>

#include "support/numeric_table.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::string_literals;

std::vector<testing::NumericRow> documentedRows() {
  std::vector<testing::NumericRow> rows =
      testing::numericTableOfManual(ZKL_SOURCE_DIR "/doc/zklsort.1");
  const std::vector<testing::NumericRow> readme =
      testing::numericTableOfReadme(ZKL_SOURCE_DIR "/README.md");
  EXPECT_GT(rows.size(), 40u) << "the manual page's table of numeric key fields";
  EXPECT_GT(readme.size(), 10u) << "the README's table of numeric key fields";
  rows.insert(rows.end(), readme.begin(), readme.end());
  for (const auto& row : rows)
    EXPECT_NE(row.failure, -1) << "a row that cannot be read: " << row.shown;
  return rows;
}

// What the kit reads a field as: its value, or its failure number.
struct Reading {
  zkl_status status;
  double value;
  int failure;
};

Reading kitReading(const std::string& field) {
  zkl_error error;
  double value = -12345;
  const zkl_status status = zkl_numeric_key(field.data(), field.size(), &value, &error);
  return {status, value, error.failure};
}

TEST(KitNumericTable, EveryRowOfTheDocumentsReadsThroughTheKitAsTheyShow) {
  for (const auto& row : documentedRows()) {
    SCOPED_TRACE(row.shown);
    const Reading reading = kitReading(row.field);
    if (row.failure == 0) {
      EXPECT_EQ(reading.status, ZKL_OK);
      EXPECT_EQ(reading.value, row.value);
    } else {
      EXPECT_EQ(reading.status, ZKL_ERROR_NUMBER);
      EXPECT_EQ(reading.failure, row.failure);
    }
  }
}

// The order a whole run gives two records of a numeric job: the record numbers of its index.
std::string sortedPair(const std::string& first, const std::string& second, std::size_t width) {
  const TempDir dir;
  std::string data = first + std::string(width - first.size(), ' ');
  data += second + std::string(width - second.size(), ' ');
  dir.write("PAIR.DAT", data);
  dir.write("SORTJOB.ZKL",
            "PAIR.DAT," + std::to_string(width) + ",N," + std::to_string(width) + ",0\r\n");
  const testing::ProgramOutcome run = testing::runIn(dir.path(), {ZKL_BINARY});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  return dir.read("SRTDLIST.ZKL");
}

// The whole program reads every field of the table as the kit does. A field and a probe, a text
// of the row's value, are sorted in both orders: records of equal value come in an order that
// depends on their places alone, so the same place comes first both times exactly when the sort
// reads the two as equal. A field that fails, fails a run of one record with its failure number.
TEST(KitNumericTable, AWholeRunReadsEveryRowAsTheKitDoes) {
  for (const auto& row : documentedRows()) {
    SCOPED_TRACE(row.shown);
    if (row.failure != 0) {
      const TempDir dir;
      const std::size_t width = std::max<std::size_t>(row.field.size(), 1);
      dir.write("ONE.DAT", row.field + std::string(width - row.field.size(), ' '));
      dir.write("SORTJOB.ZKL",
                "ONE.DAT," + std::to_string(width) + ",N," + std::to_string(width) + ",0\r\n");
      EXPECT_EQ(testing::runIn(dir.path(), {ZKL_BINARY}).exitStatus, row.failure);
      continue;
    }
    char probe[40];
    std::snprintf(probe, sizeof probe, "%.17g", row.value);
    ASSERT_EQ(kitReading(probe).value, row.value) << "the probe " << probe;
    const std::size_t width = std::max(row.field.size(), std::strlen(probe));
    const std::string fieldFirst = sortedPair(row.field, probe, width);
    const std::string probeFirst = sortedPair(probe, row.field, width);
    ASSERT_EQ(fieldFirst.size(), 4u);
    ASSERT_EQ(probeFirst.size(), 4u);
    EXPECT_EQ(fieldFirst[0], probeFirst[0]) << "the sort reads the field and " << probe << " apart";
  }
}

// ---------------------------------------------------------------------------------------------
// Text keys.

struct TextKey {
  zkl_status status;
  std::string key;
  std::size_t length;
};

TextKey kitTextKey(const std::string& bytes, std::size_t keyLength) {
  std::vector<char> key(keyLength + bytes.size() + 1, '#');
  std::size_t length = 0;
  zkl_error error;
  const zkl_status status =
      zkl_text_key(bytes.data(), bytes.size(), keyLength, key.data(), key.size(), &length, &error);
  return {status, std::string(key.data(), std::min(length, key.size())), length};
}

TEST(KitTextKeys, BlanksAloneAreTrimmedAndSmallLettersAloneUpperCased) {
  const struct {
    std::string bytes;
    std::size_t keyLength;
    std::string key;
  } cases[] = {
      {"  smith ", 8, "SMITH   "},
      {"Smith", 8, "SMITH   "},
      {"", 3, "   "},
      {"   ", 3, "   "},
      {"a\tb", 4, "A\tB "},                 // a tab is no blank
      {"\tx\t", 4, "\tX\t "},               // nor at the ends
      {"\0abc\0"s, 6, "\0ABC\0 "s},         // nor a NUL
      {"smith\0\0\0"s, 8, "SMITH\0\0\0"s},  // a C string padded with NULs keeps them
      {"\xe9t\xe9", 3, "\xe9T\xe9"},        // bytes of 128 and more stay
      {"z{a}", 4, "Z{A}"},                  // only a to z change
      {"abcdefgh  ", 8, "ABCDEFGH"},        // the blanks at the end do not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.bytes + "\"");
    const TextKey got = kitTextKey(c.bytes, c.keyLength);
    EXPECT_EQ(got.status, ZKL_OK);
    EXPECT_EQ(got.key, c.key);
  }
}

TEST(KitTextKeys, ASearchKeyLongerThanTheFieldIsReportedWhole) {
  const TextKey got = kitTextKey(" abcdefghi ", 8);
  EXPECT_EQ(got.status, ZKL_ERROR_KEY_TOO_LONG);
  EXPECT_EQ(got.length, 9u);
  EXPECT_EQ(got.key, "ABCDEFGHI");
  EXPECT_EQ(kitTextKey("x", 0).status, ZKL_ERROR_KEY_TOO_LONG);
  // Too small a place for the key is refused before anything is written.
  char key[4];
  std::size_t length = 0;
  zkl_error error;
  EXPECT_EQ(zkl_text_key("abc", 3, 8, key, sizeof key, &length, &error), ZKL_ERROR_ARGUMENT);
}

TEST(KitTextKeys, RecordsCompareWithSearchKeysAsTheSortOrdersThem) {
  const zkl_job job = {nullptr, 10, 0, 6, 2};
  const struct {
    std::string record;
    std::string wanted;
    zkl_status status;
    int order;  // its sign
  } cases[] = {
      {"##smith ##", "SMITH", ZKL_OK, 0},
      {"##smith ##", "  smith ", ZKL_OK, 0},
      {"##smith ##", "smith\0"s, ZKL_OK, 1},  // "SMITH " after "SMITH\0"
      {"##smith ##", "smith\t", ZKL_OK, 1},   // a tab is byte 9, before the blank
      {"##smith ##", "smit", ZKL_OK, 1},
      {"##smith ##", "smithy", ZKL_OK, -1},
      {"##SMITH\0##"s, "smith", ZKL_OK, -1},  // the field's NUL is before the search key's blank
      {"##\xe9     ##", "Z", ZKL_OK, 1},      // unsigned bytes
      {"##smith ##", "smithson", ZKL_ERROR_KEY_TOO_LONG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.record + "\" against \"" + c.wanted + "\"");
    int order = 99;
    zkl_error error;
    EXPECT_EQ(zkl_compare_record(&job, c.record.data(), c.record.size(), c.wanted.data(),
                                 c.wanted.size(), &order, &error),
              c.status)
        << error.message;
    if (c.status == ZKL_OK) {
      EXPECT_EQ((order > 0) - (order < 0), c.order);
    }
  }
  int order = 0;
  zkl_error error;
  EXPECT_EQ(zkl_compare_record(&job, "short", 5, "x", 1, &order, &error), ZKL_ERROR_ARGUMENT);
}

// A whole run orders text keys as the kit compares them, equal keys by the low byte of the record
// number: a data file of 300 records of keys with NULs, tabs, blanks and both cases.
TEST(KitTextKeys, AWholeRunOrdersRecordsAsTheKitComparesThem) {
  const std::vector<std::string> keys = {"abc",   " ABC",   "ab\tc", "ab\0c"s, "AB C", "",
                                         "\tabc", "abc\0"s, "Abd",   "ab",     "\xff", "ABC  "};
  const std::size_t width = 6;
  std::string data;
  std::vector<std::string> records;
  for (int n = 0; n < 300; ++n) {
    std::string record = keys[static_cast<std::size_t>(n) % keys.size()];
    record.resize(width, ' ');
    records.push_back(record);
    data += record;
  }
  const TempDir dir;
  dir.write("KEYS.DAT", data);
  dir.write("SORTJOB.ZKL", "KEYS.DAT,6,T,6,0\r\n");
  ASSERT_EQ(testing::runIn(dir.path(), {ZKL_BINARY}).exitStatus, 0);
  const std::string index = dir.read("SRTDLIST.ZKL");
  ASSERT_EQ(index.size(), 600u);
  const zkl_job job = {"KEYS.DAT", 6, 0, 6, 0};
  int previous = 0;
  for (std::size_t k = 0; k < 300; ++k) {
    const int number = static_cast<unsigned char>(index[2 * k]) |
                       static_cast<unsigned char>(index[2 * k + 1]) << 8;
    if (k > 0) {
      const std::string& before = records[static_cast<std::size_t>(previous - 1)];
      const std::string& here = records[static_cast<std::size_t>(number - 1)];
      int order = 0;
      zkl_error error;
      ASSERT_EQ(zkl_compare_record(&job, here.data(), here.size(), before.data(), before.size(),
                                   &order, &error),
                ZKL_OK);
      EXPECT_GE(order, 0) << "record " << number << " after record " << previous;
      if (order == 0) {
        EXPECT_LT(std::make_pair(previous % 256, previous / 256),
                  std::make_pair(number % 256, number / 256))
            << "equal keys by the low byte, then the high byte";
      }
    }
    previous = number;
  }
}

// ---------------------------------------------------------------------------------------------
// The job writer.

// The job writer refuses what a run would refuse before it sorts, with the run's failure number:
// each job is checked by the kit and then run as the job file the kit would write.
TEST(KitJobWriter, RefusesWhatTheRunRefusesWithItsFailure) {
  const TempDir dir;
  dir.write("D.DAT", std::string(40, 'x'));
  dir.write(" D.DAT", std::string(40, 'x'));
  const struct {
    std::string name;
    int recordLength, keyLength, keyOffset;
    zkl_status status;
    int failure;
  } cases[] = {
      {"D.DAT", 4, 2, 0, ZKL_OK, 0},
      {"d.dat", 4, 2, 2, ZKL_OK, 0},
      {" D.DAT", 4, 2, 0, ZKL_OK, 0},            // a blank is a byte of a name, kept by the quotes
      {"a,b.dat", 4, 2, 0, ZKL_ERROR_NAME, 64},  // quoted, and refused all the same
      {"data.v2.dat", 4, 2, 0, ZKL_ERROR_NAME, 64},
      {"/tmp/x.y.z/D.DAT", 4, 2, 0, ZKL_ERROR_NAME, 64},  // a second dot in a directory
      {"d+.dat", 4, 2, 0, ZKL_ERROR_NAME, 64},
      {"d\x01.dat", 4, 2, 0, ZKL_ERROR_NAME, 64},
      {"d[1].dat", 4, 2, 0, ZKL_ERROR_NAME, 64},
      {"d*.dat", 4, 2, 0, ZKL_ERROR_NAME, 64},
      {"d?.dat", 4, 2, 0, ZKL_ERROR_NAME, 64},
      {"", 4, 2, 0, ZKL_ERROR_NAME, 52},
      {"D:\\D.DAT", 4, 2, 0, ZKL_ERROR_NAME, 76},
      {std::string(130, 'd'), 4, 2, 0, ZKL_ERROR_NAME, 64},
      {"D.DAT", 0, 2, 0, ZKL_ERROR_LAYOUT, 5},
      {"D.DAT", 40000, 2, 0, ZKL_ERROR_LAYOUT, 6},
      {"D.DAT", 4, 2, -1, ZKL_ERROR_LAYOUT, 5},
      {"D.DAT", 4, -1, 0, ZKL_ERROR_LAYOUT, 5},
      {"D.DAT", 4, 2, 5, ZKL_ERROR_LAYOUT, 50},
      {"D.DAT", 4, 3, 2, ZKL_ERROR_LAYOUT, 50},
      {"a,b.dat", 40000, 2, 0, ZKL_ERROR_LAYOUT, 6},  // the items are read before any name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"," + std::to_string(c.recordLength) + ",T," +
                 std::to_string(c.keyLength) + "," + std::to_string(c.keyOffset));
    const zkl_job job = {c.name.c_str(), c.recordLength, 0, c.keyLength, c.keyOffset};
    zkl_error error;
    EXPECT_EQ(zkl_check_job(dir.path().c_str(), &job, &error), c.status) << error.message;
    EXPECT_EQ(error.failure, c.failure) << error.message;
    if (c.status != ZKL_OK) {
      EXPECT_NE(std::string(error.message), "");
    }
    dir.write("SORTJOB.ZKL", "\"" + c.name + "\"," + std::to_string(c.recordLength) + ",T," +
                                 std::to_string(c.keyLength) + "," + std::to_string(c.keyOffset) +
                                 "\r\n");
    EXPECT_EQ(testing::runIn(dir.path(), {ZKL_BINARY}).exitStatus, c.failure);
  }
}

TEST(KitJobWriter, SaysWhyANameCannotBeUsed) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"a,b.dat", "the name \"a,b.dat\" holds \",\", which no name may hold"},
      {"x/data.v2.old/d.dat",
       "the component \"data.v2.old\" of the name \"x/data.v2.old/d.dat\" holds more than one dot"},
      {"d\x1f.dat", "holds byte 31, which no name may hold"},
      {"*.dat", "holds a wildcard"},
      {"", "the name is empty"},
      {"E:D.DAT", "names a drive other than C:"},
  };
  for (const auto& c : cases) {
    zkl_error error;
    EXPECT_EQ(zkl_check_name(nullptr, c.name, &error), ZKL_ERROR_NAME) << c.name;
    EXPECT_NE(std::string(error.message).find(c.reason), std::string::npos) << error.message;
  }
  zkl_error error;
  EXPECT_EQ(zkl_check_name("/", "Kunden_\xc3\x9c.dat", &error), ZKL_OK)
      << "the file system's bytes";
}

// The directory's path must leave room for the run's files: at most 114 characters.
TEST(KitJobWriter, RefusesADirectoryWhosePathIsTooLongForTheRunsFiles) {
  const TempDir base;
  const std::string path = base.path().string();
  ASSERT_LT(path.size(), 100u);
  for (const std::size_t length : {std::size_t{114}, std::size_t{115}}) {
    const fs::path dir = base / std::string(length - path.size() - 1, 'd');
    fs::create_directory(dir);
    std::ofstream(dir / "D.DAT") << "abcd";
    const zkl_job job = {"D.DAT", 4, 0, 2, 0};
    zkl_error error;
    EXPECT_EQ(zkl_check_job(dir.c_str(), &job, &error), length == 114 ? ZKL_OK : ZKL_ERROR_NAME)
        << error.message;
    std::ofstream(dir / "SORTJOB.ZKL") << "D.DAT,4,T,2,0\r\n";
    EXPECT_EQ(testing::runIn(dir, {ZKL_BINARY}).exitStatus, length == 114 ? 0 : 64);
  }
}

TEST(KitJobWriter, WritesTheNameQuotedAndTheKeyTypeNOrT) {
  const struct {
    zkl_job job;
    std::string text;
  } cases[] = {
      {{"CUSTOMERS.DAT", 37, 0, 20, 6}, "\"CUSTOMERS.DAT\",37,T,20,6\r\n"},
      {{" x.dat ", 10, 1, 4, 0}, "\" x.dat \",10,N,4,0\r\n"},
      {{"/srv/data/a b.dat", 1, 0, 0, 1}, "\"/srv/data/a b.dat\",1,T,0,1\r\n"},
  };
  for (const auto& c : cases) {
    char text[64];
    std::size_t length = 0;
    zkl_error error;
    ASSERT_EQ(zkl_job_text(&c.job, text, sizeof text, &length, &error), ZKL_OK) << error.message;
    EXPECT_EQ(std::string(text, length), c.text);
    EXPECT_EQ(zkl_job_text(&c.job, text, length - 1, &length, &error), ZKL_ERROR_ARGUMENT);
    EXPECT_EQ(length, c.text.size());
  }
}

// ---------------------------------------------------------------------------------------------
// The exchange.

class KitExchange : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("FRUIT.DAT", "pear  Apple    figbanana"); }

  // Begins an exchange in the test's directory, which the test ends.
  zkl_exchange* begin() {
    zkl_exchange* exchange = nullptr;
    zkl_error error;
    EXPECT_EQ(zkl_exchange_begin(dir.path().c_str(), &exchange, &error), ZKL_OK) << error.message;
    return exchange;
  }

  // Whether another open file of the directory can take its lock now.
  bool lockIsFree() const {
    const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }

  const zkl_job job = {"fruit.dat", 6, 0, 6, 0};
  TempDir dir;
};

TEST_F(KitExchange, SortsUnderTheLockAndReadsTheIndex) {
  zkl_exchange* exchange = begin();
  EXPECT_FALSE(lockIsFree());
  std::uint16_t* records = nullptr;
  std::size_t count = 0;
  zkl_run_result result;
  zkl_error error;
  ASSERT_EQ(zkl_exchange_sort(exchange, &job, ZKL_BINARY, &records, &count, &result, &error),
            ZKL_OK)
      << error.message;
  EXPECT_EQ(std::vector<std::uint16_t>(records, records + count),
            (std::vector<std::uint16_t>{2, 4, 3, 1}));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_STREQ(result.errors, "") << "the run waited for its caller";
  EXPECT_STREQ(result.report, "Returning to program for search...");
  zkl_free(records);
  EXPECT_FALSE(lockIsFree());
  zkl_exchange_end(exchange);
  EXPECT_TRUE(lockIsFree());
  EXPECT_FALSE(dir.exists("SORTJOB.ZKL"));
}

// An existing srtdlist.zkl takes the index under its own spelling, and the kit reads it there.
TEST_F(KitExchange, ReadsTheIndexUnderTheNameTheRunGaveIt) {
  dir.write("srtdlist.zkl", "old");
  zkl_exchange* exchange = begin();
  std::uint16_t* records = nullptr;
  std::size_t count = 0;
  zkl_error error;
  ASSERT_EQ(zkl_exchange_sort(exchange, &job, ZKL_BINARY, &records, &count, nullptr, &error),
            ZKL_OK)
      << error.message;
  zkl_exchange_end(exchange);
  EXPECT_EQ(std::vector<std::uint16_t>(records, records + count),
            (std::vector<std::uint16_t>{2, 4, 3, 1}));
  zkl_free(records);
  EXPECT_EQ(dir.read("srtdlist.zkl"), std::string("\2\0\4\0\3\0\1\0", 8));
  EXPECT_FALSE(dir.exists("SRTDLIST.ZKL"));
}

TEST_F(KitExchange, AFailedRunGivesItsExitStatusReportAndExplanation) {
  zkl_exchange* exchange = begin();
  const zkl_job missing = {"MISSING.DAT", 6, 0, 6, 0};
  std::uint16_t* records = nullptr;
  std::size_t count = 0;
  zkl_run_result result;
  zkl_error error;
  EXPECT_EQ(zkl_exchange_sort(exchange, &missing, ZKL_BINARY, &records, &count, &result, &error),
            ZKL_ERROR_SORT);
  EXPECT_EQ(error.failure, 53);
  EXPECT_EQ(result.exit_status, 53);
  EXPECT_EQ(std::string(result.report).rfind("File not found in module ZKLSORT  at address ", 0),
            0u)
      << result.report;
  EXPECT_EQ(std::string(result.errors).rfind("zklsort: ", 0), 0u) << result.errors;
  EXPECT_NE(std::string(result.errors).find("MISSING.DAT"), std::string::npos) << result.errors;
  EXPECT_NE(std::string(error.message).find("exit status 53"), std::string::npos) << error.message;
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(zkl_exchange_read_index(exchange, &records, &count, &error), ZKL_ERROR_ARGUMENT);
  zkl_exchange_end(exchange);
}

TEST_F(KitExchange, AProgramThatCannotRunIsASystemError) {
  zkl_exchange* exchange = begin();
  zkl_error error;
  ASSERT_EQ(zkl_exchange_write_job(exchange, &job, &error), ZKL_OK);
  EXPECT_EQ(zkl_exchange_run(exchange, (dir / "no-zklsort").c_str(), nullptr, &error),
            ZKL_ERROR_SYSTEM);
  EXPECT_EQ(error.system_error, ENOENT);
  zkl_exchange_end(exchange);
}

// The index is checked against the data file: a stand-in for zklsort writes each bad index and
// ends with 0.
TEST_F(KitExchange, AnIndexThatIsNoIndexOfTheDataFileIsRefused) {
  for (const std::string& index : {"\1\0\2\0\3\0"s, "\1\0\2\0\3\0\4\0\5\0"s, "\1\0\2\0\2\0\4\0"s,
                                   "\1\0\2\0\0\0\4\0"s, "\1\0\2\0\3\0\4"s}) {
    const fs::path standIn = dir / "stand-in";
    std::string octal;
    for (const char c : index) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
      octal += escape;
    }
    std::ofstream(standIn) << "#!/bin/sh\nrm -f SORTJOB.ZKL\nprintf '" << octal
                           << "' > SRTDLIST.ZKL\n";
    fs::permissions(standIn, fs::perms::owner_all);
    zkl_exchange* exchange = begin();
    std::uint16_t* records = nullptr;
    std::size_t count = 0;
    zkl_error error;
    EXPECT_EQ(zkl_exchange_sort(exchange, &job, standIn.c_str(), &records, &count, nullptr, &error),
              ZKL_ERROR_INDEX)
        << index.size() << " bytes";
    EXPECT_EQ(records, nullptr);
    zkl_exchange_end(exchange);
  }
}

// A job file left behind, or a link in its place, is replaced; what the link leads to stays.
TEST_F(KitExchange, TheJobFileReplacesAnyFileOfItsNameNeverThroughALink) {
  dir.write("target", "keep");
  fs::create_symlink("target", dir / "SORTJOB.ZKL");
  zkl_exchange* exchange = begin();
  zkl_error error;
  ASSERT_EQ(zkl_exchange_write_job(exchange, &job, &error), ZKL_OK) << error.message;
  EXPECT_FALSE(fs::is_symlink(dir / "SORTJOB.ZKL"));
  EXPECT_EQ(dir.read("SORTJOB.ZKL"), "\"fruit.dat\",6,T,6,0\r\n");
  EXPECT_EQ(dir.read("target"), "keep");
  ASSERT_EQ(zkl_exchange_write_job(exchange, &job, &error), ZKL_OK) << error.message;
  zkl_exchange_end(exchange);
}

TEST(KitInterface, ArgumentsItCannotTakeAreRefusedAndNothingPassesIt) {
  zkl_error error;
  EXPECT_EQ(zkl_check_name(nullptr, nullptr, &error), ZKL_ERROR_ARGUMENT);
  EXPECT_EQ(zkl_check_job(nullptr, nullptr, &error), ZKL_ERROR_ARGUMENT);
  EXPECT_EQ(zkl_exchange_write_job(nullptr, nullptr, &error), ZKL_ERROR_ARGUMENT);
  EXPECT_EQ(zkl_exchange_begin("/no/such/directory", nullptr, &error), ZKL_ERROR_ARGUMENT);
  zkl_exchange* exchange = nullptr;
  EXPECT_EQ(zkl_exchange_begin("/no/such/directory", &exchange, &error), ZKL_ERROR_SYSTEM);
  EXPECT_EQ(error.system_error, ENOENT);
  EXPECT_EQ(exchange, nullptr);
  EXPECT_EQ(zkl_numeric_key("1", 1, nullptr, nullptr), ZKL_ERROR_ARGUMENT);  // no error wanted
  zkl_exchange_end(nullptr);
  zkl_free(nullptr);
  EXPECT_STREQ(zkl_version(), ZKL_VERSION);
  EXPECT_STREQ(zkl_status_text(ZKL_ERROR_NUMBER), "a numeric key the sort cannot read");
}

}  // namespace
}  // namespace zkl
