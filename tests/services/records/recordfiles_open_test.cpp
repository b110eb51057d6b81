// The open of the record files against links, special files, other spellings of one file and a
// lack of free handles, on the in-memory file system: the order of its checks (the name, number
// and record length; the directory and a missing file; the kind of file, looked at without
// opening it; the open and the look at the file opened; the files it must not be; the file
// block), what each leaves behind, and the names as spelt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "services/records/filenames.h"
#include "services/records/recordfiles.h"
#include "support/failures.h"
#include "support/memory_files.h"
#include "support/temp_dir.h"

namespace zkl {
namespace {

using testing::failureOf;
using testing::FsCall;
using testing::MemoryFileSystem;

constexpr FileMode kModes[] = {FileMode::SequentialInput, FileMode::RandomAccessReadOnly,
                               FileMode::RandomAccess};

const char* nameOf(FileMode mode) {
  switch (mode) {
    case FileMode::SequentialInput:
      return "sequential input";
    case FileMode::RandomAccessReadOnly:
      return "random access, reading only";
    case FileMode::RandomAccess:
      return "random access";
  }
  return "?";
}

// The current directory /work holds a file of every kind, links to them and a subdirectory:
//   FILE "abcd", HARD (a second name of FILE), LINK -> FILE, ABSLINK -> /work/FILE,
//   DANGLING -> MISSING, LOOP -> LOOP, FIFO, DEV (a device), ZERO (reads zero bytes),
//   DIR/INNER "in", DIRLINK -> DIR, DOT -> ., and outside it /outside/OTHER "other".
class OpenTest : public ::testing::Test {
 protected:
  OpenTest() {
    fs.addFile("/work/FILE", "abcd");
    fs.addHardLink("/work/FILE", "/work/HARD");
    fs.addSymlink("/work/LINK", "FILE");
    fs.addSymlink("/work/ABSLINK", "/work/FILE");
    fs.addSymlink("/work/DANGLING", "MISSING");
    fs.addSymlink("/work/LOOP", "LOOP");
    fs.addFifo("/work/FIFO");
    fs.addDevice("/work/DEV");
    fs.addZeroDevice("/work/ZERO");
    fs.addFile("/work/DIR/INNER", "in");
    fs.addSymlink("/work/DIRLINK", "DIR");
    fs.addSymlink("/work/DOT", ".");
    fs.addFile("/outside/OTHER", "other");
    fs.setCurrentDirectory("/work");
  }

  // The names of /work with every regular file's bytes, and the file outside it: to see that a
  // failed open changed nothing.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> tree;
    for (const std::string& name : fs.names("/work")) {
      const std::string path = "/work/" + name;
      platform::FileStatus status;
      const bool regular = fs.status(path, platform::Links::NoFollow, status) == 0 &&
                           status.kind == platform::EntryKind::Regular;
      tree[name] = regular ? fs.contents(path) : std::string("(not a regular file)");
    }
    tree["/outside/OTHER"] = fs.contents("/outside/OTHER");
    return tree;
  }

