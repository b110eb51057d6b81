// Batched writes and block reads of the record files: what reaches the file, when, and what a
// failing transfer leaves, compared with one transfer per record.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/failure.h"
#include "services/recordfiles.h"
#include "services/textstore.h"
#include "support/failures.h"
#include "support/memory_files.h"

namespace zkl {
namespace {

using testing::failureOf;
using testing::FsCall;
using testing::MemoryFileSystem;

// The record of `length` bytes that the tests write as record n: its number's letter repeated.
std::string recordBytes(int n, int length) {
  return std::string(static_cast<std::size_t>(length), static_cast<char>('a' + (n - 1) % 26));
}

// A file system, the record files on it, and one random-access file mapped as one field.
class Writer {
 public:
  explicit Writer(bool batched, int recordLength = 4, std::string_view contents = {})
      : recordLength_(recordLength) {
    fs.addDirectory("/work");
    fs.setCurrentDirectory("/work");
    if (!contents.empty()) fs.addFile("/work/RUNS", contents);
    files.openFile("RUNS", 2, recordLength, FileMode::RandomAccess);
    files.startFieldLayout(2);
    files.mapField(recordLength, field);
    if (batched) files.batchWrites(2);
  }
  void write(int n, CallSite site = {}) {
    files.assignLeft(recordBytes(n, recordLength_), field);
    files.writeRecord(2, n, site);
  }
  std::string contents() const { return fs.contents("/work/RUNS"); }

  MemoryFileSystem fs;
  CallSites sites;
  TextStore store{sites};
  RecordFiles files{fs, store};
  RecordField field;

