/*
 * Checks how the five items of a job file become a SortJob, with the real services working on
 * files in a temporary directory. Case tables pair raw bytes with an expected job or failure
 * number; the fixture's read() runs readSortJob and hands back plain values to compare. A
 * successful read must also remove the job file, while a failed one must leave it byte for byte as
 * it was. The cases of one test share one set of services, so anything a read leaves behind in the
 * store or in the open files would carry over to the next case. The last test calls the item
 * readers directly on another file.
 */
#include "sortjob/jobfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"
#include "sortjob/sortjob.h"
#include "support/temp_dir.h"

namespace zkl {
namespace {

using namespace std::string_literals;

// The module number that the last recorded call site must carry when a read of the job file fails.
constexpr std::uint16_t kJobFileModule = 0x0002;

// The values of a SortJob, as plain data.
struct JobValues {
  // The members stand in the order of the items in the job file, and both read() and the case
  // tables fill them by position. Swapping two of the integers would still compile and silently
  // change what the tables expect.
  std::string dataFileName;
  int recordLength;
  std::string keyType;
  int keyLength;
  int keyOffset;

  bool operator==(const JobValues&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JobValues; without it a mismatch would not be printed in this form.
void PrintTo(const JobValues& job, std::ostream* out) {
  *out << "{\"" << job.dataFileName << "\", " << job.recordLength << ", \"" << job.keyType << "\", "
       << job.keyLength << ", " << job.keyOffset << "}";
}

// The real services on a fresh temporary directory, which is the current directory.
class JobFileTest : public ::testing::Test {
 protected:
  // The texts are copied into strings while the job still exists. The job is destroyed on return,
  // which is why callers can then expect an empty store.
  JobValues read() {
    JobServices services{store_, numbers_, files_};
    SortJob job(store_);
    readSortJob(services, job);
    return {std::string(job.dataFileName.view()), job.recordLength, std::string(job.keyType.view()),
            job.keyLength, job.keyOffset};
  }

  // Members are built from top to bottom and destroyed in reverse. The order matters: the store
  // needs the call sites, the number and file services need the store, and inDir_ has to end
  // before the directory it points to.
  testing::TempDir dir_;
  testing::ScopedCurrentDir inDir_{dir_.path()};
  CallSites sites_;
  TextStore store_{sites_};
  NumText numbers_{store_};
  platform::PosixFileSystem fs_;
  RecordFiles files_{fs_, store_};
};

// The job that many different spellings must produce. It has to be defined above kGoodCases, which
// copies it during dynamic initialization of this same source file.
const JobValues kDataJob{"DATA.DAT", 128, "T", 10, 0};

// The bytes go to disk exactly as given. Some literals are split after an escape because a digit
// that follows would be read as part of it, as the 5 after \x1a would. The s suffix keeps embedded
// zero bytes, where a plain literal would end at the first one.
struct GoodCase {
  const char* what;
  std::string bytes;
  JobValues job;
};

// Items are taken strictly by position, so one separator too many shifts the rest:
// A,B.DAT,128,T,10,0 gives the name A, length 0 from B.DAT, type 128, key length 0 from T and
// offset 10, and the last 0 stays unread. Text without a leading number counts as 0. Fractions
// round to the nearest integer and ties go to the even one: 128.5 gives 128, 129.5 gives 130, and
// -32768.5 gives -32768, which still fits in 16 bits.
const std::vector<GoodCase> kGoodCases = {
    {"five CR LF lines", "DATA.DAT\r\n128\r\nT\r\n10\r\n0\r\n", kDataJob},
    {"one line", "DATA.DAT,128,T,10,0\r\n", kDataJob},
    {"quoted text items", "\"DATA.DAT\",128,\"T\",10,0\r\n", kDataJob},
    {"quoted items on lines", "\"DATA.DAT\"\r\n128\r\n\"T\"\r\n10\r\n0\r\n", kDataJob},
    {"CR alone ends lines", "DATA.DAT\r128\rT\r10\r0", kDataJob},
    {"no line end at the end", "DATA.DAT,128,T,10,0", kDataJob},
    {"blanks around items", "  DATA.DAT  , 128 ,  T  ,10   ,  0  \r\n", kDataJob},
    {"blank after quote", "\"DATA.DAT\"   ,128,\"T\"  \r\n10,0", kDataJob},
    {"integers separated by blanks", "DATA.DAT\r\n128\r\nT\r\n10 0\r\n", kDataJob},
    {"integers separated by blanks and a comma", "DATA.DAT,128 ,T,10  ,  0", kDataJob},
    {"blank then line end after an integer", "DATA.DAT,128 \r\nT,10 \r\n0 \r\n", kDataJob},
    {"lines after the fifth item", "DATA.DAT,128,T,10,0\r\nMORE\r\n,,,\r\n\"", kDataJob},
    {"Ctrl-Z after the fifth item",
     "DATA.DAT,128,T,10,0\x1a"
     "5,JUNK",
     kDataJob},
    {"Ctrl-Z ends the last item",
     "DATA.DAT,128,T,10,0\x1a"
     "5",
     kDataJob},

    {"comma inside quotes", "\"A,B.DAT\",128,T,10,0\r\n", {"A,B.DAT", 128, "T", 10, 0}},
    {"comma ends an unquoted item", "A,B.DAT,128,T,10,0\r\n", {"A", 0, "128", 0, 10}},
    {"line end inside quotes", "\"A\r\nB\",128,T,10,0", {"A\r\nB", 128, "T", 10, 0}},
    {"quotes keep blanks and tabs", "\" \tA \t \",128,\"N \",10,0", {" \tA \t ", 128, "N ", 10, 0}},
    {"quoted item then junk", "\"AB\"XY,128,T,10,0", {"AB", 0, "128", 0, 10}},
    {"quote inside an unquoted item", "A\"B\"C,128,T,10,0", {"A\"B\"C", 128, "T", 10, 0}},
    {"quote at the start of an integer item", "X,\"128\",T,10,0", {"X", 0, "T", 10, 0}},
    {"blanks inside a text item", "MY DATA.DAT,1,T,1,0", {"MY DATA.DAT", 1, "T", 1, 0}},

    {"blank N blank", "DATA.DAT\r\n128\r\n N \r\n10\r\n0\r\n", {"DATA.DAT", 128, "N", 10, 0}},
    {"small n", "DATA.DAT\r\n128\r\nn\r\n10\r\n0\r\n", {"DATA.DAT", 128, "n", 10, 0}},

    {"128.4", "DATA.DAT,128.4,T,10,0", kDataJob},
    {"128.5", "DATA.DAT,128.5,T,10,0", kDataJob},
    {"128.6", "DATA.DAT,128.6,T,10,0", {"DATA.DAT", 129, "T", 10, 0}},
    {"129.5", "DATA.DAT,129.5,T,10,0", {"DATA.DAT", 130, "T", 10, 0}},
    {"32767", "DATA.DAT,32767,T,10,0", {"DATA.DAT", 32767, "T", 10, 0}},
    {"-32768.5", "DATA.DAT,-32768.5,T,10,0", {"DATA.DAT", -32768, "T", 10, 0}},
    {"abc", "DATA.DAT,abc,T,10,0", {"DATA.DAT", 0, "T", 10, 0}},
    {"12abc", "DATA.DAT,12abc,T,10,0", {"DATA.DAT", 12, "T", 10, 0}},
    {"empty line", "DATA.DAT\r\n\r\nT\r\n10\r\n0\r\n", {"DATA.DAT", 0, "T", 10, 0}},
    {"comma before line end", "DATA.DAT,128,T,10,\r\n", {"DATA.DAT", 128, "T", 10, 0}},
    {"empty items everywhere", ",,,,\r\n", {"", 0, "", 0, 0}},
    {"type marks", "DATA.DAT,128%,T,10#,0!", kDataJob},
    {"exponent and radix", "DATA.DAT,1.28E2,T,&HA,0", kDataJob},

    {"CR then another byte", "DATA.DAT\r\r\n128\r\nT\r\n10\r\n0", {"DATA.DAT", 0, "128", 0, 10}},
    {"tabs around an unquoted text item",
     "\t DATA.DAT \t \r\n128,T,10,0",
     {"DATA.DAT \t", 128, "T", 10, 0}},
    {"tabs inside an integer item", "DATA.DAT,\t1\t28,T,10,0", kDataJob},
    {"byte 0 dropped",
     "DA\0TA.DAT,1\0"
     "28,\"T\0\",10,0"s,
     kDataJob},
    {"LF dropped in a text item", "DA\nTA.DAT,128,\nT,10,0", kDataJob},
    {"LF kept in an integer item", "DATA.DAT,1\n28,T,10,0", kDataJob},
    {"CR after a lone LF dropped", "DA\n\rTA.DAT,1\n\r28,T,10,0", kDataJob},
    {"CR after a lone LF and a CR", "DATA\n\r\r\n128,T,10,0", {"DATA", 128, "T", 10, 0}},
};

TEST_F(JobFileTest, ReadsTheJobAndDeletesTheJobFile) {
  for (const GoodCase& c : kGoodCases) {
    SCOPED_TRACE(c.what);
    dir_.write(kJobFileName, c.bytes);
    EXPECT_EQ(read(), c.job);
    EXPECT_FALSE(dir_.exists(kJobFileName));
    // File 1 is closed and the store holds nothing of the read.
    EXPECT_EQ(store_.used(), 0);
    // Checked in every round, so a text leaked by one spelling is reported under that case and not
    // at the end.
    EXPECT_EQ(store_.intermediateCount(), 0);
  }
}

TEST_F(JobFileTest, LeavesFileOneFreeAndTheTextsInTheStore) {
  dir_.write(kJobFileName, "DATA.DAT,128,N,10,0");
  JobServices services{store_, numbers_, files_};
  SortJob job(store_);
  readSortJob(services, job);
  EXPECT_TRUE(job.numericKeys());
  // The job is still alive here, so the store holds exactly its two texts: the 8 bytes of DATA.DAT
  // and the 1 byte of N.
  EXPECT_EQ(store_.used(), TextStore::roomOfText(8) + TextStore::roomOfText(1));
  EXPECT_EQ(store_.intermediateCount(), 0);
  // Opening another file under the job file's number shows that the read has released that number.
  files_.openFile("OTHER.DAT", kJobFileNumber, -1, FileMode::RandomAccess);
  files_.closeFiles();
}

TEST_F(JobFileTest, ReadsLongItemsInFull) {
  // The lengths are chosen around pieces of 255 bytes: after 254 letters the first of the two
  // blanks is byte 255 and the second is byte 256. Blanks inside an item must survive such a
  // boundary, while trailing ones must go even when they fill more than a piece.
  const std::string head(254, 'A');
  const std::string body(5000, 'B');
  const std::string quoted(1000, 'Q');
  struct Case {
    const char* what;
    std::string bytes;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"blanks across a piece boundary, trailing blanks over a piece",
       head + "  " + body + std::string(300, ' ') + ",1,T,1,0", head + "  " + body},
      {"leading blanks and tabs over a piece", std::string(300, '\t') + " " + body + ",1,T,1,0",
       body},
      {"trailing tab before blanks", body + "\t" + std::string(600, ' ') + ",1,T,1,0", body + "\t"},
      {"quoted", "\"" + quoted + std::string(300, ' ') + "\",1,T,1,0",
       quoted + std::string(300, ' ')},
      {"LFs dropped across pieces",
       std::string(255, 'C') + "\n" + std::string(255, 'D') + ",1,T,1,0",
       std::string(255, 'C') + std::string(255, 'D')},
      {"exactly one piece", std::string(255, 'E') + ",1,T,1,0", std::string(255, 'E')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write(kJobFileName, c.bytes);
    const JobValues job = read();
    // The size is compared first, so lost or extra bytes show up as a count beside the dump of the
    // long strings.
    EXPECT_EQ(job.dataFileName.size(), c.name.size());
    EXPECT_EQ(job.dataFileName, c.name);
    EXPECT_EQ(job.recordLength, 1);
    EXPECT_EQ(job.keyType, "T");
  }
}

// A run of bytes that the reader leaves out (bytes 0, LFs in a text item, blanks around items),
// however many blocks of the stream it spans, reads as the same run of one byte would.
TEST_F(JobFileTest, ARunOfLeftOutBytesAcrossBlocksReadsAsOneSuchByte) {
  // Two blocks and 5 bytes: wherever the run begins, it fills at least one whole block, so the
  // reader meets a block that contributes nothing to the item.
  const std::size_t runLength = 2 * RecordFiles::kSequentialInputBlock + 5;
  struct Case {
    const char* what;
    std::string before;
    char run;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"zeros in a text item", "DA", '\0', "TA.DAT,128,T,10,0"},
      {"zeros in a quoted item", "\"DATA", '\0', ".DAT\",128,T,10,0"},
      {"zeros in an integer item", "DATA.DAT,1", '\0', "28,T,10,0"},
      {"zeros after a lone LF, before a CR", "DA\n", '\0', "\rTA.DAT,128,T,10,0"},
      {"LFs in a text item", "DATA.DAT,128,", '\n', "T,10,0"},
      {"LFs before a CR", "DA", '\n', "\rTA.DAT,128,T,10,0"},
      {"blanks before an item", "DATA.DAT,", ' ', "128,T,10,0"},
      {"blanks after an integer item", "DATA.DAT,128", ' ', "\r\nT,10,0"},
      {"blanks after a quoted item", "\"DATA.DAT\"", ' ', ",128,T,10,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write(kJobFileName, c.before + c.run + c.after);
    // The result for a single such byte is the yardstick. This read also deletes the job file, so
    // the longer variant is written afresh.
    const JobValues once = read();
    dir_.write(kJobFileName, c.before + std::string(runLength, c.run) + c.after);
    EXPECT_EQ(read(), once);
  }
}

// A job file of nothing but zero bytes, many blocks long, ends after its first (empty) item.
TEST_F(JobFileTest, AJobFileOfZeroBytesEndsAfterItsFirstItem) {
  // The first text item uses up the whole stream and comes back empty; the integer item after it
  // finds nothing left and fails.
  const std::string zeros(5 * RecordFiles::kSequentialInputBlock + 1, '\0');
  dir_.write(kJobFileName, zeros);
  try {
    read();
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), static_cast<int>(FailureNumber::InputPastEndOfFile));
  }
  EXPECT_EQ(dir_.read(kJobFileName), zeros);
  files_.closeFiles();
}

TEST_F(JobFileTest, LongIntegerItemIsOneNumber) {
  // The first number is 402 bytes long: 300 tabs, 100 zeros and 12. Converted piece by piece, its
  // opening tabs alone would already pass for a number.
  dir_.write(kJobFileName, "X," + std::string(300, '\t') + std::string(100, '0') + "12,T," +
                               std::string(400, '\t') + "7,0");
  EXPECT_EQ(read(), (JobValues{"X", 12, "T", 7, 0}));
}

struct BadCase {
  const char* what;
  std::string bytes;
  FailureNumber failure;
};

// Near neighbours of good cases. -32768.51 rounds to -32769 and overflows, where -32768.5 still
// fits. A last item of blanks alone fails at the end of the file, while a comma followed by a line
// end yields 0. With LF-only lines the LFs are dropped from the text, so the whole file becomes
// the first item.
const std::vector<BadCase> kBadCases = {
    {"empty file", "", FailureNumber::InputPastEndOfFile},
    {"four items", "DATA.DAT\r\n128\r\nT\r\n10\r\n", FailureNumber::InputPastEndOfFile},
    {"blanks where the fifth item should be", "DATA.DAT,128,T,10,   ",
     FailureNumber::InputPastEndOfFile},
    {"unterminated quote runs to the end", "X,1,\"T,10,0\r\n", FailureNumber::InputPastEndOfFile},
    {"LF-only lines", "DATA.DAT\n128\nT\n10\n0\n", FailureNumber::InputPastEndOfFile},
    {"Ctrl-Z before the fifth item",
     "DATA.DAT\r\n128\r\nT\r\n10\r\n\x1a"
     "0\r\n",
     FailureNumber::InputPastEndOfFile},
    {"32768", "DATA.DAT,32768,T,10,0", FailureNumber::Overflow},
    {"-32768.51", "DATA.DAT,128,T,-32768.51,0", FailureNumber::Overflow},
    {"beyond the 8-byte range", "DATA.DAT,128,T,10,1E309", FailureNumber::Overflow},
    {"broken type mark", "DATA.DAT,12.5%,T,10,0", FailureNumber::TypeMismatch},
};

TEST_F(JobFileTest, FailureLeavesTheJobFileInPlace) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.what);
    // Clears the call site of the previous case, which would otherwise satisfy the module check
    // below.
    sites_ = CallSites{};
    dir_.write(kJobFileName, c.bytes);
    try {
      read();
      // A non-fatal failure, so the loop still closes the files and goes on to the other cases.
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), static_cast<int>(c.failure));
      EXPECT_EQ(sites_.last().module, kJobFileModule);
    }
    EXPECT_EQ(dir_.read(kJobFileName), c.bytes);
    // The read was cut short by the exception, so the test closes the files itself before the next
    // case opens the job file again.
    files_.closeFiles();
  }
}

