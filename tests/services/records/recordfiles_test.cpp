/*
 * Exercises record files end to end: first on a real temporary directory, then on an in-memory
 * file system that can refuse chosen calls and logs what it was asked. A typical case opens a file
 * under a number, starts a field layout, maps fields onto the record buffer, moves records between
 * that buffer and the file, and closes. The order matters, because fields are windows on the
 * buffer and become empty when the file closes. Refused operations are compared by failure number
 * through `failureOf`, which gives 0 when nothing failed. Many cases also look at the directory,
 * the open handles or the text store afterwards, so that a failed call is seen to leave nothing
 * behind.
 */
#include "services/records/recordfiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/child_process.h"
#include "support/failures.h"
#include "support/memory_files.h"
#include "support/temp_dir.h"

namespace zkl {
namespace {

using testing::failureOf;
using testing::FsCall;
using testing::MemoryFileSystem;
using testing::ScopedCurrentDir;
using testing::TempDir;

std::string zeros(std::size_t n) {
  return std::string(n, '\0');
}

// The full name the record files give `name` inside directory `dir`.
std::string fullNameIn(const std::filesystem::path& dir, const std::string& name) {
  // Slashes turn into backslashes and a..z move down by 32 to A..Z, while `name` is appended
  // untouched, so callers pass it already upper-cased. Directory /work with JOB gives C:\WORK\JOB,
  // 11 characters; the tests on name length and store room depend on this count.
  std::string full = "C:";
  for (char c : dir.string())
    full += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? c - 32 : c);
  return full + "\\" + name;
}

// Record files on real files, in a fresh temporary directory that is the current directory.
class RealFilesTest : public ::testing::Test {
 protected:
  // The declaration order carries meaning. `cwd` needs the path of `dir`, and `files` refers to
  // `fs` and `store`, so each is built after what it uses. Destruction runs backwards: `files`
  // goes first and closes what a test left open while the file system and the store still exist,
  // and the working directory is released before the temporary directory.
  TempDir dir;
  ScopedCurrentDir cwd{dir.path()};
  CallSites sites;
  TextStore store{sites};
  platform::PosixFileSystem fs;
  RecordFiles files{fs, store};