  MemoryFileSystem fs;
  CallSites sites;
  TextStore store{sites};
  RecordFiles files{fs, store};
};

// Step 3: the kind of file, looked at before anything is opened. The files only read follow links
// and must be regular files; the random-access file must be a regular file or missing, no link.
// FILE has two names (HARD is the other): the random-access open refuses it only once it is open
// (step 5), and writes nothing.
TEST_F(OpenTest, TheKindOfFileIsLookedAtBeforeTheOpen) {
  struct Case {
    std::string name;
    int sequential;         // the failure of the sequential-input open
    int readOnly;           // of the random-access open for reading only
    int readWrite;          // of the random-access open
    bool twoNames = false;  // the name leads to FILE
  };
  const Case cases[] = {
      {"FILE", 0, 0, 75, true},
      {"HARD", 0, 0, 75, true},  // a hard link is the file itself
      {"LINK", 0, 0, 75},
      {"ABSLINK", 0, 0, 75},
      {"DANGLING", 53, 53, 75},  // leads nowhere: missing when followed, a link when not
      {"LOOP", 75, 75, 75},
      {"FIFO", 75, 75, 75},
      {"DEV", 75, 75, 75},
      {"ZERO", 75, 75, 75},
      {"DIR", 75, 75, 75},
      {"DIRLINK", 75, 75, 75},
      {"\\", 75, 75, 75},                     // the root directory
      {"DIRLINK\\INNER", 0, 0, 0},            // links on the way are followed
      {"DOT\\DOT\\FILE", 0, 0, 75, true},     //
      {"DIRLINK\\..\\FILE", 0, 0, 75, true},  // ".." is resolved in the name, before any look
      {"MISSING", 53, 53, 0},                 // created for random access
      {"NODIR\\X", 76, 76, 76},
      {"FILE\\X", 76, 76, 76},
      {"FIFO\\X", 76, 76, 76},
      {"DANGLING\\X", 76, 76, 76},
      {"LOOP\\X", 76, 76, 76},
  };
  for (const Case& c : cases) {
    for (const FileMode mode : kModes) {
      SCOPED_TRACE(c.name + ", " + nameOf(mode));
      const int expected = mode == FileMode::SequentialInput        ? c.sequential
                           : mode == FileMode::RandomAccessReadOnly ? c.readOnly
                                                                    : c.readWrite;
      const auto before = snapshot();
      const long opens = fs.callCount(FsCall::Open);
      const long creates = fs.callCount(FsCall::Create);
      EXPECT_EQ(failureOf([&] { files.openFile(c.name, 1, 4, mode); }), expected);
      EXPECT_EQ(fs.openHandles(), expected == 0 ? 1u : 0u);
      if (expected != 0) {
        if (!(c.twoNames && mode == FileMode::RandomAccess)) {
          EXPECT_EQ(fs.callCount(FsCall::Open), opens) << "refused before the open";
        }
        EXPECT_EQ(fs.callCount(FsCall::Create), creates);
        EXPECT_EQ(snapshot(), before);
      }
      files.closeFiles();
      if (c.name == "MISSING" && expected == 0) {
        EXPECT_EQ(fs.contents("/work/MISSING"), "");
        fs.remove("/work/MISSING");
      }
    }
  }
}

// Step 4: the file opened is looked at again, so one swapped in between the look and the open
// fails as the look would have failed; the random-access open follows no link.
TEST_F(OpenTest, AFileSwappedInBeforeTheOpenFailsTheSame) {
  struct Case {
    const char* what;
    std::string name;
    FileMode mode;
    std::function<void(MemoryFileSystem&)> swap;
    int failure;
  };
  const auto fifo = [](MemoryFileSystem& tree) { tree.addFifo("/work/FILE"); };
  const auto device = [](MemoryFileSystem& tree) { tree.addZeroDevice("/work/FILE"); };
  const auto directory = [](MemoryFileSystem& tree) { tree.addDirectory("/work/FILE"); };
  const auto link = [](MemoryFileSystem& tree) { tree.addSymlink("/work/FILE", "/outside/OTHER"); };
  const std::vector<Case> cases = {
      {"a FIFO, for input", "FILE", FileMode::SequentialInput, fifo, 75},
      {"a device, for reading", "FILE", FileMode::RandomAccessReadOnly, device, 75},
      {"a directory, for reading", "FILE", FileMode::RandomAccessReadOnly, directory, 75},
      {"a FIFO, for random access", "FILE", FileMode::RandomAccess, fifo, 75},
      {"a device, for random access", "FILE", FileMode::RandomAccess, device, 75},
      {"a link, for random access", "FILE", FileMode::RandomAccess, link, 75},
      {"a link to a regular file, for reading", "FILE", FileMode::RandomAccessReadOnly, link, 0},
      // A missing file that appears before it is created is opened as it is, and looked at.
      {"a link in place of a missing file", "NEW", FileMode::RandomAccess,
       [](MemoryFileSystem& tree) { tree.addSymlink("/work/NEW", "/outside/OTHER"); }, 75},
      {"a FIFO in place of a missing file", "NEW", FileMode::RandomAccess,
       [](MemoryFileSystem& tree) { tree.addFifo("/work/NEW"); }, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.addFile("/work/FILE", "abcd");
    memory.addFile("/outside/OTHER", "other");
    memory.setCurrentDirectory("/work");
    // Just before the open, or before the creation of the missing file.
    memory.beforeCall(c.name == "NEW" ? FsCall::Create : FsCall::Open, 1, c.swap);
    CallSites callSites;
    TextStore texts{callSites};
    RecordFiles under{memory, texts};
    EXPECT_EQ(failureOf([&] { under.openFile(c.name, 1, 4, c.mode); }), c.failure);
    EXPECT_EQ(memory.openHandles(), c.failure == 0 ? 1u : 0u);
    EXPECT_EQ(memory.contents("/outside/OTHER"), "other");
  }
}

// A missing file that the random-access open creates is open through the handle of its creation
// when its owner may read and write it, which is what closing it and opening it again, as the
// steps do, gives; else it is closed and opened again, and falls back as any file does.
TEST_F(OpenTest, AFileCreatedForRandomAccessIsOpenedAsClosingAndOpeningItGives) {
  struct Left {
    int writeFailure = 0;
    std::string contents;
    std::vector<FsCall> calls;  // from the creation, or the open, on
    bool operator==(const Left&) const = default;
  };
  const auto run = [](bool missing, bool createsReadOnly) {
    MemoryFileSystem memory;
    memory.addDirectory("/work");
    if (!missing) memory.addFile("/work/NEW", "");
    memory.setCreatesReadOnly(createsReadOnly);
    memory.setCurrentDirectory("/work");
    CallSites callSites;
    TextStore texts{callSites};
    RecordFiles under{memory, texts};
    under.openFile("NEW", 1, 4, FileMode::RandomAccess);
    RecordField field;
    under.startFieldLayout(1);
    under.mapField(4, field);
    under.assignLeft("abcd", field);
    Left left;
    left.writeFailure = failureOf([&] { under.writeRecord(1, 1); });
    under.closeFiles();
    left.contents = memory.contents("/work/NEW");
    bool from = false;
    for (const auto& call : memory.calls()) {
      from = from || call.call == FsCall::Create || call.call == FsCall::Open;
      if (from && call.call != FsCall::Write) left.calls.push_back(call.call);
    }
    return left;
  };
  const Left created = run(true, false);
  EXPECT_EQ(created, (Left{0, "abcd", {FsCall::Create, FsCall::StatusOf, FsCall::Close}}));
  Left steps = run(false, false);  // the open of the file the creation made, as the steps make it
  EXPECT_EQ(steps.contents, created.contents);
  EXPECT_EQ(steps.writeFailure, created.writeFailure);
  // A file its owner may not write: closed, opened again, for reading only at last; not written.
  const Left readOnly = run(true, true);
  EXPECT_EQ(readOnly, (Left{75,
                            "",
                            {FsCall::Create, FsCall::StatusOf, FsCall::Close, FsCall::Open,
                             FsCall::Open, FsCall::Open, FsCall::StatusOf, FsCall::Close}}));
}

// Each check comes before the next: a file that fails two of them fails the earlier one.
TEST_F(OpenTest, TheChecksComeInTheirOrder) {
  files.openFile("FILE", 2, 4, FileMode::RandomAccessReadOnly);
  const DistinctFile notFile2 = DistinctFile::openAs(2, FailureNumber::FileAlreadyOpen);
  struct Case {
    const char* what;
    std::string name;
    int fileNumber;
    int recordLength;
    FileMode mode;
    int failure;
  };
  const std::vector<Case> cases = {
      {"the file number before the kind", "FIFO", 0, 4, FileMode::SequentialInput, 52},
      {"the number in use before the kind", "FIFO", 2, 4, FileMode::RandomAccess, 55},
      {"the record length before the kind", "FIFO", 1, 0, FileMode::RandomAccessReadOnly, 5},
      {"the record length before a missing directory", "NODIR\\X", 1, -2, FileMode::RandomAccess,
       5},
      {"a missing directory before the kind", "FIFO\\X", 1, 4, FileMode::RandomAccess, 76},
      {"the kind before the comparison", "LINK", 1, 4, FileMode::RandomAccess, 75},
      {"the comparison after the open", "HARD", 1, 4, FileMode::RandomAccessReadOnly, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf([&] {
                files.openFile(c.name, c.fileNumber, c.recordLength, c.mode, {notFile2});
              }),
              c.failure);
  }

  // The kind before the open's own errors; the open's errors before the comparison.
  fs.failPath(FsCall::Open, "/work/FIFO", EIO);
  fs.failPath(FsCall::Open, "/work/HARD", EIO);
  EXPECT_EQ(
      failureOf([&] { files.openFile("FIFO", 1, 4, FileMode::RandomAccessReadOnly, {notFile2}); }),
      75);
  EXPECT_EQ(
      failureOf([&] { files.openFile("HARD", 1, 4, FileMode::RandomAccessReadOnly, {notFile2}); }),
      57);
  fs.clearFaults();

  // The comparison before the file block's room.
  CallSites callSites;
  TextStore small{callSites, 100};
  RecordFiles tight{fs, small};
  tight.openFile("FILE", 2, 4, FileMode::RandomAccessReadOnly);
  EXPECT_EQ(failureOf([&] {
              tight.openFile("HARD", 1, 512, FileMode::RandomAccessReadOnly, {notFile2});
            }),
            55);
  EXPECT_EQ(
      failureOf([&] { tight.openFile("DIR\\INNER", 1, 512, FileMode::RandomAccessReadOnly); }), 7);
  EXPECT_EQ(fs.openHandles(), 2u) << "file 2 of each file table";
}

// Step 5: a file the opened one must not be is compared as a file, whatever name, link or
// spelling reaches it.
TEST_F(OpenTest, TheFilesItMustNotBeAreComparedAsFiles) {
  fs.addFile("/work/WORK", "work");
  fs.addFile("/work/index", "index");
  fs.addSymlink("/work/INDEXLINK", "index");
  files.openFile("WORK", 2, 4, FileMode::RandomAccess);
  const std::initializer_list<DistinctFile> distinct = {
      DistinctFile::openAs(2, FailureNumber::FileAlreadyOpen),
      DistinctFile::named("INDEX", FailureNumber::PathFileAccessError)};
  struct Case {
    std::string name;
    int failure;
  };
  const std::vector<Case> cases = {
      {"WORK", 55},          {"work", 55},         {"DOT\\WORK", 55},
      {"DIR\\..\\WORK", 55}, {"\\work\\WORK", 55}, {"c:/work/DOT/DOT/WORK", 55},
      {"INDEX", 75},  // found by the name rules: the entry "index"
      {"index", 75},         {"INDEXLINK", 75},    {"DOT\\INDEXLINK", 75},
      {"FILE", 0},           {"HARD", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        failureOf([&] { files.openFile(c.name, 1, 4, FileMode::RandomAccessReadOnly, distinct); }),
        c.failure);
    files.closeFiles({1});
  }
  EXPECT_EQ(fs.contents("/work/WORK"), "work");

  // A hard link to the open file is that file; a link or a hard link named as the other file too.
  fs.addHardLink("/work/WORK", "/work/WORKHARD");
  EXPECT_EQ(failureOf([&] {
              files.openFile("WORKHARD", 1, 4, FileMode::RandomAccessReadOnly, distinct);
            }),
            55);
  fs.remove("/work/index");
  fs.addHardLink("/work/FILE", "/work/INDEX");
  EXPECT_EQ(
      failureOf([&] { files.openFile("LINK", 1, 4, FileMode::RandomAccessReadOnly, distinct); }),
      75);
  // None: a missing name, a link that leads nowhere, a number that is not open.
  fs.remove("/work/INDEX");
  fs.addSymlink("/work/INDEX", "MISSING");
  files.closeFiles({2});
  EXPECT_EQ(
      failureOf([&] { files.openFile("WORK", 1, 4, FileMode::RandomAccessReadOnly, distinct); }),
      0);
  files.closeFiles();
  fs.remove("/work/INDEX");
  EXPECT_EQ(
      failureOf([&] { files.openFile("FILE", 1, 4, FileMode::RandomAccessReadOnly, distinct); }),
      0);
}

// A lack of free handles keeps the failure of the open it shows in, wherever it shows: the open
// itself, the creation of a missing file, the listing of a look-up by name.
TEST_F(OpenTest, ALackOfFreeHandlesFailsWith53ForInputAnd75Otherwise) {
  fs.addFile("/work/lower.dat", "x");
  struct Case {
    const char* what;
    std::string name;  // FILE is found by its spelling, lower.dat by the listing
    FileMode mode;
    FsCall call;  // the call that finds no handle; Open for the limit on handles
    int failure;
  };
  const std::vector<Case> cases = {
      {"open for input", "FILE", FileMode::SequentialInput, FsCall::Open, 53},
      {"the listing for input", "LOWER.DAT", FileMode::SequentialInput, FsCall::List, 53},
      {"open for reading", "FILE", FileMode::RandomAccessReadOnly, FsCall::Open, 75},
      {"the listing for reading", "LOWER.DAT", FileMode::RandomAccessReadOnly, FsCall::List, 75},
      {"open for random access", "FILE", FileMode::RandomAccess, FsCall::Open, 75},
      {"the listing for random access", "LOWER.DAT", FileMode::RandomAccess, FsCall::List, 75},
      {"the listing of a missing file", "NEW", FileMode::RandomAccess, FsCall::List, 75},
      {"the creation of a missing file", "NEW", FileMode::RandomAccess, FsCall::Create, 75},
  };
  for (const Case& c : cases) {
    for (const int error : {EMFILE, ENFILE}) {
      SCOPED_TRACE(std::string(c.what) + (error == EMFILE ? ", EMFILE" : ", ENFILE"));
      fs.failCall(c.call, fs.callCount(c.call) + 1, error);
      EXPECT_EQ(failureOf([&] { files.openFile(c.name, 1, 4, c.mode); }), c.failure);
      EXPECT_FALSE(fs.exists("/work/NEW"));
      fs.clearFaults();
    }
  }
  // The same when the process holds every handle it may.
  fs.setHandleLimit(0);
  EXPECT_EQ(failureOf([&] { files.openFile("lower.dat", 1, -1, FileMode::SequentialInput); }), 53);
  EXPECT_EQ(failureOf([&] { files.openFile("Lower.Dat", 1, -1, FileMode::SequentialInput); }), 53);
  EXPECT_EQ(failureOf([&] { files.openFile("Lower.Dat", 1, 4, FileMode::RandomAccess); }), 75);
  // The look-up of a name the opened file must not be.
  fs.setHandleLimit(std::nullopt);
  fs.failCall(FsCall::List, fs.callCount(FsCall::List) + 1, EMFILE);
  EXPECT_EQ(failureOf([&] {
              files.openFile("FILE", 1, 4, FileMode::RandomAccessReadOnly,
                             {DistinctFile::named("OTHER", FailureNumber::PathFileAccessError)});
            }),
            75);
  EXPECT_EQ(fs.openHandles(), 0u);
  // A delete fails as its other failures do.
  fs.failCall(FsCall::List, fs.callCount(FsCall::List) + 1, EMFILE);
  EXPECT_EQ(failureOf([&] { files.deleteFile("*.DAT"); }), 53);
  EXPECT_TRUE(fs.exists("/work/lower.dat"));
}

// Each component the name supplies: spelt as the name spells it, else upper-cased, else the first
// in byte order of the entries equal to it ignoring case. Directories on the way too.
TEST_F(OpenTest, NamesAreLookedUpAsSpelt) {
  fs.addFile("/work/data.dat", "lower");
  fs.addFile("/work/Data.Dat", "mixed");
  fs.addFile("/work/DATA.DAT", "upper");
  fs.addFile("/work/pair.x", "lower");
  fs.addFile("/work/Pair.X", "mixed");  // 'P' comes before 'p'
  fs.addFile("/work/sub/F", "lower dir");
  fs.addFile("/work/SUB/F", "upper dir");
  fs.addFile("/work/Sub2/F", "only dir");
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"data.dat", "lower"},   {"Data.Dat", "mixed"},
      {"DATA.DAT", "upper"},   {"dATA.dat", "upper"},
      {"pair.x", "lower"},     {"PAIR.x", "mixed"},
      {"sub\\f", "lower dir"}, {"Sub\\F", "upper dir"},
      {"SUB2\\f", "only dir"}, {"c:\\work\\sub\\F", "lower dir"},
  };
  for (const Case& c : cases) {
    for (const FileMode mode : kModes) {
      SCOPED_TRACE(c.name + ", " + nameOf(mode));
      files.openFile(c.name, 1, 32, mode);
      std::string read;
      if (mode == FileMode::SequentialInput) {
        for (int byte = files.readByte(1); byte != kEndOfStream; byte = files.readByte(1))
          read += static_cast<char>(byte);
      } else {
        RecordField field;
        files.startFieldLayout(1);
        files.mapField(static_cast<int>(c.bytes.size()), field);
        files.readRecord(1, 1);
        read = field.view();
      }
      EXPECT_EQ(read, c.bytes);
      files.closeFiles();
    }
  }
}

