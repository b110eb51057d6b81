// Batched writes and block reads of the record files: what reaches the file, when, and what a
// failing transfer leaves, compared with one transfer per record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "services/frame/failure.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"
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

// A file system holding DATA.DAT, `records` records of 100 bytes (recordBytes) and then 4 bytes,
// "tail"; the record files on it, and DATA.DAT opened for reading only as file 1, mapped as one
// field.
class Reader {
 public:
  explicit Reader(int records) {
    for (int n = 1; n <= records; ++n)
      data += recordBytes(n, 100);
    data += "tail";
    fs.addFile("/DATA.DAT", data);
    files.openFile("\\DATA.DAT", 1, 100, FileMode::RandomAccessReadOnly);
    files.startFieldLayout(1);
    files.mapField(100, record);
  }

  std::string data;
  MemoryFileSystem fs;
  CallSites sites;
  TextStore store{sites};
  RecordFiles files{fs, store};
  RecordField record;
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
  Reader r(3000);  // record 3001 is 4 bytes long
  for (int n = 1; n <= 3002; ++n) {
    r.files.readRecord(1, n);
    std::string expected = n <= 3000 ? recordBytes(n, 100) : std::string(100, '\0');
    if (n == 3001) expected.replace(0, 4, "tail");
    ASSERT_EQ(r.record.view(), expected) << "record " << n;
  }
  EXPECT_LT(r.fs.callCount(FsCall::Read), 10);
  // A block asks for no byte past the end the open saw, but for records that reach past it.
  for (const auto& call : r.fs.calls()) {
    if (call.call == FsCall::Read && call.offset + call.size > r.data.size()) {
      EXPECT_GE(call.offset + 100, r.data.size());
    }
  }
  // That record, grown since the open, is read as the file is now.
  r.fs.setContents("/DATA.DAT", r.data + std::string(96, 't'));
  r.files.readRecord(1, 3001);
  EXPECT_EQ(r.record.view(), "tail" + std::string(96, 't'));
  r.fs.setContents("/DATA.DAT", r.data);
  r.files.readRecord(1, 2);  // back to the front: a new block
  EXPECT_EQ(r.record.view(), recordBytes(2, 100));
  r.fs.failPath(FsCall::Read, "/DATA.DAT", EIO);
  EXPECT_EQ(failureOf([&] { r.files.readRecord(1, 2000); }), 57);
  EXPECT_EQ(r.fs.contents("/DATA.DAT"), r.data);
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

// ---- Many records in one call, and records read where they are held

// The records recordBytes(firstRecord + i) for i = 0, 1, ...
class LetterRecords final : public RecordFiles::RecordSource {
 public:
  LetterRecords(std::int32_t firstRecord, int length) : first_(firstRecord), length_(length) {}
  void put(std::int32_t first, std::int32_t count, char* out) const override {
    for (std::int32_t i = 0; i < count; ++i) {
      const std::string bytes = recordBytes(first_ + first + i, length_);
      std::copy(bytes.begin(), bytes.end(), out + static_cast<std::size_t>(i) * bytes.size());
    }
  }