  std::vector<std::string> namesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no specified order, so the names are sorted to make
    // them comparable with a literal list. The order is by byte value: a leading dot comes before
    // capitals, and capitals before small letters.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RealFilesTest, RandomAccessOpenCreatesAMissingFileEmptyUnderTheUpperCasedName) {
  files.openFile("new.dat", 1, 10, FileMode::RandomAccess);
  EXPECT_EQ(files.fileLength(1), 0);
  EXPECT_EQ(namesInDir(), std::vector<std::string>{"NEW.DAT"});
}

// Opening for random access must not empty the file. With records of 5 bytes, writing record 1
// replaces bytes 0 to 4 and leaves the other 15 of the 20 as they were.
TEST_F(RealFilesTest, RandomAccessOpenKeepsAnExistingFile) {
  dir.write("DATA.DAT", "0123456789ABCDEFGHIJ");
  files.openFile("DATA.DAT", 1, 5, FileMode::RandomAccess);
  EXPECT_EQ(files.fileLength(1), 20);
  RecordField record;
  files.startFieldLayout(1);
  files.mapField(5, record);
  files.assignLeft("xxxxx", record);
  files.writeRecord(1, 1);
  files.closeFiles({1});
  EXPECT_EQ(dir.read("DATA.DAT"), "xxxxx56789ABCDEFGHIJ");
}

// Record r starts at (r - 1) * length, and whatever the file cannot supply from there is filled
// with zero bytes. For 45 bytes and length 10, record 5 starts at 40, gets the 5 bytes UVWXY and
// then 5 zeros. A read wholly past the end is no failure.
TEST_F(RealFilesTest, ReadsPastTheEndFillWithZeros) {
  struct Case {
    std::string bytes;
    int recordLength;
    std::int32_t record;
    std::string expected;
  };
  const std::string forty = "0123456789abcdefghijABCDEFGHIJklmnopqrst";
  const std::vector<Case> cases = {
      {forty, 10, 4, "klmnopqrst"},
      {forty, 10, 5, zeros(10)},                     // record 5 of a 4-record file
      {forty + "UVWXY", 10, 5, "UVWXY" + zeros(5)},  // 4.5 records
      {forty, 10, 1000, zeros(10)},
      {"", 3, 1, zeros(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    dir.write("DATA.DAT", c.bytes);
    files.openFile("DATA.DAT", 1, c.recordLength, FileMode::RandomAccess);
    RecordField record;
    files.startFieldLayout(1);
    files.mapField(c.recordLength, record);
    files.readRecord(1, 1);  // leaves bytes in the buffer that the read must replace
    files.readRecord(1, c.record);
    EXPECT_EQ(record.view(), c.expected);
    files.closeFiles({1});
    EXPECT_EQ(dir.read("DATA.DAT"), c.bytes);  // reading never extends the file
  }
}

// With the largest record length, 32767, record 131077 starts at 131076 * 32767 = 4294967292, just
// under 2^32 = 4294967296. Record 131078 would start 32767 bytes further on and is refused, as are
// zero and negative numbers.
TEST_F(RealFilesTest, RecordNumbersOutsideTheFileRangeAreBad) {
  files.openFile("DATA.DAT", 1, 32767, FileMode::RandomAccess);
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int,
  // so negating that literal would give a wider type. Both extremes are in the list because
  // multiplying them by the record length overflows 32-bit arithmetic.
  for (const std::int32_t record : {0, -1, -2147483647 - 1, 131078, 2147483647}) {
    SCOPED_TRACE(record);
    EXPECT_EQ(failureOf([&] { files.readRecord(1, record); }), 63);
    EXPECT_EQ(failureOf([&] { files.writeRecord(1, record); }), 63);
  }
  // The last record whose position still fits in 32 bits.
  EXPECT_EQ(failureOf([&] { files.readRecord(1, 131077); }), 0);
  // The record number is checked before the file number.
  EXPECT_EQ(failureOf([&] { files.readRecord(9, 0); }), 63);
  EXPECT_EQ(failureOf([&] { files.readRecord(9, 1); }), 52);
  EXPECT_EQ(failureOf([&] { files.writeRecord(9, 1); }), 52);
}

// Fields are laid side by side from the start of the record, and their widths may add up to at
// most the record length, here 20. Widths 4, 6 and 10 fill it exactly; with 11 as the last the sum
// is 21 and that field is refused with 50, while the two before it stay mapped. A width of 0 is
// accepted even when the record is already full.
TEST_F(RealFilesTest, FieldLayouts) {
  dir.write("DATA.DAT", "ABCDEFGHIJKLMNOPQRST");
  files.openFile("DATA.DAT", 1, 20, FileMode::RandomAccess);
  files.readRecord(1, 1);
  struct Case {
    std::vector<int> widths;
    std::vector<std::string> views;  // of the fields that were mapped
    int failure;                     // of the last width
  };
  const std::vector<Case> cases = {
      {{4, 6, 10}, {"ABCD", "EFGHIJ", "KLMNOPQRST"}, 0},
      {{4, 6, 11}, {"ABCD", "EFGHIJ"}, 50},
      {{-1}, {}, 5},
      {{0, 4}, {"", "ABCD"}, 0},
      {{20, 0}, {"ABCDEFGHIJKLMNOPQRST", ""}, 0},
      {{20, 1}, {"ABCDEFGHIJKLMNOPQRST"}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.views.size());
    // Starting the layout again goes back to the first byte of the record. The record itself was
    // read once before the loop and mapping does not change it, so each case sees the same 20
    // letters.
    files.startFieldLayout(1);
    // The fields are held by pointer so that their addresses stay put when the vector grows. The
    // record files keep track of a mapped field, as they must in order to empty it on closing, so
    // a field must not move while it is mapped.
    std::vector<std::unique_ptr<RecordField>> fields;
    int failure = 0;
    for (const int width : c.widths) {
      fields.push_back(std::make_unique<RecordField>());
      // Each width overwrites the result of the one before, so what remains is the outcome of the
      // last. A failure on an earlier width would show up in the comparison of the views instead.
      failure = failureOf([&] { files.mapField(width, *fields.back()); });
    }
    EXPECT_EQ(failure, c.failure);
    for (std::size_t i = 0; i < c.views.size(); ++i)
      EXPECT_EQ(fields[i]->view(), c.views[i]);
  }
}

TEST_F(RealFilesTest, FieldLayoutNeedsARandomAccessFile) {
  dir.write("JOB", "x");
  files.openFile("JOB", 1, -1, FileMode::SequentialInput);
  RecordField field;
  // A sequential file and a number that is not open are refused alike with 54 here, whereas
  // `fileLength` answers 52 for a number that is not open.
  EXPECT_EQ(failureOf([&] { files.startFieldLayout(1); }), 54);
  EXPECT_EQ(failureOf([&] { files.startFieldLayout(2); }), 54);
  EXPECT_EQ(failureOf([&] { files.mapField(1, field); }), 54);  // no layout started
}

// A field belongs to at most one file at a time. After it is mapped onto file 2, file 1 must have
// forgotten it, otherwise closing file 1 would empty a field that now shows the buffer of file 2.
TEST_F(RealFilesTest, RemappingAFieldDropsItsOldBinding) {
  dir.write("A", "aaaa");
  dir.write("B", "bbbb");
  files.openFile("A", 1, 4, FileMode::RandomAccess);
  files.openFile("B", 2, 4, FileMode::RandomAccess);
  files.readRecord(1, 1);
  files.readRecord(2, 1);
  RecordField field;
  files.startFieldLayout(1);
  files.mapField(4, field);
  files.startFieldLayout(2);
  files.mapField(2, field);
  EXPECT_EQ(field.view(), "bb");
  files.closeFiles({1});
  EXPECT_EQ(field.view(), "bb");
}

// Assigning to a field changes the buffer, and the file changes when a record is written. The
// 7-byte record is 5 + 2: "AB" is padded to "AB   " and "ABCDEFG" is cut to "ABCDE". The tail
// keeps its "--" between the two writes because writing does not clear the buffer. The later "XY"
// is never written, so the closed file holds the two records alone.
TEST_F(RealFilesTest, AssignLeftFillsWithBlanksOrCuts) {
  files.openFile("OUT.DAT", 1, 7, FileMode::RandomAccess);
  RecordField head, tail;
  files.startFieldLayout(1);
  files.mapField(5, head);
  files.mapField(2, tail);
  files.assignLeft("AB", head);
  files.assignLeft("--", tail);
  EXPECT_EQ(head.view(), "AB   ");
  files.writeRecord(1, 1);
  files.assignLeft("ABCDEFG", head);
  EXPECT_EQ(head.view(), "ABCDE");
  EXPECT_EQ(tail.view(), "--");
  files.writeRecord(1, 2);

  const std::int32_t before = store.used();
  files.assignLeft(store.makeText("XY"), head);  // an intermediate text is given back
  EXPECT_EQ(store.used(), before);
  EXPECT_EQ(head.view(), "XY   ");
  files.closeFiles();
  EXPECT_EQ(dir.read("OUT.DAT"), "AB   --ABCDE--");
}

// An intermediate text is consumed by the assignment itself, also into an empty field: its room
// and its place among the intermediates come back before the call returns.
TEST_F(RealFilesTest, AssignLeftConsumesAnIntermediateText) {
  files.openFile("OUT.DAT", 1, 4, FileMode::RandomAccess);
  RecordField field, empty;
  files.startFieldLayout(1);
  files.mapField(4, field);
  files.mapField(0, empty);
  // The empty field needs its own round: there are no bytes to copy into it, yet the text handed
  // over must still be released.
  for (RecordField* target : {&field, &empty}) {
    const std::int32_t before = store.used();
    // The text has a name, so it outlives the call and its state can be checked afterwards. With a
    // temporary, its own destruction could return the room and hide whether the assignment did.
    Text held = store.makeText("XY");
    files.assignLeft(std::move(held), *target);
    EXPECT_FALSE(held.isIntermediate());
    EXPECT_EQ(store.intermediateCount(), 0);
    EXPECT_EQ(store.used(), before);
  }
  EXPECT_EQ(field.view(), "XY  ");
}

// A field shows the live buffer, so reading record 2 changes what it shows, while a text assigned
// from it keeps "first-rec-" through both the next read and the close. Closing leaves the field
// with width 0 and also ends the layout, which is why mapping it again fails with 54.
TEST_F(RealFilesTest, ClosingEmptiesFieldsAndKeepsCopies) {
  dir.write("DATA.DAT", "first-rec-second-rec");
  files.openFile("DATA.DAT", 1, 10, FileMode::RandomAccess);
  RecordField field;
  files.startFieldLayout(1);
  files.mapField(10, field);
  files.readRecord(1, 1);
  Text copy(store);
  store.assign(copy, field);
  files.readRecord(1, 2);
  EXPECT_EQ(field.view(), "second-rec");
  EXPECT_EQ(copy.view(), "first-rec-");
  files.closeFiles({1});
  EXPECT_EQ(field.view(), "");
  EXPECT_EQ(field.width(), 0);
  EXPECT_EQ(copy.view(), "first-rec-");
  files.assignLeft("ignored", field);  // an empty field takes nothing
  EXPECT_EQ(failureOf([&] { files.mapField(1, field); }), 54);
}

TEST_F(RealFilesTest, ClosingNamesOnlyOpenFilesAndTheEmptyListClosesAll) {
  files.openFile("ONE", 1, 4, FileMode::RandomAccess);
  files.openFile("TWO", 2, 4, FileMode::RandomAccess);
  files.openFile("THREE", 3, 4, FileMode::RandomAccess);
  EXPECT_EQ(failureOf([&] { files.closeFiles({7}); }), 0);
  // Numbers that are not open are passed over when closing, even 0 and 300, which `openFile` would
  // refuse with 52. File 1 is still closed although it shares the list with them.
  files.closeFiles({1, 7, 0, 300});
  EXPECT_EQ(failureOf([&] { files.fileLength(1); }), 52);
  EXPECT_EQ(files.fileLength(2), 0);
  files.closeFiles();
  EXPECT_EQ(failureOf([&] { files.fileLength(2); }), 52);
  EXPECT_EQ(failureOf([&] { files.fileLength(3); }), 52);
  files.openFile("ONE", 1, 4, FileMode::RandomAccess);  // the number is free again
}

// The same failure, 55, covers a number already taken and a file that is still open. The taken
// number is noticed before anything is created, so OTHER.DAT does not appear. The deletion finds
// the open file although the name is spelt in small letters.
TEST_F(RealFilesTest, AnOpenNumberOrAnOpenFileIsInUse) {
  dir.write("DATA.DAT", "x");
  files.openFile("DATA.DAT", 1, 1, FileMode::RandomAccess);
  EXPECT_EQ(failureOf([&] { files.openFile("OTHER.DAT", 1, 1, FileMode::RandomAccess); }), 55);
  EXPECT_EQ(failureOf([&] { files.deleteFile("data.dat"); }), 55);
  EXPECT_TRUE(dir.exists("DATA.DAT"));
  EXPECT_FALSE(dir.exists("OTHER.DAT"));
  files.closeFiles();
  files.deleteFile("data.dat");
  EXPECT_FALSE(dir.exists("DATA.DAT"));
}

TEST_F(RealFilesTest, FileLengthIsTheSizeInBytesWhateverTheRecordLength) {
  dir.write("DATA.DAT", std::string(1050, 'x'));
  // The length is reported in bytes, not rounded to whole records: 1050 is no multiple of 128, and
  // it is less than a single record of 32767. A record length of -1 is also accepted for random
  // access.
  for (const int recordLength : {-1, 1, 7, 128, 32767}) {
    SCOPED_TRACE(recordLength);
    files.openFile("DATA.DAT", 1, recordLength, FileMode::RandomAccess);
    EXPECT_EQ(files.fileLength(1), 1050);
    files.closeFiles();
  }
  files.openFile("DATA.DAT", 1, -1, FileMode::SequentialInput);
  EXPECT_EQ(files.fileLength(1), 1050);
  EXPECT_EQ(failureOf([&] { files.fileLength(2); }), 52);
}

// Truncating to 12 leaves a 10-byte file at 10, since the call never lengthens; truncating to 4
// keeps the first four bytes. Cutting needs a random-access file: a closed number fails with 52
// and a sequential one with 54.
TEST_F(RealFilesTest, TruncateFileCutsOnlyALongerFile) {
  dir.write("INDEX", "0123456789");
  files.openFile("INDEX", 1, 2, FileMode::RandomAccess);
  files.truncateFile(1, 12);
  EXPECT_EQ(files.fileLength(1), 10);
  files.truncateFile(1, 4);
  EXPECT_EQ(files.fileLength(1), 4);
  files.closeFiles();
  EXPECT_EQ(dir.read("INDEX"), "0123");
  EXPECT_EQ(failureOf([&] { files.truncateFile(1, 0); }), 52);
  files.openFile("INDEX", 1, -1, FileMode::SequentialInput);
  EXPECT_EQ(failureOf([&] { files.truncateFile(1, 0); }), 54);
}

// A file that may grow no further (the limit on file sizes, its signal ignored): the write that
// goes part of the way fails with 61 and closes the file.
TEST_F(RealFilesTest, AWriteToAFullDiskFailsAndClosesTheFile) {
  // The size limit applies to a whole process and would affect the tests that follow, so it is set
  // in a child. The child returns its findings as one string, which the parent then compares.
  // SIGXFSZ has to be ignored there because its default action ends the process before the write
  // could report anything.
  const testing::ChildEnd end = testing::runInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Six bytes leave room for one 4-byte record and half of the next. The first write fills bytes
    // 0 to 3; the second starts at 4 and gets two bytes in before the limit, leaving "datada".
    const rlimit sixBytes{6, 6};
    if (::setrlimit(RLIMIT_FSIZE, &sixBytes) != 0) return std::string("no limit");
    files.openFile("full.dat", 1, 4, FileMode::RandomAccess);
    RecordField field;
    files.startFieldLayout(1);
    files.mapField(4, field);
    files.assignLeft("data", field);
    std::string report = std::to_string(failureOf([&] { files.writeRecord(1, 1); }));
    report += " " + std::to_string(failureOf([&] { files.writeRecord(1, 2); }));
    report += " " + std::to_string(failureOf([&] { files.fileLength(1); }));
    return report + " [" + std::string(field.view()) + "]";
  });
  ASSERT_TRUE(end.report) << testing::describeEnd(end.status);
  // Read from left to right: the first write succeeded, the second failed with 61, asking for the
  // length then failed with 52 because the file had been closed, and the field was empty for the
  // same reason.
  EXPECT_EQ(*end.report, "0 61 52 []");
  EXPECT_EQ(dir.read("FULL.DAT"), "datada");
}

// ---- Names.

// A name is looked up as it is spelt, then upper-cased, then ignoring the case of a..z.
TEST_F(RealFilesTest, NamesAreLookedUpAsSpeltFirst) {
  dir.write("UPPER.DAT", "upper");
  dir.write("lower.dat", "lower");
  dir.write("Twin.x", "first");  // 'T' (84) comes before 't' (116)
  dir.write("tWIN.x", "second");
  dir.write("EXACT.Y", "upper-cased");
  dir.write("exact.y", "as spelt");
  struct Case {
    std::string name;
    std::string bytes;
  };
  // "Exact.Y" has no file of that spelling, so its upper-cased form EXACT.Y is taken before
  // exact.y. "Lower.Dat" misses on both counts and is matched ignoring case. "twin.X" also gets
  // that far and meets two candidates, of which the first in byte order, Twin.x, wins; "tWIN.x" is
  // found as spelt and never reaches that step.
  const std::vector<Case> cases = {
      {"upper.dat", "upper"},     {"LOWER.DAT", "lower"},     {"Lower.Dat", "lower"},
      {"twin.X", "first"},        {"tWIN.x", "second"},       {"exact.y", "as spelt"},
      {"Exact.Y", "upper-cased"}, {"EXACT.Y", "upper-cased"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Random access creates a file that is missing, so a lookup that went wrong would not fail
    // here but add an entry. The count of six files after the loop catches that.
    files.openFile(c.name, 1, 32, FileMode::RandomAccess);
    RecordField field;
    files.startFieldLayout(1);
    files.mapField(static_cast<int>(c.bytes.size()), field);
    files.readRecord(1, 1);
    EXPECT_EQ(field.view(), c.bytes);
    files.closeFiles();
  }
  EXPECT_EQ(namesInDir().size(), 6u);  // nothing created
}

TEST_F(RealFilesTest, DriveAndDirectoryForms) {
  std::filesystem::create_directory(dir / "sub");
  dir.write("sub/IN.DAT", "in sub");
  const std::string absolute = (dir / "sub" / "in.dat").string();
  std::string backslashed = absolute;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  const std::string leaf = dir.path().filename().string();
  // Both kinds of slash, the drive C in either case, and "." and ".." all lead to the same file.
  // The last form puts a backslash before a path that already starts with a slash, so a doubled
  // separator at the front is accepted too.
  for (const std::string& name :
       {std::string("sub/in.dat"), std::string("SUB\\IN.DAT"), "C:" + absolute, "c:" + backslashed,
        std::string("c:sub\\in.dat"), std::string(".\\sub\\.\\in.dat"),
        std::string("sub\\..\\sub\\in.dat"), "..\\" + leaf + "\\sub\\in.dat", "\\" + absolute}) {
    SCOPED_TRACE(name);
    // Read-only mode creates nothing, so a form that is resolved wrongly fails at the open instead
    // of producing a new empty file somewhere else.
    files.openFile(name, 1, 6, FileMode::RandomAccessReadOnly);
    RecordField field;
    files.startFieldLayout(1);
    files.mapField(6, field);
    files.readRecord(1, 1);
    EXPECT_EQ(field.view(), "in sub");
    files.closeFiles();
  }
}

TEST_F(RealFilesTest, TheCurrentDirectoryIsTakenAsItIs) {
  // A sibling that differs only in case must not be taken for the current directory.
  std::filesystem::create_directory(dir / "Work");
  std::filesystem::create_directory(dir / "WORK");
  dir.write("Work/F", "mine");
  dir.write("WORK/F", "sibling");
  ScopedCurrentDir inner(dir / "Work");
  // The full name given to a record file is upper-cased, so looking the current directory up again
  // by that name would arrive at WORK and read "sibling". The search has to begin in the directory
  // the process is really in.
  files.openFile("f", 1, 4, FileMode::RandomAccessReadOnly);
  RecordField field;
  files.startFieldLayout(1);
  files.mapField(4, field);
  files.readRecord(1, 1);
  EXPECT_EQ(field.view(), "mine");
}

TEST_F(RealFilesTest, BadNamesAndMissingPaths) {
  dir.write("FILE.DAT", "x");
  const std::size_t prefix = fullNameIn(dir.path(), "").size();
  // Keeps the subtraction below from wrapping around, as both operands are unsigned, and leaves at
  // least 10 characters for the leaf name.
  ASSERT_LT(prefix, 120u);
  // The limit applies to the full name, drive and directory included. If the prefix takes 29
  // characters, `longest` has 100 and the total is 129, which is accepted; one more L makes 130
  // and fails with 64.
  const std::string longest(129 - prefix, 'L');
  struct Case {
    std::string name;
    int failure;
  };
  // 64 marks a name that is badly formed, and 76 a well-formed one whose drive or directory cannot
  // be reached. "AB:C" and "1:X.DAT" have no single letter before the colon and give 64, while
  // "A:B" is a valid name on another drive and gives 76. Two dots in one part are refused in a
  // directory as well as in a file name.
  const std::vector<Case> cases = {
      {"A+B.DAT", 64},
      {"A;B.DAT", 64},
      {"A.B.DAT", 64},
      {std::string("A\x1f.DAT"), 64},
      {"AB:C", 64},
      {"A:B", 76},  // drive A
      {"1:X.DAT", 64},
      {"A\"B", 64},
      {"A[1]", 64},
      {"*.DAT", 64},
      {"A?.DAT", 64},
      {"SUB.D.X\\FILE.DAT", 64},
      {longest + "L", 64},
      {"D:X.DAT", 76},
      {"d:\\X.DAT", 76},
      {"NODIR\\X.DAT", 76},
      {"FILE.DAT\\X.DAT", 76},
  };
  for (const FileMode mode :
       {FileMode::RandomAccess, FileMode::SequentialInput, FileMode::RandomAccessReadOnly}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(failureOf([&] { files.openFile(c.name, 1, 1, mode); }), c.failure);
    }
  }
  EXPECT_EQ(namesInDir(), std::vector<std::string>{"FILE.DAT"});
  files.openFile(longest, 1, 1, FileMode::RandomAccess);  // 129 characters: long names allowed
  EXPECT_TRUE(dir.exists(longest));
}

// Most rows break several rules at once, and the failure tells which one is checked first. "A+B"
// with number 0 and length 0 gives 64, so the form of the name is judged before the number.
// "X.DAT" on the busy number 1 with length 0 gives 55, so the number in use comes before the
// length. The directory is looked at last. The order is the same in all three modes.
TEST_F(RealFilesTest, OpenChecksComeInOrder) {
  files.openFile("BUSY", 1, 4, FileMode::RandomAccess);
  struct Case {
    std::string name;
    int fileNumber;
    int recordLength;
    int failure;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, 52},             // the name first
      {"A+B", 0, 0, 64},          // before the number
      {"X.DAT", 0, 0, 52},        // the number
      {"X.DAT", 256, 1, 52},      //
      {"X.DAT", -2, 1, 52},       //
      {"X.DAT", 1, 0, 55},        // before the record length
      {"X.DAT", 2, 0, 5},         // the record length
      {"X.DAT", 2, -2, 5},        //
      {"X.DAT", 2, 32768, 5},     //
      {"NODIR\\X.DAT", 2, 0, 5},  // before the directory
      {"D:X.DAT", 2, 1, 76},      //
  };
  for (const FileMode mode :
       {FileMode::RandomAccess, FileMode::SequentialInput, FileMode::RandomAccessReadOnly}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " " + std::to_string(c.fileNumber));
      EXPECT_EQ(failureOf([&] { files.openFile(c.name, c.fileNumber, c.recordLength, mode); }),
                c.failure);
    }
  }
  EXPECT_EQ(namesInDir(), std::vector<std::string>{"BUSY"});
}