// Deleting removes the name the file was found by: a link goes, what it leads to stays; a link
// that leads nowhere is no ordinary file.
TEST_F(OpenTest, DeletingALinkRemovesTheLink) {
  files.deleteFile("link");
  EXPECT_FALSE(fs.exists("/work/LINK"));
  EXPECT_EQ(fs.contents("/work/FILE"), "abcd");
  files.deleteFile("ABSLINK");
  EXPECT_EQ(fs.contents("/work/FILE"), "abcd");
  for (const char* name : {"DANGLING", "LOOP", "FIFO", "DEV", "DIRLINK"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(failureOf([&] { files.deleteFile(name); }), 0);
    EXPECT_TRUE(fs.exists(std::string("/work/") + name));
  }
  files.deleteFile("HARD");
  EXPECT_EQ(fs.contents("/work/FILE"), "abcd");
}

// A file to write (random access) with more than one name fails with 75 once it is open, before
// anything is written: a hard link that was there before, or one made between the look and the
// open, or between the creation of a missing file and the look at the file created (the create's
// handle is the open). The other name's bytes stay.
TEST_F(OpenTest, AFileToWriteWithASecondNameIsRefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(MemoryFileSystem&)> before;  // just before the first call `at`
    FsCall at = FsCall::Open;
  };
  const auto linkTo = [](const char* name) {
    return [name](MemoryFileSystem& tree) { tree.addHardLink(name, "/outside/SECOND"); };
  };
  const std::vector<Case> cases = {
      {"a second name there before", "FILE", nullptr},
      {"one made between the look and the open", "ONE", linkTo("/work/ONE")},
      {"one made between the creation and the look", "NEW", linkTo("/work/NEW"), FsCall::StatusOf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.addFile("/work/FILE", "abcd");
    memory.addHardLink("/work/FILE", "/outside/HARD");
    memory.addFile("/work/ONE", "one!");
    memory.setCurrentDirectory("/work");
    if (c.before) memory.beforeCall(c.at, 1, c.before);
    CallSites callSites;
    TextStore texts{callSites};
    RecordFiles under{memory, texts};
    const long writes = memory.callCount(FsCall::Write);
    const auto failure =
        testing::raisedBy([&] { under.openFile(c.name, 1, 4, FileMode::RandomAccess); });
    ASSERT_TRUE(failure && failure->detail() != nullptr);
    EXPECT_EQ(failure->number(), 75);
    const auto* several = std::get_if<cause::SeveralNames>(&failure->detail()->cause);
    ASSERT_NE(several, nullptr);
    EXPECT_EQ(several->path, "/work/" + c.name);
    EXPECT_EQ(several->names, 2);
    EXPECT_EQ(memory.openHandles(), 0u);
    EXPECT_EQ(memory.callCount(FsCall::Write), writes);
    EXPECT_EQ(memory.contents("/work/FILE"), "abcd");
    EXPECT_EQ(memory.contents("/work/ONE"), "one!");
  }
  // Read only, a file with two names is the file itself.
  EXPECT_EQ(failureOf([&] { files.openFile("FILE", 1, 4, FileMode::RandomAccessReadOnly); }), 0);
}

// A file noted at an earlier open is refused by a later open under any name it has since: a hard
// link, or the file moved to that name, closed or not.
TEST_F(OpenTest, ANotedFileIsRefusedUnderAnyNameItHasSince) {
  fs.addFile("/work/DATA", "data");
  files.openFile("DATA", 1, 4, FileMode::RandomAccessReadOnly);
  const FileIdentity data = *files.identityOf(1);
  files.closeFiles();
  EXPECT_FALSE(files.identityOf(1));
  const DistinctFile notData =
      DistinctFile::noted(data, "/work/DATA", FailureNumber::PathFileAccessError);
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> change;
    std::int64_t names;
  };
  const std::vector<Case> cases = {
      {"a hard link", [](MemoryFileSystem& tree) { tree.addHardLink("/work/DATA", "/work/OUT"); },
       2},
      {"the file moved",
       [](MemoryFileSystem& tree) { tree.renameEntry("/work/DATA", "/work/OUT"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(fs);
    const auto failure =
        testing::raisedBy([&] { files.openFile("out", 2, 4, FileMode::RandomAccess, {notData}); });
    ASSERT_TRUE(failure && failure->detail() != nullptr);
    EXPECT_EQ(failure->number(), 75);
    const auto* same = std::get_if<cause::SameFile>(&failure->detail()->cause);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->path, "/work/OUT");
    EXPECT_EQ(same->otherPath, "/work/DATA");
    EXPECT_EQ(same->names, c.names);
    EXPECT_EQ(fs.contents("/work/OUT"), "data");
    fs.remove("/work/OUT");
  }
  // Another file under that name is no concern of the note.
  fs.addFile("/work/OUT", "");
  EXPECT_EQ(failureOf([&] { files.openFile("OUT", 2, 4, FileMode::RandomAccess, {notData}); }), 0);
}

// A file deleted only while its name is its own: looked at just before the delete, it must be the
// file noted. Gone, or another file (or a link to it) in its place: 53, and nothing is deleted.
TEST_F(OpenTest, AFileIsDeletedOnlyWhileItsNameIsItsOwn) {
  enum class Outcome : std::uint8_t { Deleted, Missing, Taken };
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> change;  // just before the look
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"its own", nullptr, Outcome::Deleted},
      {"gone", [](MemoryFileSystem& tree) { tree.remove("/work/WORK"); }, Outcome::Missing},
      {"another file in its place",
       [](MemoryFileSystem& tree) { tree.addFile("/work/WORK", "another"); }, Outcome::Taken},
      {"a link to it in its place",
       [](MemoryFileSystem& tree) {
         tree.renameEntry("/work/WORK", "/outside/MOVED");
         tree.addSymlink("/work/WORK", "/outside/MOVED");
       },
       Outcome::Taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.addDirectory("/outside");
    memory.addFile("/work/WORK", "");
    memory.setCurrentDirectory("/work");
    CallSites callSites;
    TextStore texts{callSites};
    RecordFiles under{memory, texts};
    under.openFile("WORK", 2, 4, FileMode::RandomAccess);
    const std::optional<FileIdentity> work = under.identityOf(2);
    under.closeFiles();
    // The look just before the delete is the status call after the name's own look-up.
    if (c.change) {
      memory.beforeCallOn(FsCall::Status, "/work/WORK", 2, c.change);
    }
    const auto raised = testing::raisedBy([&] { under.deleteFile("work", work); });
    if (c.outcome == Outcome::Deleted) {
      EXPECT_FALSE(raised);
      EXPECT_FALSE(memory.exists("/work/WORK"));
      continue;
    }
    ASSERT_TRUE(raised && raised->detail() != nullptr);
    EXPECT_EQ(raised->number(), 53);
    const FailureCause& cause = raised->detail()->cause;
    if (c.outcome == Outcome::Missing) {
      const auto* missing = std::get_if<cause::FileMissing>(&cause);
      ASSERT_NE(missing, nullptr);
      EXPECT_EQ(missing->path, "/work/WORK");
      EXPECT_EQ(missing->action, FileAction::Delete);
    } else {
      const auto* taken = std::get_if<cause::NameTaken>(&cause);
      ASSERT_NE(taken, nullptr);
      EXPECT_EQ(taken->path, "/work/WORK");
    }
    if (c.outcome == Outcome::Taken) {
      EXPECT_TRUE(memory.exists("/work/WORK")) << "left alone";
      EXPECT_TRUE(memory.exists("/outside/MOVED") || memory.contents("/work/WORK") == "another");
    }
  }
}

// One look at the open file gives its length and times: a write, a cut or a name given tells.
TEST_F(OpenTest, AFilesVersionTellsEveryChange) {
  fs.addFile("/work/DATA", "0123456789");
  files.openFile("DATA", 1, 5, FileMode::RandomAccessReadOnly);
  const FileVersion counted = files.fileVersion(1);
  EXPECT_EQ(counted.length, 10);
  EXPECT_EQ(files.fileVersion(1), counted);
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { fs.setContents("/work/DATA", "01234"); },
           [&] { fs.setContents("/work/DATA", "01234"); },  // the same bytes written again
           [&] { fs.addHardLink("/work/DATA", "/work/SECOND"); }}) {
    const FileVersion before = files.fileVersion(1);
    change();
    EXPECT_NE(files.fileVersion(1), before);
  }
  EXPECT_EQ(files.fileVersion(1).length, 5);
  fs.failCall(FsCall::StatusOf, fs.callCount(FsCall::StatusOf) + 1, EIO);
  EXPECT_EQ(failureOf([&] { files.fileVersion(1); }), 57);
  files.closeFiles();
  EXPECT_EQ(failureOf([&] { files.fileVersion(1); }), 52);
}