 private:
  std::int32_t first_;
  int length_;
};

// What a sequence of writes leaves: the file, the failure and its call site, the file-system
// calls (kind, offset, size) and what the record buffer holds.
struct Written {
  std::string contents;
  int failure = 0;
  unsigned line = 0;
  std::vector<std::tuple<FsCall, std::uint64_t, std::size_t>> calls;
  std::string buffer;
  bool operator==(const Written&) const = default;
};

struct WriteCase {
  const char* what;
  int recordLength;
  std::int32_t firstRecord;
  std::int32_t count;
  bool batched;
  int heldBefore = 0;                   // records 1.. written first, from another call site
  std::optional<std::uint64_t> room{};  // the file's size limit
  long failingWrite = 0;                // the n-th write fails with EIO
  bool closedFirst = false;             // the file is closed before the writes
};

Written writeAll(const WriteCase& c, bool oneByOne) {
  const CallSite before(3, 0x10);
  const CallSite site(3, 0x20);
  Writer w(c.batched, c.recordLength);
  for (int n = 1; n <= c.heldBefore; ++n)
    w.write(n, before);
  if (c.room) w.fs.setMaxFileSize(*c.room);
  if (c.failingWrite > 0) w.fs.failCall(FsCall::Write, c.failingWrite, EIO);
  if (c.closedFirst) w.files.closeFiles({2});
  w.fs.clearCalls();
  Written out;
  out.failure = failureOf([&] {
    if (oneByOne) {
      for (std::int32_t n = c.firstRecord; n < c.firstRecord + c.count; ++n)
        w.write(n, site);
    } else {
      w.files.writeRecords(2, c.firstRecord, c.count, LetterRecords(c.firstRecord, c.recordLength),
                           site);
    }
  });
  out.line = out.failure != 0 ? w.sites.last().line : 0;
  out.buffer = std::string(w.field.view());
  for (const auto& call : w.fs.calls())
    out.calls.emplace_back(call.call, call.offset, call.size);
  w.files.closeAll();
  out.contents = w.contents();
  return out;
}

TEST(RecordBatchingTest, WritingManyRecordsAtOnceIsWritingThemOneByOne) {
  const WriteCase cases[] = {
      {"a few records", 4, 1, 5, true},
      {"past the end of a chunk of the image", 100, 1, 1000, true},
      {"past the point where held records are written out", 100, 1, 3000, true},
      {"past the limit of the image", 1000, 1, 5000, true},
      {"a file whose writes are not batched", 4, 1, 5, false},
      {"not the record after the last held", 4, 3, 5, true},
      {"after records held from another call site", 4, 3, 5, true, 2},
      {"a disk that fills up at the flush", 100, 1, 3000, true, 0, 100000},
      {"a disk that fills up, not batched", 100, 1, 30, false, 0, 1050},
      {"a failing write of the records held before", 4, 3, 5, true, 2, std::nullopt, 1},
      {"a failing write past the point held records go out", 100, 1, 3000, true, 0, std::nullopt,
       1},
      {"record number 0", 4, 0, 3, true},
      {"no records", 4, 1, 0, true},
      {"a closed file", 4, 1, 3, true, 0, std::nullopt, 0, true},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Written oneByOne = writeAll(c, true);
    const Written atOnce = writeAll(c, false);
    EXPECT_EQ(atOnce.contents, oneByOne.contents);
    EXPECT_EQ(atOnce.failure, oneByOne.failure);
    EXPECT_EQ(atOnce.line, oneByOne.line);
    EXPECT_EQ(atOnce.calls, oneByOne.calls);
    EXPECT_EQ(atOnce.buffer, oneByOne.buffer);
  }
}

// What heldRecords shows is what readRecord reads, without a transfer; where it shows nothing,
// readRecord transfers.
void expectHeldRecordsAreReads(RecordFiles& files, MemoryFileSystem& fs, const RecordField& field,
                               int fileNumber, std::int32_t last) {
  for (std::int32_t n = 0; n <= last; ++n) {
    const long reads = fs.callCount(FsCall::Read);
    const RecordFiles::HeldSpan span = files.heldRecords(fileNumber, n);
    ASSERT_EQ(fs.callCount(FsCall::Read), reads);
    if (span.count == 0) {
      if (n > 0) {
        files.readRecord(fileNumber, n);
        EXPECT_GT(fs.callCount(FsCall::Read), reads) << "record " << n << " is not held";
      }
      continue;
    }
    const auto length = static_cast<std::size_t>(field.width());
    for (std::int32_t i = 0; i < span.count; i += std::max(1, span.count / 7)) {
      files.readRecord(fileNumber, n + i);
      ASSERT_EQ(fs.callCount(FsCall::Read), reads) << "record " << n + i << " is held";
      ASSERT_EQ(std::string_view(span.bytes + static_cast<std::size_t>(i) * length, length),
                field.view())
          << "record " << n + i;
    }
  }
}

TEST(RecordBatchingTest, HeldRecordsAreThoseReadsAreServedFrom) {
  {
    SCOPED_TRACE("a batched file: its records held, then written out and read back in windows");
    Writer w(true, 100);
    w.files.writeRecords(2, 1, 1500, LetterRecords(1, 100));
    EXPECT_EQ(w.files.heldRecords(2, 1).count, 1500) << "all held, in one buffer";
    expectHeldRecordsAreReads(w.files, w.fs, w.field, 2, 1502);
    EXPECT_EQ(w.fs.callCount(FsCall::Write), 1);
    EXPECT_EQ(w.files.heldRecords(2, 2).count, 1499) << "the buffer still shows what went out";
    w.files.writeRecords(2, 1501, 1, LetterRecords(1501, 100));
    EXPECT_EQ(w.files.heldRecords(2, 2).count, 0) << "taken by the next record";
    w.files.readRecord(2, 1);
    EXPECT_EQ(w.files.heldRecords(2, 2).count, 80) << "a window of 8 KB";
    expectHeldRecordsAreReads(w.files, w.fs, w.field, 2, 1503);
  }
  {
    SCOPED_TRACE("a file opened for reading only, read in blocks");
    Reader r(1500);
    EXPECT_EQ(r.files.heldRecords(1, 1).count, 0) << "nothing read yet";
    expectHeldRecordsAreReads(r.files, r.fs, r.record, 1, 1502);
    // While a batched file holds records, reads of the other file transfer.
    r.files.openFile("RUNS", 2, 4, FileMode::RandomAccess);
    r.files.batchWrites(2);
    r.files.readRecord(1, 2);
    EXPECT_GT(r.files.heldRecords(1, 2).count, 0);
    r.files.writeRecords(2, 1, 1, LetterRecords(1, 4));
    EXPECT_EQ(r.files.heldRecords(1, 2).count, 0);
    EXPECT_GT(r.files.heldRecords(2, 1).count, 0);
    EXPECT_EQ(r.files.heldRecords(3, 1).count, 0) << "a file number not open";
  }
}

// The records of a batched file written out come back through one window per stretch (the records
// between two flushes): readers that each take their stretch front to back, in any interleaving,
// with one read past its end, as the runs of a merge do, read through heldRecords and readRecord
// exactly what one transfer per record reads from a file whose writes are not batched, in far
// fewer transfers; what heldRecords showed stays as it was while other stretches are read.
// Records of 10 bytes, each its record number in digits: no two alike.
class NumberedRecords final : public RecordFiles::RecordSource {
 public:
  explicit NumberedRecords(std::int32_t firstRecord) : first_(firstRecord) {}
  void put(std::int32_t first, std::int32_t count, char* out) const override {
    for (std::int32_t i = 0; i < count; ++i, out += 10) {
      char digits[11];
      std::snprintf(digits, sizeof digits, "%010d", first_ + first + i);
      std::memcpy(out, digits, 10);
    }
  }