// The two numbers name one slot: a file opened as -1 answers to 255, blocks a second open as 255,
// and once closed as 255 is also gone for -1.
TEST_F(RealFilesTest, FileNumberMinusOneIsFile255) {
  files.openFile("A", -1, 4, FileMode::RandomAccess);
  EXPECT_EQ(files.fileLength(255), 0);
  EXPECT_EQ(failureOf([&] { files.openFile("B", 255, 4, FileMode::RandomAccess); }), 55);
  files.closeFiles({255});
  EXPECT_EQ(failureOf([&] { files.fileLength(-1); }), 52);
}

// A missing file fails with 53 where plain random access would create it. Writing is refused with
// 75 although the file itself permits it, since the mode decides.
TEST_F(RealFilesTest, ReadOnlyModeReadsAndCreatesNothing) {
  EXPECT_EQ(failureOf([&] { files.openFile("MISSING.DAT", 1, 4, FileMode::RandomAccessReadOnly); }),
            53);
  EXPECT_TRUE(namesInDir().empty());
  dir.write("DATA.DAT", "abcd");
  files.openFile("data.dat", 1, 4, FileMode::RandomAccessReadOnly);
  RecordField field;
  files.startFieldLayout(1);
  files.mapField(4, field);
  files.readRecord(1, 1);
  EXPECT_EQ(field.view(), "abcd");
  EXPECT_EQ(failureOf([&] { files.writeRecord(1, 1); }), 75);
  EXPECT_EQ(dir.read("DATA.DAT"), "abcd");
}