// The run's directory opened, every name that does not begin at the root is found from it and
// relative to it, whatever happens to the path it was started in: a directory on the way
// exchanged for a link to a decoy before any of the calls. Failures still name the path as found.
TEST(RunsDirectoryTest, NamesAreFoundFromTheRunsDirectoryWhateverHappensToItsPath) {
  const auto tree = [](MemoryFileSystem& memory) {
    for (const char* top : {"/base", "/decoy"}) {
      memory.addFile(std::string(top) + "/run/IN.DAT", top);
      memory.addFile(std::string(top) + "/run/WORK", "");
      memory.addFile(std::string(top) + "/SIDE.DAT", top);
    }
    memory.addSymlink("/link", "/decoy");
    memory.setCurrentDirectory("/base/run");
  };
  // The steps of a run: the data file read, a file beside the directory read, a file made, the
  // files closed and one deleted; what the two files read hold.
  const auto steps = [](MemoryFileSystem& memory, std::string& shown) {
    CallSites callSites;
    TextStore texts{callSites};
    RecordFiles files{memory, texts};
    RecordField field;
    std::string read;
    for (const auto& [name, number] : {std::pair{"in.dat", 1}, std::pair{"..\\side.dat", 3}}) {
      files.openFile(name, number, 5, FileMode::RandomAccessReadOnly);
      files.startFieldLayout(number);
      files.mapField(5, field);
      files.readRecord(number, 1);
      read += field.view();
    }
    files.openFile("NEW", 2, 4, FileMode::RandomAccess);
    shown = std::string(files.pathOf(3)) + " " + std::string(files.pathOf(2));
    files.closeFiles();
    files.deleteFile("WORK");
    return read;
  };
  MemoryFileSystem clean;
  tree(clean);
  std::string shown;
  ASSERT_EQ(clean.openCurrentDirectory(), 0);
  ASSERT_EQ(steps(clean, shown), "/base/base");
  ASSERT_EQ(shown, "/base/SIDE.DAT /base/run/NEW");
  const std::vector<testing::FsCallRecord> calls = clean.calls();
  const auto firstAsk = std::find_if(calls.begin(), calls.end(), [](const auto& record) {
    return record.call == FsCall::CurrentDirectory;
  });
  ASSERT_NE(firstAsk, calls.end());
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE(k + 1);
    MemoryFileSystem memory;
    tree(memory);
    long nth = 0;
    for (std::size_t i = 0; i <= k; ++i)
      nth += calls[i].call == calls[k].call;
    memory.beforeCall(calls[k].call, nth,
                      [](MemoryFileSystem& m) { m.exchangeEntries("/base", "/link"); });
    ASSERT_EQ(memory.openCurrentDirectory(), 0);
    EXPECT_EQ(steps(memory, shown), "/base/base");
    // The path is found at the first ask: where the directory was then.
    const std::string found =
        k <= static_cast<std::size_t>(firstAsk - calls.begin()) ? "/link" : "/base";
    EXPECT_EQ(shown, found + "/SIDE.DAT " + found + "/run/NEW");
    // The run's directory is /link/run now: there the file made, the file deleted; the decoy as
    // it was.
    EXPECT_EQ(memory.names("/link/run"), (std::vector<std::string>{"IN.DAT", "NEW"}));
    EXPECT_EQ(memory.names("/decoy/run"), (std::vector<std::string>{"IN.DAT", "WORK"}));
    EXPECT_EQ(memory.names("/decoy"), (std::vector<std::string>{"SIDE.DAT", "run"}));
    // A name that begins at the root goes where its path leads now: into the decoy.
    CallSites callSites;
    TextStore texts{callSites};
    RecordFiles files{memory, texts};
    RecordField field;
    files.openFile("\\base\\side.dat", 1, 5, FileMode::RandomAccessReadOnly);
    files.startFieldLayout(1);
    files.mapField(5, field);
    files.readRecord(1, 1);
    EXPECT_EQ(field.view(), "/deco");
  }
}

