#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/memory_files.h"
#include "support/temp_dir.h"

namespace zkl::platform {
namespace {

using testing::FsCall;
using testing::MemoryFileSystem;
using testing::TempDir;

// A file system under test, with a fresh directory `root` to work in.
struct Subject {
  virtual ~Subject() = default;
  virtual FileSystem& fs() = 0;
  virtual std::string root() const = 0;
  // A device entry `name` in the root: listed as Other, opens, size 0.
  virtual void addDevice(const std::string& name) = 0;
};

struct PosixSubject final : Subject {
  TempDir dir;
  PosixFileSystem posix;
  FileSystem& fs() override { return posix; }
  std::string root() const override { return dir.path().string(); }
  void addDevice(const std::string& name) override {
    std::filesystem::create_symlink("/dev/null", dir / name);
  }
};

struct MemorySubject final : Subject {
  MemoryFileSystem memory;
  MemorySubject() { memory.addDirectory("/work/dir"); }
  FileSystem& fs() override { return memory; }
  std::string root() const override { return "/work/dir"; }
  void addDevice(const std::string& name) override { memory.addDevice(root() + "/" + name); }
};

using SubjectFactory = std::function<std::unique_ptr<Subject>()>;

// The same behaviour is asked of the real file system and of its in-memory double.
class FileSystemTest : public ::testing::TestWithParam<SubjectFactory> {
 protected:
  std::unique_ptr<Subject> subject = GetParam()();
  FileSystem& fs = subject->fs();
  std::string root = subject->root();
  std::string at(const std::string& name) const { return root + "/" + name; }