// ---- Room in the text store.

TEST_F(RealFilesTest, FileBlocksTakeTheirRoomAndGiveItBack) {
  dir.write("JOB", "x");
  const std::int32_t empty = store.used();
  files.openFile("data.dat", 1, 21, FileMode::RandomAccess);
  // The block in the store holds the record buffer and the full name, so the expected room depends
  // on how long the temporary directory's path is and has to be computed on each run.
  const auto dataName = static_cast<std::int32_t>(fullNameIn(dir.path(), "DATA.DAT").size());
  const std::int32_t dataRoom = TextStore::roomOfFileBlock(21, dataName);
  EXPECT_EQ(store.used(), empty + dataRoom);
  files.openFile("job", 2, -1, FileMode::SequentialInput);
  const auto jobName = static_cast<std::int32_t>(fullNameIn(dir.path(), "JOB").size());
  // Sequential input is opened with length -1 and still has a buffer charged to the store, always
  // 512 bytes.
  EXPECT_EQ(store.used(), empty + dataRoom + TextStore::roomOfFileBlock(512, jobName));
  files.closeFiles({2});
  EXPECT_EQ(store.used(), empty + dataRoom);
  files.closeFiles();
  EXPECT_EQ(store.used(), empty);
}

// ---- Sequential input.

TEST_F(RealFilesTest, SequentialInputStopsAtCtrlZAndPutsOneByteBack) {
  // The literal is split because a hex escape takes in every hex digit after it, and C and D are
  // hex digits. The two pieces give five bytes: A, B, 26, C, D. The last two lie beyond the end
  // mark and are never delivered.
  dir.write("JOB", std::string("AB\x1a"
                               "CD",
                               5));
  files.openFile("JOB", 1, -1, FileMode::SequentialInput);
  EXPECT_EQ(files.readByte(1), 'A');
  files.putBack(1);
  EXPECT_EQ(files.readByte(1), 'A');
  EXPECT_EQ(files.readByte(1), 'B');
  EXPECT_EQ(files.readByte(1), kEndOfStream);
  files.putBack(1);  // there is no byte to put back at the end
  EXPECT_EQ(files.readByte(1), kEndOfStream);
  EXPECT_EQ(files.readByte(1), kEndOfStream);
  EXPECT_EQ(failureOf([&] { files.readByte(2); }), 52);
  files.openFile("DATA", 2, 4, FileMode::RandomAccess);
  EXPECT_EQ(failureOf([&] { files.readByte(2); }), 54);
  EXPECT_EQ(failureOf([&] { files.openFile("NONE", 3, -1, FileMode::SequentialInput); }), 53);
}