// The tag a file is opened or deleted with is in the detail of every failure about that file:
// those of its name, its look-up and its open; its transfers and its fields; its records held and
// written out by another file's operation; its block in the store; a file it must not be names
// that file's own tag.
TEST(FileTagTest, EveryFailureAboutAFileCarriesTheTagItWasGiven) {
  constexpr FileTag kTag{7};
  constexpr FileTag kOther{9};
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&, RecordFiles&)> fail;
    std::function<bool(const FailureCause&)> isCause;
    FileTag other = FileTag::None;  // for a SameFile cause
  };
  const auto is = []<typename Cause>(Cause*) {
    return [](const FailureCause& cause) { return std::holds_alternative<Cause>(cause); };
  };
  const std::vector<Case> cases = {
      {"a byte no name may hold",
       [&](MemoryFileSystem&, RecordFiles& files) {
         files.openFile("A+B", 1, 4, FileMode::RandomAccess, kTag);
       },
       is(static_cast<cause::ForbiddenByte*>(nullptr))},
      {"a directory on the way missing",
       [&](MemoryFileSystem&, RecordFiles& files) {
         files.openFile("NODIR/A", 1, 4, FileMode::RandomAccess, kTag);
       },
       is(static_cast<cause::DirectoryMissing*>(nullptr))},
      {"a listing of the look-up refused",
       [&](MemoryFileSystem& fs, RecordFiles& files) {
         fs.addFile("/work/Mixed", "x");  // neither spelling probed finds it: a listing does
         fs.failCall(FsCall::List, 1, EIO);
         files.openFile("mixed", 1, 4, FileMode::RandomAccessReadOnly, kTag);
       },
       is(static_cast<cause::SystemError*>(nullptr))},
      {"a missing file",
       [&](MemoryFileSystem&, RecordFiles& files) {
         files.openFile("MISSING", 1, 4, FileMode::RandomAccessReadOnly, kTag);
       },
       is(static_cast<cause::FileMissing*>(nullptr))},
      {"a read that fails",
       [&](MemoryFileSystem& fs, RecordFiles& files) {
         files.openFile("DATA", 1, 4, FileMode::RandomAccessReadOnly, kTag);
         fs.failPath(FsCall::Read, "/work/DATA", EIO);
         files.readRecord(1, 1);
       },
       is(static_cast<cause::SystemError*>(nullptr))},
      {"a field beyond the record",
       [&](MemoryFileSystem&, RecordFiles& files) {
         files.openFile("DATA", 1, 4, FileMode::RandomAccessReadOnly, kTag);
         RecordField field;
         files.startFieldLayout(1);
         files.mapField(5, field);
       },
       is(static_cast<cause::FieldBeyondRecord*>(nullptr))},
      {"a held record written out by another file's operation",
       [&](MemoryFileSystem& fs, RecordFiles& files) {
         files.openFile("WORK", 2, 4, FileMode::RandomAccess, kTag);
         files.batchWrites(2);
         files.writeRecord(2, 1);  // held
         fs.failPath(FsCall::Write, "/work/WORK", EIO);
         files.openFile("DATA", 1, 4, FileMode::RandomAccessReadOnly, kOther);
       },
       is(static_cast<cause::SystemError*>(nullptr))},
      {"a delete of an open file",
       [&](MemoryFileSystem&, RecordFiles& files) {
         files.openFile("DATA", 1, 4, FileMode::RandomAccessReadOnly, kOther);
         files.deleteFile("DATA", kTag);
       },
       is(static_cast<cause::FileOpen*>(nullptr))},
      {"a file it must not be, by its name",
       [&](MemoryFileSystem& fs, RecordFiles& files) {
         fs.addHardLink("/work/DATA", "/work/OUT");
         files.openFile("OUT", 1, 4, FileMode::RandomAccessReadOnly,
                        {DistinctFile::named("DATA", FailureNumber::PathFileAccessError, kOther)},
                        kTag);
       },
       is(static_cast<cause::SameFile*>(nullptr)), kOther},
      {"a file it must not be, open",
       [&](MemoryFileSystem& fs, RecordFiles& files) {
         fs.addHardLink("/work/DATA", "/work/OUT");
         files.openFile("DATA", 2, 4, FileMode::RandomAccessReadOnly, kOther);
         files.openFile("OUT", 1, 4, FileMode::RandomAccessReadOnly,
                        {DistinctFile::openAs(2, FailureNumber::FileAlreadyOpen)}, kTag);
       },
       is(static_cast<cause::SameFile*>(nullptr)), kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.addFile("/work/DATA", "abcdefgh");
    fs.setCurrentDirectory("/work");
    CallSites sites;
    TextStore store{sites};
    RecordFiles files{fs, store};
    const auto failure = testing::raisedBy([&] { c.fail(fs, files); });
    ASSERT_TRUE(failure && failure->detail() != nullptr);
    EXPECT_EQ(failure->detail()->file, kTag);
    EXPECT_TRUE(c.isCause(failure->detail()->cause)) << failure->detail()->cause.index();
    if (const auto* same = std::get_if<cause::SameFile>(&failure->detail()->cause)) {
      EXPECT_EQ(same->other, c.other);
    }
  }
  // The block of a file in the store, which has no room for it.
  MemoryFileSystem fs;
  fs.addFile("/work/DATA", "abcdefgh");
  fs.setCurrentDirectory("/work");
  CallSites sites;
  TextStore small{sites, 100};
  RecordFiles files{fs, small};
  const auto failure = testing::raisedBy(
      [&] { files.openFile("DATA", 1, 128, FileMode::RandomAccessReadOnly, kTag); });
  ASSERT_TRUE(failure && failure->detail() != nullptr);
  EXPECT_EQ(failure->number(), 7);
  EXPECT_EQ(failure->detail()->file, kTag);
  EXPECT_TRUE(std::holds_alternative<cause::NoRoomForBlock>(failure->detail()->cause));
}