 private:
  std::int32_t first_;
};

TEST(RecordBatchingTest, StretchesWrittenOutAreReadBackThroughAWindowEach) {
  const std::int32_t lengths[] = {2000, 2000, 1, 2000, 50};
  const auto write = [&](Writer& w) {
    std::int32_t first = 1;
    for (const std::int32_t count : lengths) {
      w.files.writeRecords(2, first, count, NumberedRecords(first));
      w.files.flushWrites(2);
      first += count;
    }
  };
  Writer batched(true, 10);
  Writer plain(false, 10);
  write(batched);
  write(plain);
  struct StretchReader {
    std::int32_t first;
    std::int32_t next;
    std::int32_t left;  // records of its stretch, and one past it
    RecordFiles::HeldSpan ahead;
  };
  std::vector<StretchReader> readers;
  std::int32_t first = 1;
  for (const std::int32_t count : lengths) {
    readers.push_back({first, first, count + 1, {}});
    first += count;
  }
  const long plainReads = plain.fs.callCount(FsCall::Read);
  const long batchedReads = batched.fs.callCount(FsCall::Read);
  unsigned pick = 12345;
  for (;;) {
    std::vector<std::size_t> live;
    for (std::size_t r = 0; r < readers.size(); ++r) {
      if (readers[r].left > 0) live.push_back(r);
    }
    if (live.empty()) break;
    pick = pick * 1103515245U + 12345U;
    StretchReader& reader = readers[live[(pick >> 16) % live.size()]];
    const std::int32_t n = reader.next++;
    --reader.left;
    plain.files.readRecord(2, n);
    if (reader.ahead.count == 0) reader.ahead = batched.files.heldRecords(2, n);
    std::string got;
    if (reader.ahead.count > 0) {
      got.assign(reader.ahead.bytes, 10);
      reader.ahead.bytes += 10;
      --reader.ahead.count;
    } else {
      batched.files.readRecord(2, n);
      got = batched.field.view();
    }
    ASSERT_EQ(got, plain.field.view()) << "record " << n;
    if ((pick >> 8) % 17 == 0) {
      // The first record of a stretch, behind its window once its reader has passed it or in it,
      // is read alone or from the window, and the window stays.
      const std::int32_t start = readers[(pick >> 4) % readers.size()].first;
      batched.files.readRecord(2, start);
      plain.files.readRecord(2, start);
      ASSERT_EQ(batched.field.view(), plain.field.view());
    }
  }
  EXPECT_LT((batched.fs.callCount(FsCall::Read) - batchedReads) * 20,
            plain.fs.callCount(FsCall::Read) - plainReads);

  // A record written to the file directly, or a cut, is read anew.
  batched.files.readRecord(2, 3);
  plain.files.assignLeft("xxxxxxxxxx", plain.field);
  plain.files.writeRecord(2, 3);
  batched.files.assignLeft("xxxxxxxxxx", batched.field);
  batched.files.writeRecord(2, 3);
  batched.files.readRecord(2, 4);
  EXPECT_EQ(batched.field.view(), "0000000004");
  batched.files.readRecord(2, 3);
  EXPECT_EQ(batched.field.view(), "xxxxxxxxxx");
  batched.files.truncateFile(2, 25);
  EXPECT_EQ(batched.files.heldRecords(2, 2).count, 0);
  batched.files.readRecord(2, 3);
  EXPECT_EQ(batched.field.view(), std::string("xxxxx") + std::string(5, '\0'));
}

// A read of a record the file wrote out, refilling a window or behind it, leaves what another
// batched file holds held; when it fails, the held records are written out before its failure, so
// that a write that fails fails first, at its own call site, as with one transfer per record.
TEST(RecordBatchingTest, AFailingWindowReadWritesOutWhatIsHeldBeforeItsFailure) {
  struct Case {
    const char* what;
    bool readFails;
    bool writeFails;
    int failure;
    std::string otherLeft;
    bool behind = false;  // the window is past the record read
  };
  const Case cases[] = {
      {"the read goes", false, false, 0, ""},
      {"the read fails", true, false, 57, "aaaabbbb"},
      {"the read fails, and so would the write", true, true, 61, "aaaa"},
      {"a read behind the window goes", false, false, 0, "", true},
      {"a read behind the window fails", true, false, 57, "aaaabbbb", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w(true, 10);
    w.files.writeRecords(2, 1, 3000, NumberedRecords(1));
    w.files.flushWrites(2);
    w.files.writeRecords(2, 3001, 1, NumberedRecords(3001));  // the buffer shows only that
    w.files.flushWrites(2);
    if (c.behind) w.files.readRecord(2, 1600);
    w.files.openFile("OTHER", 3, 4, FileMode::RandomAccess);
    RecordField other;
    w.files.startFieldLayout(3);
    w.files.mapField(4, other);
    w.files.batchWrites(3);
    for (int n = 1; n <= 2; ++n) {
      w.files.assignLeft(recordBytes(n, 4), other);
      w.files.writeRecord(3, n, CallSite(3, 0x30));
    }
    if (c.readFails) w.fs.failPath(FsCall::Read, "/work/RUNS", EIO);
    if (c.writeFails) w.fs.setMaxFileSize(6);
    w.fs.clearCalls();
    EXPECT_EQ(failureOf([&] { w.files.readRecord(2, 1500, CallSite(3, 0x40)); }), c.failure);
    EXPECT_EQ(w.fs.contents("/work/OTHER").substr(0, c.otherLeft.size()), c.otherLeft);
    if (c.failure == 0) {
      EXPECT_EQ(w.field.view(), "0000001500");
      ASSERT_EQ(w.fs.calls().size(), 1u);
      EXPECT_EQ(w.fs.calls()[0].call, FsCall::Read) << "nothing written";
    } else {
      EXPECT_EQ(w.sites.last().line, c.writeFails ? 0x30u : 0x40u);
    }
  }
}

}  // namespace
}  // namespace zkl