TEST_F(RealFilesTest, SequentialInputDeliversEveryByteValueButCtrlZ) {
  std::string bytes;
  // 1300 bytes run through the byte values five times. Value 26 would end the stream, so the five
  // places where it falls (26, 282, 538, 794 and 1050) hold 0 instead. Byte 255 must come through
  // without being mistaken for the end, which would show as a shortened result.
  for (int i = 0; i < 1300; ++i)
    bytes += static_cast<char>(i % 256 == 26 ? 0 : i % 256);
  dir.write("JOB", bytes);
  files.openFile("JOB", 1, -1, FileMode::SequentialInput);
  std::string read;
  for (int byte = files.readByte(1); byte != kEndOfStream; byte = files.readByte(1)) {
    read += static_cast<char>(byte);
  }
  EXPECT_EQ(read, bytes);
}

// ---- Deleting.

TEST_F(RealFilesTest, DeleteWithWildcardsTakesOrdinaryFilesOnly) {
  for (const char* name : {"A.TMP", "b.tmp", ".c.tmp", "AB.TMP", "KEEP.DAT"})
    dir.write(name, "x");
  std::filesystem::create_directory(dir / "D.TMP");
  // One question mark stands for one character here, so A.TMP and b.tmp go and AB.TMP stays. Case
  // is ignored in matching. The directory D.TMP and the file with a leading dot are never
  // candidates, for this pattern or for the star below.
  files.deleteFile("?.tmp");
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{".c.tmp", "AB.TMP", "D.TMP", "KEEP.DAT"}));
  files.deleteFile("*.TMP");
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{".c.tmp", "D.TMP", "KEEP.DAT"}));
  EXPECT_EQ(failureOf([&] { files.deleteFile("*.TMP"); }), 53);
  EXPECT_EQ(failureOf([&] { files.deleteFile("D.TMP"); }), 53);
  EXPECT_EQ(failureOf([&] { files.deleteFile(".c.tmp"); }), 64);  // a second dot
  dir.write(".hid", "x");
  // The file exists and the name is well formed, but files with a leading dot stay out of reach
  // for deletion even when named in full.
  EXPECT_EQ(failureOf([&] { files.deleteFile(".hid"); }), 53);
  // Deleting reports an unreachable directory or drive as 53, nothing found, where opening the
  // same kind of path gives 76.
  EXPECT_EQ(failureOf([&] { files.deleteFile("NODIR\\*.*"); }), 53);
  EXPECT_EQ(failureOf([&] { files.deleteFile("D:KEEP.DAT"); }), 53);
  EXPECT_EQ(failureOf([&] { files.deleteFile("K+P.DAT"); }), 64);
  files.deleteFile("keep.dat");
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{".c.tmp", ".hid", "D.TMP"}));
}

TEST_F(RealFilesTest, MatchesDeletedBeforeAnOpenOneStayDeleted) {
  for (const char* name : {"A.TMP", "B.TMP", "C.TMP"})
    dir.write(name, "x");
  files.openFile("B.TMP", 4, 1, FileMode::RandomAccess);
  // Matches are deleted one at a time in name order: A.TMP is gone when the open B.TMP stops the
  // run with 55, and C.TMP is never reached. Nothing is rolled back.
  EXPECT_EQ(failureOf([&] { files.deleteFile("*.TMP"); }), 55);
  EXPECT_EQ(namesInDir(), (std::vector<std::string>{"B.TMP", "C.TMP"}));
}

// ---- Refusals and device failures, on the in-memory file system.

class MemoryFilesTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so `files` exists before the current
  // directory is set. That works because record files ask for the directory no earlier than when a
  // name is used.
  MemoryFilesTest() {
    fs.addDirectory("/work");
    fs.setCurrentDirectory("/work");
  }
  MemoryFileSystem fs;
  CallSites sites;
  TextStore store{sites};
  RecordFiles files{fs, store};
};