TEST_F(JobFileTest, MissingJobFileIsNotFound) {
  try {
    read();
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), static_cast<int>(FailureNumber::FileNotFound));
    EXPECT_EQ(sites_.last().module, kJobFileModule);
  }
}

// The item readers consume the item and its separator and nothing more.
TEST_F(JobFileTest, ItemReadersStopAfterTheSeparator) {
  // Read in turn this gives A, B, 7, 8, 9, an empty text and C. A blank and the comma after it
  // count as one separator, a blank alone also ends an integer, and the second CR in a row closes
  // an empty item. C needs no separator because the end of the stream ends it.
  dir_.write("ITEMS.TXT", "\"A\" , B\r\n7 8,9\r\rC");
  JobServices services{store_, numbers_, files_};
  files_.openFile("ITEMS.TXT", 3, -1, FileMode::SequentialInput);
  EXPECT_EQ(readTextItem(services, 3).view(), "A");
  EXPECT_EQ(readTextItem(services, 3).view(), "B");
  EXPECT_EQ(readIntegerItem(services, 3), 7);
  EXPECT_EQ(readIntegerItem(services, 3), 8);
  EXPECT_EQ(readIntegerItem(services, 3), 9);
  EXPECT_EQ(readTextItem(services, 3).view(), "");
  EXPECT_EQ(readTextItem(services, 3).view(), "C");
  try {
    // An item may end at the end of the stream but cannot begin there.
    readIntegerItem(services, 3);
    ADD_FAILURE() << "no failure at the end of the stream";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), static_cast<int>(FailureNumber::InputPastEndOfFile));
  }
  files_.closeFiles();
}

}  // namespace
}  // namespace zkl