// The bytes no name may hold are those forbiddenByteOf finds, past a drive: an open refuses a
// name with 64 and that byte in its detail exactly when it finds one.
TEST(ForbiddenByteTest, AnOpenRefusesExactlyTheBytesNoNameMayHold) {
  MemoryFileSystem fs;
  fs.addDirectory("/work");
  fs.setCurrentDirectory("/work");
  CallSites sites;
  TextStore store{sites};
  RecordFiles files{fs, store};
  const auto refusedByte = [&](const std::string& name) -> std::optional<unsigned char> {
    const auto failure =
        testing::raisedBy([&] { files.openFile(name, 1, 4, FileMode::RandomAccessReadOnly); });
    if (!failure || failure->detail() == nullptr) return std::nullopt;
    const auto* forbidden = std::get_if<cause::ForbiddenByte>(&failure->detail()->cause);
    if (forbidden == nullptr) return std::nullopt;
    EXPECT_EQ(failure->number(), 64);
    EXPECT_EQ(forbidden->name, name);
    return forbidden->byte;
  };
  const std::string listed = "\"+,:;<=>[]|";
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string name = std::string("AB") + static_cast<char>(byte) + "C";
    const bool forbidden = byte < 32 || listed.find(static_cast<char>(byte)) != std::string::npos;
    const auto expected =
        forbidden ? std::optional<unsigned char>(static_cast<unsigned char>(byte)) : std::nullopt;
    EXPECT_EQ(forbiddenByteOf(name), expected);
    EXPECT_EQ(refusedByte(name), expected);
  }
  // The colon of a drive is no forbidden byte; a later one is, and the first byte found is named.
  for (const auto& [name, byte] : std::vector<std::pair<std::string, std::optional<unsigned char>>>{
           {"C:AB", std::nullopt},
           {"d:\\X", std::nullopt},
           {"AB:C", ':'},
           {"C:A:B", ':'},
           {"1:X", ':'},
           {"A|B+C", '|'},
           {"A\x7f", std::nullopt},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(forbiddenByteOf(name), byte);
  }
}

// Lengths of 2 GiB or more are given as they are, on a real (sparse) file.
TEST(FileLengthTest, LengthsBeyond32BitsAreGivenAsTheyAre) {
  testing::TempDir dir;
  CallSites sites;
  TextStore store{sites};
  platform::PosixFileSystem fs;
  RecordFiles files{fs, store};
  for (const std::int64_t length :
       {std::int64_t{1} << 31, (std::int64_t{1} << 32) - 1000, (std::int64_t{1} << 32) + 1000}) {
    SCOPED_TRACE(length);
    const std::string path = (dir / "BIG.DAT").string();
    dir.write("BIG.DAT", "");
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(length));
    files.openFile(path, 1, 10, FileMode::RandomAccessReadOnly);
    EXPECT_EQ(files.fileLength(1), length);
    files.closeFiles();
  }
}

}  // namespace
}  // namespace zkl