// What a refusal of each kind of call does to the operation that made it.
TEST_F(MemoryFilesTest, OperatingSystemErrorsBecomeFailureNumbers) {
  enum class Step {
    OpenRandom,
    OpenSequential,
    OpenReadOnly,
    Create,
    Read,
    Write,
    Length,
    Truncate,
    Delete,
    ReadByte
  };
  struct Case {
    Step step;
    int error;
    int failure;
  };
  // The same error can mean different failures depending on the call. ENOSPC is 67 when a file is
  // created but 61 when a record is written, and EMFILE is 75 for random access but 53 for
  // sequential input. A change to the mapping therefore has to be made per operation, not per
  // error alone.
  const std::vector<Case> cases = {
      {Step::OpenRandom, EACCES, 75},
      {Step::OpenRandom, EPERM, 75},
      {Step::OpenRandom, EBUSY, 70},
      {Step::OpenRandom, ETXTBSY, 70},
      {Step::OpenRandom, EIO, 57},
      {Step::OpenRandom, ENXIO, 68},
      {Step::OpenRandom, EMFILE, 75},
      {Step::OpenRandom, ENOTDIR, 76},
      {Step::OpenSequential, EACCES, 75},
      {Step::OpenSequential, EAGAIN, 70},
      {Step::OpenSequential, EIO, 57},
      {Step::OpenSequential, EMFILE, 53},
      {Step::OpenSequential, ENODEV, 68},
      {Step::OpenReadOnly, EACCES, 75},
      {Step::OpenReadOnly, EBUSY, 70},
      {Step::OpenReadOnly, EMFILE, 75},
      {Step::OpenReadOnly, ENOENT, 53},
      {Step::Create, ENOSPC, 67},
      {Step::Create, EDQUOT, 67},
      {Step::Create, EACCES, 75},
      {Step::Create, EROFS, 70},
      {Step::Create, EIO, 57},
      {Step::Read, EIO, 57},
      {Step::Read, EAGAIN, 70},
      {Step::Read, EACCES, 75},
      {Step::Read, ENXIO, 68},
      {Step::Write, EROFS, 70},
      {Step::Write, EIO, 57},
      {Step::Write, ENODEV, 68},
      {Step::Write, ENOSPC, 61},
      {Step::Write, EDQUOT, 61},
      {Step::Write, EBUSY, 70},
      {Step::Write, EACCES, 75},
      {Step::Write, EPERM, 75},
      {Step::Length, EIO, 57},
      {Step::Length, EACCES, 75},
      {Step::Truncate, EIO, 57},
      {Step::Truncate, EROFS, 70},
      {Step::Truncate, EPERM, 75},
      {Step::Delete, EACCES, 75},
      {Step::Delete, EPERM, 75},
      {Step::Delete, EBUSY, 70},
      {Step::Delete, EROFS, 70},
      {Step::Delete, EIO, 57},
      {Step::Delete, ENOENT, 53},
      {Step::Delete, ENAMETOOLONG, 53},
      {Step::ReadByte, EIO, 57},
      {Step::ReadByte, EACCES, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.step) << " errno " << c.error);
    // Each row gets its own file system, store and record files, so that a refusal set for one row
    // and a file left open by it cannot reach the next.
    MemoryFileSystem memory;
    memory.addFile("/work/DATA.DAT", "0123456789");
    memory.setCurrentDirectory("/work");
    CallSites callSites;
    TextStore texts{callSites};
    RecordFiles under{memory, texts};
    const std::string path = "/work/DATA.DAT";
    const auto openData = [&] { under.openFile("DATA.DAT", 1, 4, FileMode::RandomAccess); };
    // No row expects -1, so a step that failed to set a result could not pass by accident.
    int failure = -1;
    switch (c.step) {
      case Step::OpenRandom:
        // The refusal is tied to the path and so meets the fallback opens as well. Refusing a
        // single call would let random access get through with a lesser kind of access.
        memory.failPath(FsCall::Open, path, c.error);
        failure = failureOf(openData);
        break;
      case Step::OpenSequential:
        memory.failPath(FsCall::Open, path, c.error);
        failure = failureOf([&] { under.openFile("DATA.DAT", 1, -1, FileMode::SequentialInput); });
        break;
      case Step::OpenReadOnly:
        memory.failPath(FsCall::Open, path, c.error);
        failure =
            failureOf([&] { under.openFile("DATA.DAT", 1, 4, FileMode::RandomAccessReadOnly); });
        break;
      case Step::Create:
        memory.failPath(FsCall::Create, "/work/NEW.DAT", c.error);
        failure = failureOf([&] { under.openFile("new.dat", 1, 4, FileMode::RandomAccess); });
        EXPECT_EQ(memory.openHandles(), 0u);
        break;
      case Step::Read:
        // The file is opened before the refusal is set, so the error can come from the operation
        // being measured and not from the open. The steps below that need an open file follow the
        // same order.
        openData();
        memory.failPath(FsCall::Read, path, c.error);
        failure = failureOf([&] { under.readRecord(1, 1); });
        break;
      case Step::Write:
        openData();
        memory.failPath(FsCall::Write, path, c.error);
        failure = failureOf([&] { under.writeRecord(1, 1); });
        break;
      case Step::Length:
        openData();
        memory.failPath(FsCall::Size, path, c.error);
        failure = failureOf([&] { under.fileLength(1); });
        break;
      case Step::Truncate:
        openData();
        memory.failPath(FsCall::Truncate, path, c.error);
        failure = failureOf([&] { under.truncateFile(1, 2); });
        break;
      case Step::Delete:
        memory.failPath(FsCall::Remove, path, c.error);
        failure = failureOf([&] { under.deleteFile("DATA.DAT"); });
        break;
      case Step::ReadByte:
        under.openFile("DATA.DAT", 1, -1, FileMode::SequentialInput);
        memory.failPath(FsCall::Read, path, c.error);
        failure = failureOf([&] { under.readByte(1); });
        break;
    }
    EXPECT_EQ(failure, c.failure);
  }
}

TEST_F(MemoryFilesTest, ShortWriteFailsWithDiskFullAndClosesTheFile) {
  files.openFile("RUNS", 2, 10, FileMode::RandomAccess);
  RecordField field;
  files.startFieldLayout(2);
  files.mapField(10, field);
  files.assignLeft("record-one", field);
  files.writeRecord(2, 1);
  // Counting from the calls made so far aims at the very next write. It accepts 3 of the 10 bytes,
  // so the file ends as "record-one" followed by "rec". The partial bytes stay, the handle is
  // closed, and the number is free again.
  fs.shortWrite(fs.callCount(FsCall::Write) + 1, 3);
  files.assignLeft("record-two", field);
  EXPECT_EQ(failureOf([&] { files.writeRecord(2, 2); }), 61);
  EXPECT_EQ(fs.openHandles(), 0u);
  EXPECT_EQ(failureOf([&] { files.writeRecord(2, 3); }), 52);
  EXPECT_EQ(field.view(), "");
  EXPECT_EQ(fs.contents("/work/RUNS"), "record-onerec");
}

TEST_F(MemoryFilesTest, RefusedAccessFallsBackToWritingThenReading) {
  fs.addFile("/work/SHARED", "abcd");
  // Writing-only is used when reading and writing is refused.
  fs.failCall(FsCall::Open, fs.callCount(FsCall::Open) + 1, EACCES);
  // The refusal hits the first attempt, for reading and writing, and the second attempt, for
  // writing, succeeds. Nothing has been put into the buffer, so record 2 is written as four zero
  // bytes at offset 4, and reading is refused with 75.
  files.openFile("SHARED", 1, 4, FileMode::RandomAccess);
  files.writeRecord(1, 2);
  EXPECT_EQ(failureOf([&] { files.readRecord(1, 1); }), 75);
  files.closeFiles();
  // The length is given explicitly because a literal taken as a plain C string would end at its
  // first zero byte and compare as "abcd".
  EXPECT_EQ(fs.contents("/work/SHARED"), std::string("abcd\0\0\0\0", 8));

  // Reading only, when both are refused by a sharing conflict.
  const long next = fs.callCount(FsCall::Open) + 1;
  // Two refusals in a row use up the read-write and the write-only attempt, and the third, for
  // reading, goes through. `next` is taken beforehand so that both numbers count from the same
  // point.
  fs.failCall(FsCall::Open, next, ETXTBSY);
  fs.failCall(FsCall::Open, next + 1, ETXTBSY);
  files.openFile("SHARED", 1, 4, FileMode::RandomAccess);
  files.readRecord(1, 1);
  EXPECT_EQ(failureOf([&] { files.writeRecord(1, 1); }), 75);
  files.closeFiles();

  // A read-only file opens for reading; its writes are refused.
  fs.setReadOnly("/work/SHARED");
  files.openFile("shared", 1, 4, FileMode::RandomAccess);
  RecordField field;
  files.startFieldLayout(1);
  files.mapField(4, field);
  files.readRecord(1, 1);
  EXPECT_EQ(field.view(), "abcd");
  EXPECT_EQ(failureOf([&] { files.writeRecord(1, 1); }), 75);
}

// The open quietly settles for reading, so the protection shows up when something is changed.
// Writing, truncating, creating and deleting all give 70, unlike the 75 that a read-only file
// gives.
TEST_F(MemoryFilesTest, AWriteProtectedMediumIsReadableAndRefusesChanges) {
  fs.addFile("/work/DATA.DAT", "abcd");
  fs.setWriteProtected(true);
  files.openFile("DATA.DAT", 1, 4, FileMode::RandomAccess);
  files.readRecord(1, 1);
  EXPECT_EQ(failureOf([&] { files.writeRecord(1, 1); }), 70);
  EXPECT_EQ(failureOf([&] { files.truncateFile(1, 0); }), 70);
  EXPECT_EQ(failureOf([&] { files.openFile("NEW.DAT", 2, 4, FileMode::RandomAccess); }), 70);
  files.closeFiles();
  EXPECT_EQ(failureOf([&] { files.deleteFile("DATA.DAT"); }), 70);
  EXPECT_EQ(fs.contents("/work/DATA.DAT"), "abcd");
}