  FileHandle created(const std::string& name, const std::string& bytes = {}) {
    FileHandle handle = -1;
    EXPECT_EQ(fs.create(at(name), handle), 0);
    std::size_t written = 0;
    EXPECT_EQ(fs.writeAt(handle, 0, bytes.data(), bytes.size(), written), 0);
    EXPECT_EQ(written, bytes.size());
    return handle;
  }
  std::string readAll(FileHandle handle) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(fs.size(handle, bytes), 0);
    std::string out(bytes, '?');
    std::size_t got = 0;
    EXPECT_EQ(fs.readAt(handle, 0, out.data(), out.size(), got), 0);
    out.resize(got);
    return out;
  }
};

TEST_P(FileSystemTest, OpenAndCreateReportWhatIsInTheWay) {
  FileHandle handle = created("FILE", "abc");
  ASSERT_EQ(fs.close(handle), 0);
  struct Case {
    std::string path;
    int open;
    int create;
  };
  const std::vector<Case> cases = {
      {at("MISSING"), ENOENT, 0}, {at("NODIR/X"), ENOENT, ENOENT}, {at("FILE/X"), ENOTDIR, ENOTDIR},
      {at("FILE"), 0, EEXIST},    {root, EISDIR, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileHandle h = -1;
    EXPECT_EQ(fs.open(c.path, Access::ReadWrite, h), c.open);
    if (c.open == 0) {
      EXPECT_EQ(fs.close(h), 0);
    }
    EXPECT_EQ(fs.open(c.path, Access::ReadOnly, h), c.open);
    if (c.open == 0) {
      EXPECT_EQ(fs.close(h), 0);
    }
    EXPECT_EQ(fs.create(c.path, h), c.create);
    if (c.create == 0) {
      EXPECT_EQ(fs.close(h), 0);
    }
  }
}

TEST_P(FileSystemTest, PositionedTransfersExtendAndReadShortAtTheEnd) {
  const FileHandle handle = created("DATA", "0123456789");
  std::size_t count = 0;
  EXPECT_EQ(fs.writeAt(handle, 4, "xy", 2, count), 0);
  EXPECT_EQ(fs.writeAt(handle, 12, "END", 3, count), 0);  // a gap of 2 bytes
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(readAll(handle), std::string("0123xy6789\0\0END", 15));

  char buffer[8];
  EXPECT_EQ(fs.readAt(handle, 13, buffer, sizeof buffer, count), 0);
  EXPECT_EQ(std::string(buffer, count), "ND");
  EXPECT_EQ(fs.readAt(handle, 100, buffer, sizeof buffer, count), 0);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(fs.truncate(handle, 3), 0);
  EXPECT_EQ(readAll(handle), "012");
  EXPECT_EQ(fs.close(handle), 0);
}

TEST_P(FileSystemTest, AccessModesRefuseTheOtherDirection) {
  ASSERT_EQ(fs.close(created("DATA", "abc")), 0);
  FileHandle readOnly = -1, writeOnly = -1;
  ASSERT_EQ(fs.open(at("DATA"), Access::ReadOnly, readOnly), 0);
  ASSERT_EQ(fs.open(at("DATA"), Access::WriteOnly, writeOnly), 0);
  char byte = 0;
  std::size_t count = 0;
  EXPECT_EQ(fs.writeAt(readOnly, 0, "z", 1, count), EBADF);
  EXPECT_EQ(fs.truncate(readOnly, 0), EINVAL);
  EXPECT_EQ(fs.readAt(writeOnly, 0, &byte, 1, count), EBADF);
  EXPECT_EQ(fs.writeAt(writeOnly, 0, "z", 1, count), 0);
  EXPECT_EQ(fs.readAt(readOnly, 0, &byte, 1, count), 0);
  EXPECT_EQ(byte, 'z');
  EXPECT_EQ(fs.close(readOnly), 0);
  EXPECT_EQ(fs.close(writeOnly), 0);
}

TEST_P(FileSystemTest, RemovedFileStaysUsableThroughItsHandle) {
  const FileHandle handle = created("GONE", "kept");
  EXPECT_EQ(fs.remove(at("GONE")), 0);
  EntryKind kind;
  EXPECT_EQ(fs.kindOf(at("GONE"), kind), ENOENT);
  EXPECT_EQ(readAll(handle), "kept");
  EXPECT_EQ(fs.close(handle), 0);
  EXPECT_EQ(fs.remove(at("GONE")), ENOENT);
  EXPECT_EQ(fs.remove(root), EISDIR);
}

TEST_P(FileSystemTest, ListingGivesNamesAndKinds) {
  ASSERT_EQ(fs.close(created("plain")), 0);
  ASSERT_EQ(fs.close(created(".hidden")), 0);
  subject->addDevice("dev");
  FileHandle handle = -1;
  ASSERT_EQ(fs.open(at("dev"), Access::ReadWrite, handle), 0);
  std::uint64_t bytes = 1;
  EXPECT_EQ(fs.size(handle, bytes), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(fs.close(handle), 0);

  std::vector<DirEntry> entries;
  ASSERT_EQ(fs.list(root, entries), 0);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_EQ(entries[1].name, "dev");
  EXPECT_EQ(entries[1].kind, EntryKind::Other);
  EXPECT_EQ(entries[2].name, "plain");
  EXPECT_EQ(entries[2].kind, EntryKind::Regular);

  EntryKind kind;
  EXPECT_EQ(fs.kindOf(root, kind), 0);
  EXPECT_EQ(kind, EntryKind::Directory);
  EXPECT_EQ(fs.list(at("plain"), entries), ENOTDIR);
  EXPECT_EQ(fs.list(at("none"), entries), ENOENT);
  EXPECT_EQ(fs.kindOf(at("plain/x"), kind), ENOTDIR);
}

TEST_P(FileSystemTest, CurrentDirectoryIsAbsolute) {
  std::string cwd;
  ASSERT_EQ(fs.currentDirectory(cwd), 0);
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.front(), '/');
}

INSTANTIATE_TEST_SUITE_P(Posix, FileSystemTest, ::testing::Values(SubjectFactory([] {
                           return std::unique_ptr<Subject>(new PosixSubject);
                         })));
INSTANTIATE_TEST_SUITE_P(Memory, FileSystemTest, ::testing::Values(SubjectFactory([] {
                           return std::unique_ptr<Subject>(new MemorySubject);
                         })));

TEST(PosixFileSystemTest, WriteToAFullDeviceReportsNoSpace) {
  PosixFileSystem fs;
  FileHandle handle = -1;
  ASSERT_EQ(fs.open("/dev/full", Access::WriteOnly, handle), 0);
  std::size_t written = 99;
  EXPECT_EQ(fs.writeAt(handle, 0, "abc", 3, written), ENOSPC);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(fs.close(handle), 0);
}

// ---- The double's own means: faults, records, limits.

TEST(MemoryFileSystemTest, NthCallOfAKindFails) {
  MemoryFileSystem fs;
  fs.addFile("/a", "x");
  fs.failCall(FsCall::Open, 2, EIO);
  FileHandle h1 = -1, h2 = -1, h3 = -1;
  EXPECT_EQ(fs.open("/a", Access::ReadOnly, h1), 0);
  EXPECT_EQ(fs.open("/a", Access::ReadOnly, h2), EIO);
  EXPECT_EQ(fs.open("/a", Access::ReadOnly, h3), 0);
  EXPECT_NE(h1, h3);  // handles are never reused
  EXPECT_EQ(fs.openHandles(), 2u);
  EXPECT_EQ(fs.callCount(FsCall::Open), 3);

  fs.failCall(FsCall::Close, 1, EIO);
  EXPECT_EQ(fs.close(h1), EIO);
  EXPECT_EQ(fs.close(h1), EBADF);  // closed all the same
  EXPECT_EQ(fs.openHandles(), 1u);
}

TEST(MemoryFileSystemTest, PathFaultsHitHandleCallsOnThatPath) {
  MemoryFileSystem fs;
  fs.addFile("/a", "abc");
  fs.addFile("/b", "abc");
  fs.failPath(FsCall::Read, "/a", EAGAIN);
  FileHandle a = -1, b = -1;
  ASSERT_EQ(fs.open("/a", Access::ReadOnly, a), 0);
  ASSERT_EQ(fs.open("/b", Access::ReadOnly, b), 0);
  char buffer[3];
  std::size_t got = 0;
  EXPECT_EQ(fs.readAt(a, 0, buffer, 3, got), EAGAIN);
  EXPECT_EQ(fs.readAt(b, 0, buffer, 3, got), 0);
  fs.clearFaults();
  EXPECT_EQ(fs.readAt(a, 0, buffer, 3, got), 0);
}

TEST(MemoryFileSystemTest, ShortWriteTransfersPartOfTheBytes) {
  MemoryFileSystem fs;
  FileHandle h = -1;
  ASSERT_EQ(fs.create("/f", h), 0);
  fs.shortWrite(2, 3);
  fs.shortWrite(3, 1, ENOSPC);
  std::size_t written = 0;
  EXPECT_EQ(fs.writeAt(h, 0, "abcdef", 6, written), 0);
  EXPECT_EQ(fs.writeAt(h, 6, "ghijkl", 6, written), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(fs.writeAt(h, 9, "mnop", 4, written), ENOSPC);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(fs.contents("/f"), "abcdefghim");

  const auto& calls = fs.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].call, FsCall::Create);
  EXPECT_EQ(calls[0].handle, h);
  EXPECT_EQ(calls[3].call, FsCall::Write);
  EXPECT_EQ(calls[3].path, "/f");
  EXPECT_EQ(calls[3].offset, 9u);
  EXPECT_EQ(calls[3].size, 4u);
  EXPECT_EQ(calls[3].transferred, 1u);
  EXPECT_EQ(calls[3].result, ENOSPC);
}

TEST(MemoryFileSystemTest, RefusalsOfReadOnlyEntriesAndWriteProtection) {
  MemoryFileSystem fs;
  fs.addFile("/ro/file", "x");
  fs.setReadOnly("/ro/file");
  FileHandle h = -1;
  EXPECT_EQ(fs.open("/ro/file", Access::ReadWrite, h), EACCES);
  EXPECT_EQ(fs.open("/ro/file", Access::WriteOnly, h), EACCES);
  ASSERT_EQ(fs.open("/ro/file", Access::ReadOnly, h), 0);
  EXPECT_EQ(fs.close(h), 0);

  fs.setReadOnly("/ro");
  EXPECT_EQ(fs.create("/ro/new", h), EACCES);
  EXPECT_EQ(fs.remove("/ro/file"), EACCES);

  fs.setReadOnly("/ro", false);
  fs.setWriteProtected(true);
  EXPECT_EQ(fs.create("/ro/new", h), EROFS);
  EXPECT_EQ(fs.remove("/ro/file"), EROFS);
  fs.setReadOnly("/ro/file", false);
  EXPECT_EQ(fs.open("/ro/file", Access::ReadWrite, h), EROFS);
}

TEST(MemoryFileSystemTest, FilesGrowOnlyToTheLimit) {
  MemoryFileSystem fs;
  fs.setMaxFileSize(10);
  FileHandle h = -1;
  ASSERT_EQ(fs.create("/f", h), 0);
  std::size_t written = 0;
  EXPECT_EQ(fs.writeAt(h, 8, "abcd", 4, written), EFBIG);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(fs.writeAt(h, 4'000'000'000u, "a", 1, written), EFBIG);
  EXPECT_EQ(fs.truncate(h, 11), EFBIG);
  EXPECT_EQ(fs.contents("/f"), std::string("\0\0\0\0\0\0\0\0ab", 10));
}

TEST(MemoryFileSystemTest, RelativePathsStartAtTheCurrentDirectory) {
  MemoryFileSystem fs;
  fs.addFile("/a/b/f", "x");
  fs.setCurrentDirectory("/a/b/../b");
  std::string cwd;
  ASSERT_EQ(fs.currentDirectory(cwd), 0);
  EXPECT_EQ(cwd, "/a/b");
  EntryKind kind;
  EXPECT_EQ(fs.kindOf("f", kind), 0);
  EXPECT_EQ(fs.kindOf("../b/./f", kind), 0);
  EXPECT_EQ(kind, EntryKind::Regular);
}

}  // namespace
}  // namespace zkl::platform