 private:
  int recordLength_;
};

TEST(RecordBatchingTest, HeldRecordsReachTheFileInOneTransferAtTheFlush) {
  Writer w(true);
  for (int n = 1; n <= 5; ++n)
    w.write(n);
  EXPECT_EQ(w.fs.callCount(FsCall::Write), 0);
  EXPECT_EQ(w.contents(), "");

  // Records written so are read back from memory.
  w.fs.clearCalls();
  w.files.readRecord(2, 3);
  EXPECT_EQ(w.field.view(), "cccc");
  EXPECT_TRUE(w.fs.calls().empty());

  w.files.flushWrites(2);
  EXPECT_EQ(w.fs.callCount(FsCall::Write), 1);
  EXPECT_EQ(w.contents(), "aaaabbbbccccddddeeee");
}

// Every operation that reads the file, takes its length or can fail writes out what is held first.
TEST(RecordBatchingTest, HeldRecordsAreWrittenBeforeOtherOperations) {
  const std::vector<std::pair<const char*, std::function<void(Writer&)>>> steps = {
      {"read past the records written", [](Writer& w) { w.files.readRecord(2, 9); }},
      {"file length", [](Writer& w) { EXPECT_EQ(w.files.fileLength(2), 8); }},
      {"truncation", [](Writer& w) { w.files.truncateFile(2, 100); }},
      {"a write out of order", [](Writer& w) { w.write(7); }},
      {"closing the file", [](Writer& w) { w.files.closeFiles({2}); }},
      {"closing every file", [](Writer& w) { w.files.closeFiles(); }},
      {"the end steps' closing", [](Writer& w) { w.files.closeAll(); }},
      {"opening another file",
       [](Writer& w) { w.files.openFile("OTHER", 3, 4, FileMode::RandomAccess); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    Writer w(true);
    w.write(1);
    w.write(2);
    step(w);
    EXPECT_EQ(w.contents().substr(0, 8), "aaaabbbb");
  }
}

// A short write of a held batch leaves the bytes that one write per record leaves, fails with the
// same failure, closes the file and writes nothing held after it, whether the room ends inside a
// record or between two, in the first block of held records or in a later one.
TEST(RecordBatchingTest, AShortWriteLeavesWhatRecordByRecordWritesLeave) {
  struct Case {
    int recordLength;
    int records;
    std::uint64_t room;
  };
  const Case cases[] = {{4, 5, 0},  {4, 5, 3},          {4, 5, 8},          {4, 5, 10},
                        {4, 5, 19}, {100, 1000, 70000}, {100, 1000, 65500}, {100, 1000, 99999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.recordLength << " x " << c.records << ", room " << c.room);
    std::vector<std::string> left;
    std::vector<int> failures;
    for (const bool batched : {false, true}) {
      Writer w(batched, c.recordLength);
      w.fs.setMaxFileSize(c.room);
      const int failure = failureOf([&] {
        for (int n = 1; n <= c.records; ++n)
          w.write(n);
        w.files.flushWrites(2);
      });
      failures.push_back(failure);
      EXPECT_EQ(w.fs.openHandles(), 0u) << "the file is closed";
      w.files.closeAll();
      left.push_back(w.contents());
    }
    EXPECT_EQ(failures[0], 61);
    EXPECT_EQ(failures[1], failures[0]);
    EXPECT_EQ(left[1].size(), c.room);
    EXPECT_TRUE(left[1] == left[0]);
  }
}

// The failure names the writeRecord call of the record, not the call that wrote the batch out;
// other errors give their own failure numbers and leave nothing held to be written at the end.
TEST(RecordBatchingTest, AFailedBatchFailsAtItsRecordsCallSite) {
  const CallSite writeSite(3, 0x41);
  const CallSite flushSite(3, 0x52);
  struct Case {
    int error;
    int failure;
  };
  for (const Case& c : {Case{EIO, 57}, Case{ENOSPC, 61}, Case{EACCES, 75}, Case{EBUSY, 70}}) {
    SCOPED_TRACE(c.error);
    Writer w(true);
    w.write(1, writeSite);
    w.write(2, writeSite);
    w.fs.failPath(FsCall::Write, "/work/RUNS", c.error);
    EXPECT_EQ(failureOf([&] { w.files.flushWrites(2, flushSite); }), c.failure);
    EXPECT_EQ(w.sites.last().line, writeSite.line);
    w.fs.clearFaults();
    w.files.closeAll();
    EXPECT_EQ(w.contents(), "");
  }
}

// Closing files whose held records cannot all be written: every named file is closed all the
// same, the held records of the others are written out, and the first failure is raised once they
// all are, at the call site of its records (or of the closing, for an error of a close).
TEST(RecordBatchingTest, ClosingFilesClosesEveryNamedFileBeforeTheFirstFailure) {
  const CallSite runsSite(3, 0x41);
  const CallSite otherSite(3, 0x52);
  const CallSite closeSite(3, 0x63);
  struct Fault {
    FsCall call;
    const char* path;
    int error;
  };
  struct Case {
    const char* what;
    bool closeAll;  // the empty list; else the list {first, second}
    int first, second;
    std::vector<Fault> faults;
    int failure;
    CallSite site;
    std::string runsLeft, otherLeft;
  };
  const Fault runsWrite{FsCall::Write, "/work/RUNS", EIO};
  const Fault runsFull{FsCall::Write, "/work/RUNS", ENOSPC};
  const Fault runsClose{FsCall::Close, "/work/RUNS", EIO};
  const Fault otherWrite{FsCall::Write, "/work/OTHER", EACCES};
  const Case cases[] = {
      {"the first named fails", false, 2, 3, {runsWrite}, 57, runsSite, "", "ccccdddd"},
      {"the first named is cut short", false, 2, 3, {runsFull}, 61, runsSite, "", "ccccdddd"},
      {"all files, the first batched fails", true, 0, 0, {runsWrite}, 57, runsSite, "", "ccccdddd"},
      {"both fail, the first wins", false, 3, 2, {runsWrite, otherWrite}, 75, otherSite, "", ""},
      {"a close fails first", false, 2, 3, {runsClose, otherWrite}, 57, closeSite, "aaaabbbb", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.addDirectory("/work");
    fs.setCurrentDirectory("/work");
    CallSites sites;
    TextStore store{sites};
    RecordFiles files{fs, store};
    RecordField runs, other;
    files.openFile("RUNS", 2, 4, FileMode::RandomAccess);
    files.startFieldLayout(2);
    files.mapField(4, runs);
    files.openFile("OTHER", 3, 4, FileMode::RandomAccess);
    files.startFieldLayout(3);
    files.mapField(4, other);
    files.openFile("PLAIN", 4, 4, FileMode::RandomAccess);
    files.batchWrites(2);
    files.batchWrites(3);
    for (int n = 1; n <= 2; ++n) {
      files.assignLeft(recordBytes(n, 4), runs);
      files.writeRecord(2, n, runsSite);
      files.assignLeft(recordBytes(n + 2, 4), other);
      files.writeRecord(3, n, otherSite);
    }
    EXPECT_EQ(fs.callCount(FsCall::Write), 0);
    for (const Fault& fault : c.faults)
      fs.failPath(fault.call, fault.path, fault.error);

    const int failure = failureOf([&] {
      if (c.closeAll) {
        files.closeFiles({}, closeSite);
      } else {
        files.closeFiles({c.first, c.second}, closeSite);
      }
    });
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(sites.last().line, c.site.line);
    EXPECT_EQ(failureOf([&] { files.fileLength(2); }), 52);
    EXPECT_EQ(failureOf([&] { files.fileLength(3); }), 52);
    EXPECT_EQ(fs.openHandles(), c.closeAll ? 0u : 1u);  // PLAIN stays open unless all are closed
    EXPECT_EQ(runs.view(), "");
    EXPECT_EQ(other.view(), "");
    fs.clearFaults();
    files.closeAll();
    EXPECT_EQ(fs.contents("/work/RUNS"), c.runsLeft);
    EXPECT_EQ(fs.contents("/work/OTHER"), c.otherLeft);
  }
}

TEST(RecordBatchingTest, RecordsFromAnotherCallSiteStartANewBatch) {
  Writer w(true);
  w.write(1, CallSite(3, 10));
  w.write(2, CallSite(3, 10));
  EXPECT_EQ(w.fs.callCount(FsCall::Write), 0);
  w.write(3, CallSite(5, 20));
  EXPECT_EQ(w.contents(), "aaaabbbb");
  w.files.closeFiles();
  EXPECT_EQ(w.contents(), "aaaabbbbcccc");
}

// A file opened for reading only is read in large blocks; the records and the zero bytes past the
// end are those that one read per record gives.
TEST(RecordBatchingTest, AReadOnlyFileIsReadInBlocks) {
  MemoryFileSystem fs;
  std::string data;
  for (int n = 1; n <= 3000; ++n)
    data += recordBytes(n, 100);
  data += "tail";  // record 3001 is 4 bytes long
  fs.addFile("/DATA.DAT", data);
  CallSites sites;
  TextStore store{sites};
  RecordFiles files{fs, store};
  files.openFile("\\DATA.DAT", 1, 100, FileMode::RandomAccessReadOnly);
  RecordField record;
  files.startFieldLayout(1);
  files.mapField(100, record);
  for (int n = 1; n <= 3002; ++n) {
    files.readRecord(1, n);
    std::string expected = n <= 3000 ? recordBytes(n, 100) : std::string(100, '\0');
    if (n == 3001) expected.replace(0, 4, "tail");
    ASSERT_EQ(record.view(), expected) << "record " << n;
  }
  EXPECT_LT(fs.callCount(FsCall::Read), 10);
  files.readRecord(1, 2);  // back to the front: a new block
  EXPECT_EQ(record.view(), recordBytes(2, 100));
  fs.failPath(FsCall::Read, "/DATA.DAT", EIO);
  EXPECT_EQ(failureOf([&] { files.readRecord(1, 2000); }), 57);
  EXPECT_EQ(fs.contents("/DATA.DAT"), data);
}

// A file open twice, batched for writing and for reading only: every read shows what one
// transfer per record would show, the records written so far included.
TEST(RecordBatchingTest, AFileOpenTwiceReadsWhatWasWrittenThroughItsOtherNumber) {
  Writer w(true, 4, std::string(4000, 'x'));
  w.files.openFile("RUNS", 1, 4, FileMode::RandomAccessReadOnly);
  RecordField record;
  w.files.startFieldLayout(1);
  w.files.mapField(4, record);
  w.files.readRecord(1, 1);
  EXPECT_EQ(record.view(), "xxxx");
  for (int n = 1; n <= 3; ++n)
    w.write(n);
  w.files.readRecord(1, 2);
  EXPECT_EQ(record.view(), "bbbb");
  w.write(4);
  w.files.flushWrites(2);
  w.files.readRecord(1, 4);
  EXPECT_EQ(record.view(), "dddd");
  w.files.readRecord(1, 5);
  EXPECT_EQ(record.view(), "xxxx");
}

}  // namespace
}  // namespace zkl