TEST_F(MemoryFilesTest, MatchesDeletedBeforeARefusalStayDeleted) {
  for (const char* name : {"/work/A.TMP", "/work/B.TMP", "/work/C.TMP"})
    fs.addFile(name, "x");
  // One refused file stops the deletion there. A.TMP was handled earlier and stays deleted, and
  // C.TMP is not tried although it would have been allowed.
  fs.failPath(FsCall::Remove, "/work/B.TMP", EACCES);
  EXPECT_EQ(failureOf([&] { files.deleteFile("*.tmp"); }), 75);
  EXPECT_EQ(fs.names("/work"), (std::vector<std::string>{"B.TMP", "C.TMP"}));
}

TEST_F(MemoryFilesTest, NoRoomForTheBlockClosesTheFileAgain) {
  CallSites callSites;
  TextStore small{callSites, 100};
  RecordFiles tight{fs, small};
  // The file is opened before its block is requested, so when the 128-byte record does not fit a
  // store of 100 the open must be undone: the handle is closed, no room stays taken, and number 1
  // is free, as the later open with 8-byte records confirms. The newly created file is not
  // removed.
  EXPECT_EQ(failureOf([&] { tight.openFile("NEW.DAT", 1, 128, FileMode::RandomAccess); }), 7);
  EXPECT_TRUE(fs.exists("/work/NEW.DAT"));  // the open had created it
  EXPECT_EQ(fs.openHandles(), 0u);
  EXPECT_EQ(small.used(), 0);
  EXPECT_EQ(failureOf([&] { tight.fileLength(1); }), 52);
  tight.openFile("NEW.DAT", 1, 8, FileMode::RandomAccess);  // a small block fits
}

// Bytes that hold no 26, each different from the one before it, `count` of them from `first`.
std::string distinctBytes(std::size_t count, std::size_t first = 0) {
  std::string bytes(count, '\0');
  // The values run from 27 to 255 and start over, 229 in all. As 229 is odd and larger than 1,
  // shifting the data by a power of two never lines it up with itself, so blocks of such a size
  // that were swapped or repeated would show.
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>(27 + (first + i) % 229);
  return bytes;
}

// The reads a sequential-input stream made of a file of `length` bytes: where each began and how
// many bytes it gave. Each asks for a block, or for the bytes up to the end the open saw.
using Reads = std::vector<std::pair<std::uint64_t, std::size_t>>;

// Callers clear the log after opening, since anything but a read in it counts as an error here.
// `size` is what was asked for and `transferred` what came back; the result keeps the latter.
// Expectations are used rather than assertions because a fatal assertion cannot stand in a
// function that returns a value.
Reads readsOf(const MemoryFileSystem& fs, std::uint64_t length) {
  Reads reads;
  for (const auto& call : fs.calls()) {
    EXPECT_EQ(call.call, FsCall::Read);
    EXPECT_TRUE(call.size == RecordFiles::kSequentialInputBlock ||
                (call.offset < length && call.offset + call.size == length))
        << "a read of " << call.size << " bytes at " << call.offset;
    reads.push_back({call.offset, call.transferred});
  }
  return reads;
}

// The stream gives every byte of the file up to its physical end or its first byte 26, across the
// blocks it is read in; each read begins where the one before stopped, the end is the first read
// that gives nothing or the 26, and the stream stays ended. A byte put back at a block's end comes
// again before the next block's first. The file's block in the store takes what it always took:
// a 512-byte buffer and the full name.
TEST_F(MemoryFilesTest, SequentialInputReadsLargeBlocksAndEndsWhereItAlwaysEnded) {
  constexpr std::size_t kBlock = RecordFiles::kSequentialInputBlock;
  static_assert(kBlock >= 64 * 1024);
  struct Case {
    const char* what;
    std::string file;
    std::size_t streamLength;  // bytes before the end
    Reads reads;
  };
  const std::string block = distinctBytes(kBlock);
  // The listed reads show when the stream has to ask again. A physical end is known after a read
  // that gives nothing, so exactly one block takes two reads. A 26 ends the stream by itself: as
  // the last byte of the first block it means the second block is never requested, and as the
  // first byte of the second block it comes in a read of 5 bytes with no further read after it.
  const std::vector<Case> cases = {
      {"empty", "", 0, {{0, 0}}},
      {"shorter than a block", distinctBytes(1000), 1000, {{0, 1000}, {1000, 0}}},
      {"a block less one byte",
       distinctBytes(kBlock - 1),
       kBlock - 1,
       {{0, kBlock - 1}, {kBlock - 1, 0}}},
      {"exactly one block", block, kBlock, {{0, kBlock}, {kBlock, 0}}},
      {"exactly two blocks",
       block + block,
       2 * kBlock,
       {{0, kBlock}, {kBlock, kBlock}, {2 * kBlock, 0}}},
      {"one byte past a block",
       block + "x",
       kBlock + 1,
       {{0, kBlock}, {kBlock, 1}, {kBlock + 1, 0}}},
      {"a 26 as a block's last byte",
       distinctBytes(kBlock - 1) + "\x1a" + block,
       kBlock - 1,
       {{0, kBlock}}},
      {"a 26 as the second block's first byte",
       block + "\x1a" + "more",
       kBlock,
       {{0, kBlock}, {kBlock, 5}}},
      {"a 26 as the file's last byte, a multiple of the block",
       block + distinctBytes(kBlock - 1) + "\x1a",
       2 * kBlock - 1,
       {{0, kBlock}, {kBlock, kBlock}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.addDirectory("/work");
    memory.setCurrentDirectory("/work");
    memory.addFile("/work/JOB", c.file);
    TextStore texts{sites};
    RecordFiles under{memory, texts};
    under.openFile("JOB", 1, -1, FileMode::SequentialInput);
    // The room matches a 512-byte buffer although blocks of at least 64 KB are read, so the large
    // buffer must not be charged to the store. The name counts 11 characters.
    const std::int32_t room = TextStore::roomOfFileBlock(512, 11);  // C:\WORK\JOB
    EXPECT_EQ(texts.used(), room);
    memory.clearCalls();
    std::string stream;
    for (int byte = under.readByte(1); byte != kEndOfStream; byte = under.readByte(1)) {
      stream += static_cast<char>(byte);
      // This is the point where the first block is used up and the next not yet fetched. The byte
      // that is read again is not appended, so the stream's length is unaffected, and the list of
      // reads below shows that putting it back caused no additional one.
      if (stream.size() == kBlock) {  // the last byte of the first block, put back
        under.putBack(1);
        ASSERT_EQ(under.readByte(1), byte);
      }
    }
    EXPECT_EQ(stream.size(), c.streamLength);
    // Compared inside a truth check so that a mismatch prints a short message instead of two
    // strings of many kilobytes.
    EXPECT_TRUE(stream == c.file.substr(0, c.streamLength)) << "the bytes differ";
    EXPECT_EQ(under.readByte(1), kEndOfStream);
    EXPECT_EQ(under.skipRepeats(1), 0u);
    EXPECT_EQ(readsOf(memory, c.file.size()), c.reads);
    EXPECT_EQ(texts.used(), room);
  }
}

// A read that fails in the second block fails the readByte that reaches the block, after every
// byte of the first; skipping repeats that reaches it fails the same way.
TEST_F(MemoryFilesTest, AReadThatFailsInTheSecondBlockFailsWhereTheStreamReachesIt) {
  constexpr std::size_t kBlock = RecordFiles::kSequentialInputBlock;
  for (const bool skipping : {false, true}) {
    SCOPED_TRACE(skipping ? "skipping repeats" : "byte by byte");
    MemoryFileSystem memory;
    memory.addDirectory("/work");
    memory.setCurrentDirectory("/work");
    // When skipping, the first block must be one unbroken run that continues into the second,
    // otherwise the skip would stop before it reached the failing read.
    const std::string first = skipping ? zeros(kBlock) : distinctBytes(kBlock);
    memory.addFile("/work/JOB", first + zeros(kBlock) + "tail");
    TextStore texts{sites};
    RecordFiles under{memory, texts};
    under.openFile("JOB", 1, -1, FileMode::SequentialInput);
    // Calls are numbered from the creation of `memory`, so this is the second read of the stream.
    // The final count of 2 also shows that a failed read is not tried again.
    memory.failCall(FsCall::Read, 2, EIO);
    std::string stream;
    if (skipping) {
      // Skipping refers to the byte last read, so one byte has to be read first to say which value
      // is being repeated.
      ASSERT_EQ(under.readByte(1), 0);
      EXPECT_EQ(failureOf([&] { under.skipRepeats(1); }), 57);
    } else {
      for (std::size_t i = 0; i < kBlock; ++i)
        stream += static_cast<char>(under.readByte(1));
      EXPECT_TRUE(stream == first) << "the first block's bytes differ";
      EXPECT_EQ(failureOf([&] { under.readByte(1); }), 57);
    }
    EXPECT_EQ(memory.callCount(FsCall::Read), 2);
  }
}

// Skipping the repeats of the byte last read leaves the stream where reading them one by one
// leaves it: the bytes after them, the end (the 26, the physical end) and the reads made are the
// same, across block boundaries; after a put-back or at the end nothing is skipped.
TEST_F(MemoryFilesTest, SkippingRepeatsLeavesTheStreamWhereReadingThemLeavesIt) {
  constexpr std::size_t kBlock = RecordFiles::kSequentialInputBlock;
  const std::vector<std::pair<const char*, std::string>> streams = {
      {"zeros across two block boundaries", "x" + zeros(2 * kBlock + 3) + "y\0\0z"},
      {"blanks to a block's end, then a 26", "a" + std::string(kBlock - 2, ' ') + "\x1a" + "  b"},
      {"zeros to the physical end at a block's end", "c" + zeros(kBlock - 1)},
      {"zeros, then a 26 first in the next block", zeros(kBlock) + "\x1a"},
      {"runs of many bytes", "\n\n\n\r\r" + std::string(kBlock, '\n') + "\t\t" + zeros(9)},
  };
  for (const auto& [what, file] : streams) {
    SCOPED_TRACE(what);
    // Each byte of the stream one by one, and the reads it took.
    MemoryFileSystem memory;
    memory.addDirectory("/work");
    memory.setCurrentDirectory("/work");
    memory.addFile("/work/JOB", file);
    TextStore texts{sites};
    RecordFiles byByte{memory, texts};
    byByte.openFile("JOB", 1, -1, FileMode::SequentialInput);
    memory.clearCalls();
    std::string stream;
    // Reading byte by byte gives the reference: both the contents and the list of reads that the
    // skipping pass must reproduce.
    for (int byte = byByte.readByte(1); byte != kEndOfStream; byte = byByte.readByte(1))
      stream += static_cast<char>(byte);
    const Reads reads = readsOf(memory, file.size());
    // Closing gives the room in `texts` back before a second set of record files opens the same
    // file on the same store.
    byByte.closeFiles();

    // The same stream with the repeats of every byte skipped, counted back in.
    RecordFiles skipping{memory, texts};
    skipping.openFile("JOB", 1, -1, FileMode::SequentialInput);
    memory.clearCalls();
    std::string rebuilt;
    // No byte equals the end value, so the first byte passes the check against a left-over repeat.
    int previous = kEndOfStream;
    for (int byte = skipping.readByte(1); byte != kEndOfStream; byte = skipping.readByte(1)) {
      ASSERT_NE(byte, previous) << "a repeat was left at byte " << rebuilt.size();
      previous = byte;
      // The byte is put back to show that a skip does nothing while one is waiting, and read again
      // so that there is a last byte to skip from. For "\n\n\n\r\r" the following skip returns 2
      // and three newlines are added; the next byte must then be a carriage return, with 1
      // skipped.
      skipping.putBack(1);
      EXPECT_EQ(skipping.skipRepeats(1), 0u) << "the byte put back comes first";
      ASSERT_EQ(skipping.readByte(1), byte);
      rebuilt.append(1 + skipping.skipRepeats(1), static_cast<char>(byte));
    }
    EXPECT_EQ(skipping.skipRepeats(1), 0u);
    EXPECT_EQ(skipping.readByte(1), kEndOfStream);
    EXPECT_EQ(rebuilt.size(), stream.size());
    EXPECT_TRUE(rebuilt == stream) << "the bytes differ";
    EXPECT_EQ(readsOf(memory, file.size()), reads);
  }
  EXPECT_EQ(failureOf([&] { files.skipRepeats(1); }), 52);
  files.openFile("IDX", 1, 2, FileMode::RandomAccess);
  EXPECT_EQ(failureOf([&] { files.skipRepeats(1); }), 54);
}

// Record 3 of 2 bytes goes to offset (3 - 1) * 2 = 4 in one write, with no separate call to fill
// the gap before it in the empty file. Record 2 is then fetched from offset 2 by a read of its
// own. The log is cleared after the open so that it holds these two transfers alone.
TEST_F(MemoryFilesTest, EachRecordIsOneTransferAtItsPosition) {
  files.openFile("IDX", 1, 2, FileMode::RandomAccess);
  fs.clearCalls();
  files.writeRecord(1, 3);
  files.readRecord(1, 2);
  ASSERT_EQ(fs.calls().size(), 2u);
  EXPECT_EQ(fs.calls()[0].call, FsCall::Write);
  EXPECT_EQ(fs.calls()[0].offset, 4u);
  EXPECT_EQ(fs.calls()[1].call, FsCall::Read);
  EXPECT_EQ(fs.calls()[1].offset, 2u);
  EXPECT_EQ(fs.calls()[1].size, 2u);
}

TEST_F(MemoryFilesTest, EndingClosesEveryFile) {
  fs.addFile("/work/JOB", "x");
  {
    // Shares the fixture's file system and store but goes out of scope with both files open, so it
    // is its destruction that must close the handles and return the room.
    RecordFiles scoped{fs, store};
    scoped.openFile("JOB", 1, -1, FileMode::SequentialInput);
    scoped.openFile("RUNS", 2, 4, FileMode::RandomAccess);
    EXPECT_EQ(fs.openHandles(), 2u);
  }
  EXPECT_EQ(fs.openHandles(), 0u);
  EXPECT_EQ(store.used(), 0);
}

}  // namespace
}  // namespace zkl
