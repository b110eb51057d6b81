/*
 * Asks one set of behaviours of two file systems, the real one and an in-memory tree, then checks
 * what is peculiar to either. The fixture builds a fresh subject, which owns a file system and a
 * root directory; a test changes the tree through the FileSystem calls or behind their back
 * through the subject, and compares errno-style results (0 is success) and outputs with one table
 * of expectations. An expectation met by one file system and not by the other shows where the
 * double and the kernel differ. The tests of the double alone then cover its scheduled faults, its
 * record of calls, its limits, its clock and the builders that move entries.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
  // The fixture destroys a subject through a pointer to this base, so the destructor has to be
  // virtual for the derived subject's directory or tree to be cleaned up.
  virtual ~Subject() = default;
  // The reference points into the subject: it is good only as long as the subject lives.
  virtual FileSystem& fs() = 0;
  // Absolute and without a slash at its end: callers append "/" and a name, and go on using the
  // result after enter() has changed the current directory.
  virtual std::string root() const = 0;
  // A device entry `name` in the root: listed as Other, opens, size 0.
  virtual void addDevice(const std::string& name) = 0;
  // Entries in the root, made behind the file system's back; `name` may hold a directory.
  virtual void addDirectory(const std::string& name) = 0;
  // The tests here make the parent directory first, with addDirectory.
  virtual void addFile(const std::string& name, const std::string& bytes) = 0;
  // The link's name comes first and its target second, the reverse of symlink(2). The target is
  // stored as given, so a relative one resolves from the directory that holds the link, not from
  // the root.
  virtual void addSymlink(const std::string& name, const std::string& target) = 0;
  // Here the existing entry comes first and the new name second, unlike addSymlink. Both are names
  // in the root.
  virtual void addHardLink(const std::string& existing, const std::string& name) = 0;
  virtual void addFifo(const std::string& name) = 0;
  // A device that reads nothing and takes every byte written, and one that reads zero bytes.
  virtual std::string nullDevice() = 0;
  virtual std::string zeroDevice() = 0;
  // Behind the file system's back: the process's current directory becomes `name` in the root; an
  // entry of the root is renamed; two entries of the root exchange their places (as renameat2(2)
  // with RENAME_EXCHANGE); a regular file gets new bytes in place.
  virtual void enter(const std::string& name) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  virtual void exchange(const std::string& a, const std::string& b) = 0;
  virtual void rewrite(const std::string& name, const std::string& bytes) = 0;
  // Sets the modification time of `name` in the past (nothing where the clock is the tree's own).
  virtual void age(const std::string& name) = 0;
};

// The subject on the real file system. Its tree is built with plain system and library calls
// rather than through the file system under test, so an error there cannot hide itself by also
// shaping the set-up.
struct PosixSubject final : Subject {
  TempDir dir;
  PosixFileSystem posix;
  FileSystem& fs() override { return posix; }
  std::string root() const override { return dir.path().string(); }
  void addDevice(const std::string& name) override {
    // Making a device node takes privileges, a link to one does not. Opening and listing both
    // follow the link, so the entry still opens, has size 0 and is listed as Other.
    std::filesystem::create_symlink("/dev/null", dir / name);
  }
  void addDirectory(const std::string& name) override {
    // Makes the missing parents as well: "dir/deep" alone gives both dir and dir/deep.
    std::filesystem::create_directories(dir / name);
  }
  void addFile(const std::string& name, const std::string& bytes) override {
    dir.write(name, bytes);
  }
  void addSymlink(const std::string& name, const std::string& target) override {
    std::filesystem::create_symlink(target, dir / name);
  }
  void addHardLink(const std::string& existing, const std::string& name) override {
    std::filesystem::create_hard_link(dir / existing, dir / name);
  }
  void addFifo(const std::string& name) override {
    // A failed assertion in a helper leaves the helper only; the test is marked as failed but runs
    // on.
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0666), 0);
  }
  std::string nullDevice() override { return "/dev/null"; }
  std::string zeroDevice() override { return "/dev/zero"; }
  // A second call would end the previous ScopedCurrentDir before it makes the new one.
  void enter(const std::string& name) override { inside.emplace(dir / name); }
  void rename(const std::string& from, const std::string& to) override {
    std::filesystem::rename(dir / from, dir / to);
  }
  void exchange(const std::string& a, const std::string& b) override {
    // The swap is one step, so there is no moment at which either name is missing. Both entries
    // must exist, and the file system under the temporary directory must support the flag, or the
    // call fails.
    ASSERT_EQ(
        ::renameat2(AT_FDCWD, (dir / a).c_str(), AT_FDCWD, (dir / b).c_str(), RENAME_EXCHANGE), 0);
  }
  void rewrite(const std::string& name, const std::string& bytes) override {
    // Without O_CREAT the file must exist already. It is emptied and refilled in place, so its
    // inode and its other names stay; a file written anew and renamed over it would be a different
    // file.
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    // A short write counts as a failure here; it is not continued.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  void age(const std::string& name) override {
    // The first entry is the access time, the second the modification time, both 1000 seconds
    // after the epoch: far enough back that a write made now cannot land on the same time.
    const struct timespec past[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), past, 0), 0);
  }
  // Declared last so that it is destroyed first: the current directory is let go before the file
  // system and before the temporary directory it lies in.
  std::optional<testing::ScopedCurrentDir> inside;
};

// The subject on the in-memory double. Names in the root are turned into absolute paths of the
// tree and handed to its builders, which are not calls of the FileSystem interface.
struct MemorySubject final : Subject {
  MemoryFileSystem memory;
  // The directory has to be the one root() names; the tests list it and build below it without
  // making it themselves.
  MemorySubject() { memory.addDirectory("/work/dir"); }
  FileSystem& fs() override { return memory; }
  std::string root() const override { return "/work/dir"; }
  std::string at(const std::string& name) const { return root() + "/" + name; }
  void addDevice(const std::string& name) override { memory.addDevice(at(name)); }
  void addDirectory(const std::string& name) override { memory.addDirectory(at(name)); }
  void addFile(const std::string& name, const std::string& bytes) override {
    memory.addFile(at(name), bytes);
  }
  void addSymlink(const std::string& name, const std::string& target) override {
    memory.addSymlink(at(name), target);
  }
  void addHardLink(const std::string& existing, const std::string& name) override {
    memory.addHardLink(at(existing), at(name));
  }
  void addFifo(const std::string& name) override { memory.addFifo(at(name)); }
  std::string nullDevice() override {
    // The entry is made when it is asked for, so a test has to take the path from this call
    // instead of writing it out.
    memory.addDevice("/dev/null");
    return "/dev/null";
  }
  std::string zeroDevice() override {
    memory.addZeroDevice("/dev/zero");
    return "/dev/zero";
  }
  void enter(const std::string& name) override { memory.setCurrentDirectory(at(name)); }
  void rename(const std::string& from, const std::string& to) override {
    memory.renameEntry(at(from), at(to));
  }
  void exchange(const std::string& a, const std::string& b) override {
    memory.exchangeEntries(at(a), at(b));
  }
  void rewrite(const std::string& name, const std::string& bytes) override {
    memory.setContents(at(name), bytes);
  }
  // Nothing to do: a change of the bytes moves this tree's modification time without any help from
  // a clock with a coarse grain.
  void age(const std::string&) override {}
};

using SubjectFactory = std::function<std::unique_ptr<Subject>()>;

// The same behaviour is asked of the real file system and of its in-memory double.
class FileSystemTest : public ::testing::TestWithParam<SubjectFactory> {
 protected:
  // The parameter is a factory, and googletest makes a new fixture for each test, so no test sees
  // the tree of another. The members are initialized in this order: the two below read from the
  // subject and must stay after it.
  std::unique_ptr<Subject> subject = GetParam()();
  FileSystem& fs = subject->fs();
  std::string root = subject->root();
  std::string at(const std::string& name) const { return root + "/" + name; }

  // Makes a file that must not exist yet and returns its handle still open; the caller closes it.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  // Without `bytes` it also checks that a write of nothing succeeds and reports 0.
  FileHandle created(const std::string& name, const std::string& bytes = {}) {
    FileHandle handle = -1;
    EXPECT_EQ(fs.createNew(at(name), handle), 0);
    std::size_t written = 0;
    EXPECT_EQ(fs.writeAt(handle, 0, bytes.data(), bytes.size(), written), 0);
    EXPECT_EQ(written, bytes.size());
    return handle;
  }
  // A tree of links and special files:
  //   file "abc", hard (a second name of file), dir/inner "in", dir/deep/, dir/up -> ../file,
  //   toFile -> file, toDir -> ROOT/dir, toDeep -> dir/deep, dangling -> missing,
  //   loop1 -> loop2 -> loop1, fifo (a FIFO).
  void buildLinks() {
    // The order matters for two entries: file must exist before its hard link, and dir before
    // dir/inner. A symbolic link needs no target, so loop1 can point to loop2 before that is made.
    subject->addFile("file", "abc");
    subject->addHardLink("file", "hard");
    subject->addDirectory("dir/deep");
    subject->addFile("dir/inner", "in");
    subject->addSymlink("dir/up", "../file");
    subject->addSymlink("toFile", "file");
    // The one absolute target; the other links are relative, so that both ways of resolving are
    // covered.
    subject->addSymlink("toDir", at("dir"));
    subject->addSymlink("toDeep", "dir/deep");
    subject->addSymlink("dangling", "missing");
    subject->addSymlink("loop1", "loop2");
    subject->addSymlink("loop2", "loop1");
    subject->addFifo("fifo");
  }
  // For paths that must have a status. After a failure the test goes on with a default FileStatus,
  // and the message names the path.
  FileStatus statusAt(const std::string& path, Links links = Links::Follow) {
    FileStatus status;
    EXPECT_EQ(fs.status(path, links, status), 0) << path;
    return status;
  }
  // The run's directory opened, then renamed and a decoy put in its place, or exchanged for a
  // link to a decoy: every relative call still goes to it.
  void followTheRunsDirectory(bool exchanged) {
    const std::string base = exchanged ? "x" : "r";
    for (const char* directory : {"up/run", "decoy/run"})
      subject->addDirectory(base + directory);
    subject->addFile(base + "up/run/FILE", "mine");
    subject->addFile(base + "up/SIBLING", "sibling");
    subject->addFile(base + "decoy/run/FILE", "decoy");
    subject->addFile(base + "decoy/SIBLING", "decoy sibling");
    subject->enter(base + "up/run");
    std::string found;
    // Asked before anything moves, so that the second ask at the end has the old path to be
    // compared with.
    ASSERT_EQ(fs.currentDirectory(found), 0);
    // Has to come before the move: this is the point from which relative paths belong to the
    // opened directory and no longer to its name.
    ASSERT_EQ(fs.openCurrentDirectory(), 0);
    if (exchanged) {
      subject->addSymlink(base + "link", at(base + "decoy"));
      // With the prefix "x": xup was the real directory and xlink a link to xdecoy. After the
      // exchange xlink is the real directory, and xup/run leads through the link to xdecoy/run.
      subject->exchange(base + "up", base + "link");  // "up" leads to the decoy now
    } else {
      // The old directory has to be moved away first: a rename onto a directory that is not empty
      // is refused. With the prefix "r", rup becomes rmoved and then rdecoy becomes rup.
      subject->rename(base + "up", base + "moved");
      subject->rename(base + "decoy", base + "up");
    }
    // The name under which the run's directory can still be reached from outside, used to check by
    // an absolute path what the relative calls did.
    const std::string moved = at(base + (exchanged ? "link" : "moved"));
    FileHandle h = -1;
    ASSERT_EQ(fs.open("./FILE", Access::ReadOnly, Links::Follow, h), 0);
    EXPECT_EQ(readAll(h), "mine");
    EXPECT_EQ(fs.close(h), 0);
    // The parent is the moved directory, whose SIBLING holds "sibling". A path put together from
    // the text found earlier would end in the decoy and read "decoy sibling".
    ASSERT_EQ(fs.open("./../SIBLING", Access::ReadOnly, Links::Follow, h), 0);
    EXPECT_EQ(readAll(h), "sibling");
    EXPECT_EQ(fs.close(h), 0);
    ASSERT_EQ(fs.createNew("./NEW", h), 0);
    EXPECT_EQ(fs.close(h), 0);
    // The new file is looked up by both routes; the same inode number shows that "./NEW" was made
    // in the moved directory and not under the old name.
    EXPECT_EQ(statusAt("./NEW").inode, statusAt(moved + "/run/NEW").inode);
    std::vector<DirEntry> entries;
    ASSERT_EQ(fs.list(".", entries), 0);
    // FILE and NEW. The decoy's run directory holds FILE alone, so listing it by mistake would
    // give 1.
    EXPECT_EQ(entries.size(), 2u);
    ASSERT_EQ(fs.remove("./NEW"), 0);
    FileStatus gone;
    EXPECT_EQ(fs.status(moved + "/run/NEW", Links::NoFollow, gone), ENOENT);
    // The old name leads to the decoy, where NEW must not have been made at any time.
    EXPECT_EQ(fs.status(at(base + "up/run/NEW"), Links::NoFollow, gone), ENOENT);
    std::string again;
    ASSERT_EQ(fs.currentDirectory(again), 0);
    EXPECT_EQ(again, found) << "found once";
    // The decoy: untouched.
    ASSERT_EQ(fs.open(at(base + "up/run/FILE"), Access::ReadOnly, Links::Follow, h), 0);
    EXPECT_EQ(readAll(h), "decoy");
    EXPECT_EQ(fs.close(h), 0);
  }
  // Reads the file from offset 0 in one call of the size reported just before, then cuts the
  // result to what was transferred. The handle must allow reading. The '?' filling shows up in a
  // comparison if a call counts bytes it did not store.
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
    int openReadWrite;
    int openReadOnly;
    int create;
  };
  const std::vector<Case> cases = {
      {at("MISSING"), ENOENT, ENOENT, 0},
      {at("NODIR/X"), ENOENT, ENOENT, ENOENT},
      {at("FILE/X"), ENOTDIR, ENOTDIR, ENOTDIR},
      {at("FILE"), 0, 0, EEXIST},
      {root, EISDIR, 0, EEXIST},  // a directory opens for reading: statusOf tells
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileHandle h = -1;
    EXPECT_EQ(fs.open(c.path, Access::ReadWrite, Links::Follow, h), c.openReadWrite);
    if (c.openReadWrite == 0) {
      EXPECT_EQ(fs.close(h), 0);
    }
    EXPECT_EQ(fs.open(c.path, Access::ReadOnly, Links::Follow, h), c.openReadOnly);
    if (c.openReadOnly == 0) {
      EXPECT_EQ(fs.close(h), 0);
    }
    // The create comes after both opens because it changes the row's own path: for MISSING it
    // makes the very file that the opens must report as absent.
    EXPECT_EQ(fs.createNew(c.path, h), c.create);
    if (c.create == 0) {
      EXPECT_EQ(fs.close(h), 0);
    }
  }
}

TEST_P(FileSystemTest, PositionedTransfersExtendAndReadShortAtTheEnd) {
  const FileHandle handle = created("DATA", "0123456789");
  std::size_t count = 0;
  // Overwrites in the middle: "0123456789" becomes "0123xy6789", still 10 bytes long.
  EXPECT_EQ(fs.writeAt(handle, 4, "xy", 2, count), 0);
  EXPECT_EQ(fs.writeAt(handle, 12, "END", 3, count), 0);  // a gap of 2 bytes
  EXPECT_EQ(count, 3u);
  // Three bytes at offset 12 make the file 15 long, and bytes 10 and 11 read as zero. The explicit
  // length is needed because the expected string has zero bytes inside.
  EXPECT_EQ(readAll(handle), std::string("0123xy6789\0\0END", 15));

  char buffer[8];
  // Eight bytes are asked for at 13 of 15, so two come back and the result is still 0: a short
  // count at the end is no error.
  EXPECT_EQ(fs.readAt(handle, 13, buffer, sizeof buffer, count), 0);
  EXPECT_EQ(std::string(buffer, count), "ND");
  // Wholly past the end is a success with nothing read, which is how a caller recognises the end
  // of the file.
  EXPECT_EQ(fs.readAt(handle, 100, buffer, sizeof buffer, count), 0);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(fs.truncate(handle, 3), 0);
  EXPECT_EQ(readAll(handle), "012");
  EXPECT_EQ(fs.close(handle), 0);
}

TEST_P(FileSystemTest, AccessModesRefuseTheOtherDirection) {
  ASSERT_EQ(fs.close(created("DATA", "abc")), 0);
  FileHandle readOnly = -1, writeOnly = -1;
  ASSERT_EQ(fs.open(at("DATA"), Access::ReadOnly, Links::Follow, readOnly), 0);
  ASSERT_EQ(fs.open(at("DATA"), Access::WriteOnly, Links::Follow, writeOnly), 0);
  char byte = 0;
  std::size_t count = 0;
  EXPECT_EQ(fs.writeAt(readOnly, 0, "z", 1, count), EBADF);
  // ftruncate(2) answers EINVAL for a descriptor not open for writing, where a write answers
  // EBADF; callers cannot test for one code in both cases.
  EXPECT_EQ(fs.truncate(readOnly, 0), EINVAL);
  EXPECT_EQ(fs.readAt(writeOnly, 0, &byte, 1, count), EBADF);
  EXPECT_EQ(fs.writeAt(writeOnly, 0, "z", 1, count), 0);
  // Two handles, one file: "abc" became "zbc" through the writing handle, and the reading handle
  // sees it without being opened again.
  EXPECT_EQ(fs.readAt(readOnly, 0, &byte, 1, count), 0);
  EXPECT_EQ(byte, 'z');
  EXPECT_EQ(fs.close(readOnly), 0);
  EXPECT_EQ(fs.close(writeOnly), 0);
}

TEST_P(FileSystemTest, RemovedFileStaysUsableThroughItsHandle) {
  // Kept open across the removal: the name goes at once, the bytes stay until the last handle is
  // closed.
  const FileHandle handle = created("GONE", "kept");
  EXPECT_EQ(fs.remove(at("GONE")), 0);
  FileStatus entry;
  EXPECT_EQ(fs.status(at("GONE"), Links::Follow, entry), ENOENT);
  EXPECT_EQ(readAll(handle), "kept");
  EXPECT_EQ(fs.close(handle), 0);
  EXPECT_EQ(fs.remove(at("GONE")), ENOENT);
  // EISDIR is Linux's answer when a directory is unlinked, and the double has to give the same.
  // Directories are not removed by this call.
  EXPECT_EQ(fs.remove(root), EISDIR);
}

TEST_P(FileSystemTest, ListingGivesNamesAndKinds) {
  ASSERT_EQ(fs.close(created("plain")), 0);
  ASSERT_EQ(fs.close(created(".hidden")), 0);
  subject->addDevice("dev");
  FileHandle handle = -1;
  ASSERT_EQ(fs.open(at("dev"), Access::ReadWrite, Links::Follow, handle), 0);
  // Starts at 1, so that a call that succeeds without storing a size is not taken for one that
  // reports 0.
  std::uint64_t bytes = 1;
  EXPECT_EQ(fs.size(handle, bytes), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(fs.close(handle), 0);

  std::vector<DirEntry> entries;
  ASSERT_EQ(fs.list(root, entries), 0);
  // The order of a listing is not defined, so it is sorted before it is compared by index; '.'
  // comes before the letters. The count of 3 also shows that "." and ".." are left out.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_EQ(entries[1].name, "dev");
  EXPECT_EQ(entries[1].kind, EntryKind::Other);
  EXPECT_EQ(entries[2].name, "plain");
  EXPECT_EQ(entries[2].kind, EntryKind::Regular);

  FileStatus entry;
  EXPECT_EQ(fs.status(root, Links::Follow, entry), 0);
  EXPECT_EQ(entry.kind, EntryKind::Directory);
  EXPECT_EQ(fs.list(at("plain"), entries), ENOTDIR);
  EXPECT_EQ(fs.list(at("none"), entries), ENOENT);
  EXPECT_EQ(fs.status(at("plain/x"), Links::Follow, entry), ENOTDIR);
}

// Kinds as stat and lstat see them: a link is followed on the way always, and as the last
// component unless NoFollow says otherwise; ".." goes up from where a link led.
TEST_P(FileSystemTest, StatusSeesThroughLinksOrNot) {
  buildLinks();
  const std::string null = subject->nullDevice();
  struct Case {
    std::string path;
    int followError;
    EntryKind follow;  // when followError is 0
    int noFollowError;
    EntryKind noFollow;  // when noFollowError is 0
  };
  // In toDeep/../inner the link leads to dir/deep, ".." from there is dir, and dir/inner exists.
  // Shortening the text first would give ROOT/inner, which does not. For loop1/x and dangling/x,
  // NoFollow makes no difference, because the link is not the last component.
  const Case cases[] = {
      {at("file"), 0, EntryKind::Regular, 0, EntryKind::Regular},
      {at("dir"), 0, EntryKind::Directory, 0, EntryKind::Directory},
      {at("toFile"), 0, EntryKind::Regular, 0, EntryKind::Link},
      {at("toDir"), 0, EntryKind::Directory, 0, EntryKind::Link},
      {at("toDir/inner"), 0, EntryKind::Regular, 0, EntryKind::Regular},
      {at("toDir/up"), 0, EntryKind::Regular, 0, EntryKind::Link},
      {at("toDeep/../inner"), 0, EntryKind::Regular, 0, EntryKind::Regular},
      {at("dangling"), ENOENT, {}, 0, EntryKind::Link},
      {at("dangling/x"), ENOENT, {}, ENOENT, {}},
      {at("loop1"), ELOOP, {}, 0, EntryKind::Link},
      {at("loop1/x"), ELOOP, {}, ELOOP, {}},
      {at("fifo"), 0, EntryKind::Other, 0, EntryKind::Other},
      {null, 0, EntryKind::Other, 0, EntryKind::Other},
      {at("missing"), ENOENT, {}, ENOENT, {}},
      {at("file/x"), ENOTDIR, {}, ENOTDIR, {}},
      {at("toFile/x"), ENOTDIR, {}, ENOTDIR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileStatus status;
    // The results are asserted, not just expected, because the kind compared next has a meaning
    // only after a success.
    ASSERT_EQ(fs.status(c.path, Links::Follow, status), c.followError);
    if (c.followError == 0) {
      EXPECT_EQ(status.kind, c.follow);
    }
    ASSERT_EQ(fs.status(c.path, Links::NoFollow, status), c.noFollowError);
    if (c.noFollowError == 0) {
      EXPECT_EQ(status.kind, c.noFollow);
    }
  }
  EXPECT_EQ(statusAt(at("file")).size, 3u);
  // A link's size is the length of its stored target, so it must not be read as the size of the
  // file behind it.
  EXPECT_EQ(statusAt(at("toFile"), Links::NoFollow).size, 4u);  // the length of "file"
}

// One file under every name that reaches it, and in every handle opened on it.
TEST_P(FileSystemTest, StatusIdentifiesTheFileWhateverTheName) {
  buildLinks();
  subject->addFile("other", "abc");
  const FileStatus file = statusAt(at("file"));
  // The last name climbs from where the link led: dir/deep, then dir, then the root, then file.
  // Taken as text it would leave the root and miss the file.
  for (const std::string name : {"hard", "toFile", "dir/up", "toDir/up", "toDeep/../../file"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(sameFile(statusAt(at(name)), file));
    FileHandle handle = -1;
    ASSERT_EQ(fs.open(at(name), Access::ReadOnly, Links::Follow, handle), 0);
    FileStatus opened;
    EXPECT_EQ(fs.statusOf(handle, opened), 0);
    EXPECT_TRUE(sameFile(opened, file));
    EXPECT_EQ(opened.kind, EntryKind::Regular);
    EXPECT_EQ(opened.size, 3u);
    EXPECT_EQ(fs.close(handle), 0);
  }
  EXPECT_FALSE(sameFile(statusAt(at("other")), file));
  // Seen without following, a link is an entry with an identity of its own, different from that of
  // its target.
  EXPECT_FALSE(sameFile(statusAt(at("toFile"), Links::NoFollow), file));

  FileHandle hard = -1;
  // NoFollow refuses symbolic links only. A hard link is a name like any other, so this opens, and
  // bytes written through it are read below through the first name: "abc" with "de" at offset 3 is
  // "abcde".
  ASSERT_EQ(fs.open(at("hard"), Access::ReadWrite, Links::NoFollow, hard), 0);
  std::size_t written = 0;
  EXPECT_EQ(fs.writeAt(hard, 3, "de", 2, written), 0);
  EXPECT_EQ(fs.close(hard), 0);
  FileHandle handle = -1;
  ASSERT_EQ(fs.open(at("file"), Access::ReadOnly, Links::Follow, handle), 0);
  EXPECT_EQ(readAll(handle), "abcde");
  EXPECT_EQ(fs.close(handle), 0);
}

// The checking open: never waits, never creates, refuses a link only when told to, and leaves the
// kind of what it opened to statusOf.
TEST_P(FileSystemTest, CheckingOpenNeverWaitsAndRefusesALinkWhenAsked) {
  buildLinks();
  const std::string null = subject->nullDevice();
  struct Case {
    std::string path;
    Access access;
    int follow;    // the result with Links::Follow
    int noFollow;  // with Links::NoFollow
    EntryKind opened;
  };
  // An ordinary open of a FIFO for reading would wait for a writer, and one for writing would wait
  // for a reader. Without waiting, the first succeeds at once and the second answers ENXIO.
  // ReadWrite succeeds on Linux, since the opener is its own other end.
  const Case cases[] = {
      {at("file"), Access::ReadWrite, 0, 0, EntryKind::Regular},
      {at("toFile"), Access::ReadOnly, 0, ELOOP, EntryKind::Regular},
      {at("toDir/inner"), Access::ReadWrite, 0, 0, EntryKind::Regular},
      {at("toDir"), Access::ReadOnly, 0, ELOOP, EntryKind::Directory},
      {at("dangling"), Access::ReadWrite, ENOENT, ELOOP, {}},
      {at("loop1"), Access::ReadOnly, ELOOP, ELOOP, {}},
      {at("missing"), Access::ReadWrite, ENOENT, ENOENT, {}},
      {at("dir"), Access::ReadOnly, 0, 0, EntryKind::Directory},
      {at("dir"), Access::WriteOnly, EISDIR, EISDIR, {}},
      {at("fifo"), Access::ReadOnly, 0, 0, EntryKind::Other},
      {at("fifo"), Access::ReadWrite, 0, 0, EntryKind::Other},
      {at("fifo"), Access::WriteOnly, ENXIO, ENXIO, {}},  // no reader
      {null, Access::ReadWrite, 0, 0, EntryKind::Other},
  };
  for (const Case& c : cases) {
    for (const Links links : {Links::Follow, Links::NoFollow}) {
      SCOPED_TRACE(c.path + (links == Links::Follow ? " following" : " not following"));
      FileHandle handle = -1;
      const int expected = links == Links::Follow ? c.follow : c.noFollow;
      ASSERT_EQ(fs.open(c.path, c.access, links, handle), expected);
      // A refused open gave no handle, so there is nothing to look at or close.
      if (expected != 0) continue;
      FileStatus status;
      EXPECT_EQ(fs.statusOf(handle, status), 0);
      EXPECT_EQ(status.kind, c.opened);
      // Closing within the row matters for the FIFO: a handle left from the reading rows would
      // count as a reader and turn the ENXIO expected of WriteOnly into a success.
      EXPECT_EQ(fs.close(handle), 0);
    }
  }
  FileStatus entry;
  EXPECT_EQ(fs.status(at("missing"), Links::Follow, entry), ENOENT);  // nothing created
  FileHandle handle = -1;
  ASSERT_EQ(fs.open(at("file"), Access::ReadWrite, Links::NoFollow, handle), 0);
  EXPECT_EQ(readAll(handle), "abc");  // nothing truncated
  EXPECT_EQ(fs.close(handle), 0);
}

// What a FIFO and devices give when they are read or written: at once, never waiting.
TEST_P(FileSystemTest, SpecialFilesAnswerAtOnce) {
  buildLinks();
  // Filled with '?' so that the zeros read from the zero device further down cannot be bytes that
  // were there before.
  char buffer[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
  // A value no call here returns: a failed read has to set the count to 0 itself.
  std::size_t count = 99;

  FileHandle reader = -1, writer = -1;
  ASSERT_EQ(fs.open(at("fifo"), Access::ReadOnly, Links::NoFollow, reader), 0);
  // Transfers name an offset, as pread(2) does, and a FIFO has none. The handle opens and has a
  // size, so the refusal shows up at the first read and not earlier.
  EXPECT_EQ(fs.readAt(reader, 0, buffer, sizeof buffer, count), ESPIPE);  // FIFOs have no offsets
  EXPECT_EQ(count, 0u);
  std::uint64_t bytes = 99;
  EXPECT_EQ(fs.size(reader, bytes), 0);
  EXPECT_EQ(bytes, 0u);
  // Succeeds because `reader` is still open; the same open is ENXIO when nobody reads the FIFO.
  ASSERT_EQ(fs.open(at("fifo"), Access::WriteOnly, Links::NoFollow, writer), 0);  // a reader now
  EXPECT_EQ(fs.writeAt(writer, 0, "x", 1, count), ESPIPE);
  EXPECT_EQ(fs.close(writer), 0);
  EXPECT_EQ(fs.close(reader), 0);

  FileHandle null = -1;
  ASSERT_EQ(fs.open(subject->nullDevice(), Access::ReadWrite, Links::Follow, null), 0);
  EXPECT_EQ(fs.readAt(null, 0, buffer, sizeof buffer, count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fs.writeAt(null, 0, "abc", 3, count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(fs.close(null), 0);

  FileHandle zero = -1;
  ASSERT_EQ(fs.open(subject->zeroDevice(), Access::ReadOnly, Links::Follow, zero), 0);
  EXPECT_EQ(fs.readAt(zero, 0, buffer, sizeof buffer, count), 0);
  EXPECT_EQ(std::string(buffer, count), std::string(8, '\0'));
  // The size is 0 although 8 bytes were just read: a size of 0 does not mean that a device has
  // nothing to give.
  EXPECT_EQ(fs.size(zero, bytes), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(fs.close(zero), 0);

  FileHandle dir = -1;
  ASSERT_EQ(fs.open(at("dir"), Access::ReadOnly, Links::NoFollow, dir), 0);
  // A directory can be opened for reading, so it is the read that reports it. A caller that wants
  // to know sooner asks statusOf.
  EXPECT_EQ(fs.readAt(dir, 0, buffer, sizeof buffer, count), EISDIR);
  EXPECT_EQ(fs.close(dir), 0);
}

// An exclusive create finds every entry in the way, a link that leads nowhere too, and changes
// nothing it finds.
TEST_P(FileSystemTest, CreateNewMakesOnlyANewFile) {
  buildLinks();
  struct Case {
    std::string path;
    int result;
  };
  // An exclusive create does not follow a link in the last place, so dangling is in the way
  // although it leads nowhere. A link on the way is followed: toDir/new makes dir/new, which is
  // looked up under that name at the end.
  const Case cases[] = {
      {at("file"), EEXIST},    {at("toFile"), EEXIST},  {at("dangling"), EEXIST},
      {at("loop1"), EEXIST},   {at("dir"), EEXIST},     {at("fifo"), EEXIST},
      {at("nodir/x"), ENOENT}, {at("file/x"), ENOTDIR}, {at("toDir/new"), 0},
      {at("NEW"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileHandle handle = -1;
    ASSERT_EQ(fs.createNew(c.path, handle), c.result);
    if (c.result != 0) continue;
    FileStatus status;
    EXPECT_EQ(fs.statusOf(handle, status), 0);
    EXPECT_EQ(status.kind, EntryKind::Regular);
    EXPECT_EQ(status.size, 0u);
    std::size_t written = 0;
    EXPECT_EQ(fs.writeAt(handle, 0, "new", 3, written), 0);
    // The handle of a new file reads as well as writes.
    EXPECT_EQ(readAll(handle), "new");
    EXPECT_EQ(fs.close(handle), 0);
  }
  FileStatus status;
  // Had the create followed dangling, its target "missing" would exist now.
  EXPECT_EQ(fs.status(at("missing"), Links::NoFollow, status), ENOENT);  // the link led nowhere
  EXPECT_EQ(statusAt(at("file")).size, 3u);
  EXPECT_EQ(statusAt(at("dir/new")).kind, EntryKind::Regular);
}

// Removing a link removes the link; removing one name of a file leaves the others.
TEST_P(FileSystemTest, RemoveTakesTheNameNotWhatItLeadsTo) {
  buildLinks();
  const FileStatus file = statusAt(at("file"));
  // The links go before "file", so that the removal of toFile is seen to leave its target in place
  // while it still has that name.
  for (const std::string name : {"toFile", "toDir", "dangling", "loop1", "fifo", "file"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs.remove(at(name)), 0);
    FileStatus status;
    EXPECT_EQ(fs.status(at(name), Links::NoFollow, status), ENOENT);
  }
  EXPECT_EQ(statusAt(at("dir")).kind, EntryKind::Directory);
  // The first name is gone, yet the inode and its 3 bytes live on under the second.
  EXPECT_TRUE(sameFile(statusAt(at("hard")), file));
  EXPECT_EQ(statusAt(at("hard")).size, 3u);
  FileStatus status;
  // A symbolic link holds a name, not a file: "../file" leads nowhere now, even though the same
  // file is still there as hard.
  EXPECT_EQ(fs.status(at("dir/up"), Links::Follow, status), ENOENT);
}

// A listing names each link with the kind of what it leads to, Other when it leads nowhere.
TEST_P(FileSystemTest, ListingFollowsEachLink) {
  buildLinks();
  std::vector<DirEntry> entries;
  ASSERT_EQ(fs.list(root, entries), 0);
  // Keyed by name, so the comparison does not depend on the order of the listing, and a missing or
  // an extra entry shows as well as a wrong kind.
  std::map<std::string, EntryKind> kinds;
  for (const DirEntry& entry : entries)
    kinds[entry.name] = entry.kind;
  const std::map<std::string, EntryKind> expected = {
      {"file", EntryKind::Regular},    {"hard", EntryKind::Regular},
      {"dir", EntryKind::Directory},   {"toFile", EntryKind::Regular},
      {"toDir", EntryKind::Directory}, {"toDeep", EntryKind::Directory},
      {"dangling", EntryKind::Other},  {"loop1", EntryKind::Other},
      {"loop2", EntryKind::Other},     {"fifo", EntryKind::Other},
  };
  EXPECT_EQ(kinds, expected);
  ASSERT_EQ(fs.list(at("toDir"), entries), 0);
  // Listed through the link, dir has deep, inner and up.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(fs.list(at("dangling"), entries), ENOENT);
  EXPECT_EQ(fs.list(at("toFile"), entries), ENOTDIR);
}

TEST_P(FileSystemTest, CurrentDirectoryIsAbsolute) {
  std::string cwd;
  ASSERT_EQ(fs.currentDirectory(cwd), 0);
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.front(), '/');
}

// Once the run's directory is open, a relative path resolves from it, wherever it goes: renamed,
// its old name given to a decoy or exchanged for a link to one, it keeps every relative call, and
// ".." goes to its parent as it is then. The path found at the first ask stays as it was found.
TEST_P(FileSystemTest, RelativePathsResolveFromTheRunsDirectoryWhenItIsRenamed) {
  followTheRunsDirectory(false);
}
TEST_P(FileSystemTest, RelativePathsResolveFromTheRunsDirectoryWhenItIsExchanged) {
  followTheRunsDirectory(true);
}

// A file's status counts its names and tells a change of its bytes by its modification time (its
// old one set in the past, so that the clock's grain cannot hide the change).
TEST_P(FileSystemTest, StatusCountsNamesAndTellsAWriteByItsTime) {
  subject->addFile("file", "abc");
  // Must come before the first status is taken; otherwise the aging itself would be the change
  // that the last check finds.
  subject->age("file");
  const FileStatus first = statusAt(at("file"));
  EXPECT_EQ(first.links, 1u);
  EXPECT_EQ(statusAt(at("file")).modified, first.modified);
  subject->addHardLink("file", "second");
  const FileStatus linked = statusAt(at("file"));
  EXPECT_EQ(linked.links, 2u);
  EXPECT_EQ(linked.modified, first.modified) << "a name given changes no byte";
  // "abd" is as long as "abc", so the size cannot give the change away and only the modification
  // time can.
  subject->rewrite("file", "abd");
  const FileStatus written = statusAt(at("file"));
  EXPECT_EQ(written.size, first.size);
  EXPECT_NE(written.modified, first.modified);
}

// Each suite passes one factory, not a subject, so the subject is built anew for every test. The
// lambda returns a pointer to the base because that is the return type the factory's signature
// asks for.
INSTANTIATE_TEST_SUITE_P(Posix, FileSystemTest, ::testing::Values(SubjectFactory([] {
                           return std::unique_ptr<Subject>(new PosixSubject);
                         })));
INSTANTIATE_TEST_SUITE_P(Memory, FileSystemTest, ::testing::Values(SubjectFactory([] {
                           return std::unique_ptr<Subject>(new MemorySubject);
                         })));

TEST(PosixFileSystemTest, WriteToAFullDeviceReportsNoSpace) {
  PosixFileSystem fs;
  FileHandle handle = -1;
  // Linux's /dev/full opens normally and refuses each write with ENOSPC, which gives a real
  // failure of a write without filling a disk. `written` starts at 99 to show that the call sets
  // it to 0.
  ASSERT_EQ(fs.open("/dev/full", Access::WriteOnly, Links::Follow, handle), 0);
  std::size_t written = 99;
  EXPECT_EQ(fs.writeAt(handle, 0, "abc", 3, written), ENOSPC);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(fs.close(handle), 0);
}

TEST(PosixFileSystemTest, ASocketIsOther) {
  TempDir dir;
  const std::string path = (dir / "sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly shorter, because the copy below adds no terminator: the zero after the path comes
  // from the zeroed structure and needs a byte of its own.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Binding is what makes the entry in the directory. The test asks for its status and does not
  // open it, since open(2) refuses a socket.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  PosixFileSystem fs;
  for (const Links links : {Links::Follow, Links::NoFollow}) {
    FileStatus status;
    EXPECT_EQ(fs.status(path, links, status), 0);
    EXPECT_EQ(status.kind, EntryKind::Other);
  }
  ::close(fd);
}

// ---- The double's own means: faults, records, limits.

TEST(MemoryFileSystemTest, NthCallOfAKindFails) {
  MemoryFileSystem fs;
  fs.addFile("/a", "x");
  // Calls are counted from 1 for each kind, and the fault hits that one call: the opens before and
  // after it succeed.
  fs.failCall(FsCall::Open, 2, EIO);
  FileHandle h1 = -1, h2 = -1, h3 = -1;
  EXPECT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, h1), 0);
  EXPECT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, h2), EIO);
  EXPECT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, h3), 0);
  EXPECT_NE(h1, h3);  // handles are never reused
  EXPECT_EQ(fs.openHandles(), 2u);
  // The failed open counts as a call too, so a later fault's number has to include it.
  EXPECT_EQ(fs.callCount(FsCall::Open), 3);

  fs.failCall(FsCall::Close, 1, EIO);
  // The error is reported, but the handle is gone, as after a failed close(2) on Linux. Closing it
  // again is EBADF, so a caller must not retry.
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
  ASSERT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, a), 0);
  ASSERT_EQ(fs.open("/b", Access::ReadOnly, Links::Follow, b), 0);
  char buffer[3];
  std::size_t got = 0;
  // The read names no path; the fault finds it by the path the handle was opened with. The handle
  // on /b, with the same bytes, is not affected.
  EXPECT_EQ(fs.readAt(a, 0, buffer, 3, got), EAGAIN);
  EXPECT_EQ(fs.readAt(b, 0, buffer, 3, got), 0);
  fs.clearFaults();
  EXPECT_EQ(fs.readAt(a, 0, buffer, 3, got), 0);
}

TEST(MemoryFileSystemTest, ShortWriteTransfersPartOfTheBytes) {
  MemoryFileSystem fs;
  FileHandle h = -1;
  ASSERT_EQ(fs.createNew("/f", h), 0);
  // The second write is to transfer 3 bytes and still return 0, the third 1 byte and return
  // ENOSPC.
  fs.shortWrite(2, 3);
  fs.shortWrite(3, 1, ENOSPC);
  std::size_t written = 0;
  EXPECT_EQ(fs.writeAt(h, 0, "abcdef", 6, written), 0);
  // Success with fewer bytes than asked: the result alone does not tell, so a caller has to
  // compare the count and write the rest.
  EXPECT_EQ(fs.writeAt(h, 6, "ghijkl", 6, written), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(fs.writeAt(h, 9, "mnop", 4, written), ENOSPC);
  EXPECT_EQ(written, 1u);
  // Six bytes from the first write, "ghi" from the second at offset 6, and "m" from the third at
  // offset 9: ten in all. The byte that went in before the error stays.
  EXPECT_EQ(fs.contents("/f"), "abcdefghim");

  const auto& calls = fs.calls();
  // One create and three writes. Reading the contents and setting the faults leave no record.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].call, FsCall::Create);
  EXPECT_EQ(calls[0].handle, h);
  EXPECT_EQ(calls[3].call, FsCall::Write);
  EXPECT_EQ(calls[3].path, "/f");
  EXPECT_EQ(calls[3].offset, 9u);
  EXPECT_EQ(calls[3].size, 4u);
  // The record keeps the 4 bytes asked for apart from the 1 transferred, and the error beside
  // them.
  EXPECT_EQ(calls[3].transferred, 1u);
  EXPECT_EQ(calls[3].result, ENOSPC);
}

TEST(MemoryFileSystemTest, RefusalsOfReadOnlyEntriesAndWriteProtection) {
  MemoryFileSystem fs;
  fs.addFile("/ro/file", "x");
  fs.setReadOnly("/ro/file");
  FileHandle h = -1;
  EXPECT_EQ(fs.open("/ro/file", Access::ReadWrite, Links::Follow, h), EACCES);
  EXPECT_EQ(fs.open("/ro/file", Access::WriteOnly, Links::Follow, h), EACCES);
  ASSERT_EQ(fs.open("/ro/file", Access::ReadOnly, Links::Follow, h), 0);
  EXPECT_EQ(fs.close(h), 0);

  fs.setReadOnly("/ro");
  // Making and removing an entry changes the directory, so it is the directory's mark that refuses
  // both.
  EXPECT_EQ(fs.createNew("/ro/new", h), EACCES);
  EXPECT_EQ(fs.remove("/ro/file"), EACCES);

  // Lifted first, so that the two refusals below come from the write protection and not from the
  // directory.
  fs.setReadOnly("/ro", false);
  fs.setWriteProtected(true);
  EXPECT_EQ(fs.createNew("/ro/new", h), EROFS);
  EXPECT_EQ(fs.remove("/ro/file"), EROFS);
  // The file's own mark is lifted too, since it would be a second reason to refuse this open, with
  // EACCES.
  fs.setReadOnly("/ro/file", false);
  EXPECT_EQ(fs.open("/ro/file", Access::ReadWrite, Links::Follow, h), EROFS);
}

TEST(MemoryFileSystemTest, FilesGrowOnlyToTheLimit) {
  MemoryFileSystem fs;
  fs.setMaxFileSize(10);
  FileHandle h = -1;
  ASSERT_EQ(fs.createNew("/f", h), 0);
  std::size_t written = 0;
  // There is room for 10 - 8 = 2 of the 4 bytes: "ab" is written and the error is returned along
  // with the count of 2.
  EXPECT_EQ(fs.writeAt(h, 8, "abcd", 4, written), EFBIG);
  EXPECT_EQ(written, 2u);
  // An offset beyond the limit writes nothing and must not stretch the file either, as the
  // contents below show: 8 zero bytes of gap and "ab".
  EXPECT_EQ(fs.writeAt(h, 4'000'000'000u, "a", 1, written), EFBIG);
  EXPECT_EQ(fs.truncate(h, 11), EFBIG);
  EXPECT_EQ(fs.contents("/f"), std::string("\0\0\0\0\0\0\0\0ab", 10));
}

TEST(MemoryFileSystemTest, NewCallsTakeFaultsAndAreRecorded) {
  MemoryFileSystem fs;
  fs.addFile("/a", "x");
  fs.addSymlink("/l", "a");
  fs.failCall(FsCall::Status, 2, EIO);
  // Both handles below are open on the same file, but one was opened as /a and the other as /l.
  // The fault follows the name used, so only the second is hit.
  fs.failPath(FsCall::StatusOf, "/l", EACCES);
  FileStatus status;
  EXPECT_EQ(fs.status("/a", Links::NoFollow, status), 0);
  EXPECT_EQ(fs.status("/a", Links::NoFollow, status), EIO);
  FileHandle viaName = -1, viaLink = -1, created = -1;
  ASSERT_EQ(fs.open("/a", Access::ReadOnly, Links::NoFollow, viaName), 0);
  ASSERT_EQ(fs.open("/l", Access::ReadOnly, Links::Follow, viaLink), 0);
  EXPECT_EQ(fs.statusOf(viaName, status), 0);
  EXPECT_EQ(fs.statusOf(viaLink, status), EACCES);
  // The number counts from the start of the file system, not from this line: two opens have been
  // made, so 3 means the next one.
  fs.failCall(FsCall::Open, 3, ENFILE);
  FileHandle unused = -1;
  EXPECT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, unused), ENFILE);
  fs.failCall(FsCall::Create, 1, ENOSPC);
  EXPECT_EQ(fs.createNew("/b", created), ENOSPC);
  EXPECT_EQ(fs.callCount(FsCall::Status), 2);
  EXPECT_EQ(fs.callCount(FsCall::StatusOf), 2);
  EXPECT_EQ(fs.callCount(FsCall::Open), 3);
  EXPECT_EQ(fs.callCount(FsCall::Create), 1);

  const auto& calls = fs.calls();
  // Two of Status, two opens, two of StatusOf, then the open and the create that failed: 8, so a
  // refused call takes a place in the record.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].call, FsCall::Status);
  EXPECT_EQ(calls[0].links, Links::NoFollow);
  EXPECT_EQ(calls[3].call, FsCall::Open);
  EXPECT_EQ(calls[3].path, "/l");
  EXPECT_EQ(calls[3].links, Links::Follow);
  EXPECT_EQ(calls[3].handle, viaLink);
  EXPECT_EQ(calls[5].call, FsCall::StatusOf);
  EXPECT_EQ(calls[5].path, "/l");
  EXPECT_EQ(calls[5].result, EACCES);
  EXPECT_EQ(fs.statusOf(12345, status), EBADF);
  // A closed handle answers just as a number that was never given out does.
  EXPECT_EQ(fs.close(viaName), 0);
  EXPECT_EQ(fs.statusOf(viaName, status), EBADF);
  EXPECT_EQ(fs.close(viaLink), 0);
}

TEST(MemoryFileSystemTest, NodesHaveTheirOwnInodesOnOneDevice) {
  MemoryFileSystem fs;
  fs.addFile("/a", "x");
  fs.addFile("/b", "x");
  // /c is a second name for the node of /a, so it has the same inode number, while /b has its own
  // although its bytes are equal.
  fs.addHardLink("/a", "/c");
  fs.addSymlink("/l", "/a");
  FileStatus a, b, c, l;
  ASSERT_EQ(fs.status("/a", Links::Follow, a), 0);
  ASSERT_EQ(fs.status("/b", Links::Follow, b), 0);
  ASSERT_EQ(fs.status("/c", Links::Follow, c), 0);
  ASSERT_EQ(fs.status("/l", Links::NoFollow, l), 0);
  EXPECT_EQ(a.device, MemoryFileSystem::kDevice);
  EXPECT_EQ(l.device, MemoryFileSystem::kDevice);
  EXPECT_NE(a.inode, b.inode);
  EXPECT_NE(a.inode, l.inode);
  EXPECT_EQ(a.inode, c.inode);
  // A file made after one is removed gets a number of its own.
  ASSERT_EQ(fs.remove("/b"), 0);
  FileHandle h = -1;
  ASSERT_EQ(fs.createNew("/b", h), 0);
  FileStatus again;
  ASSERT_EQ(fs.statusOf(h, again), 0);
  // A real file system may give a removed file's number to a new file. This one does not, so equal
  // numbers here do mean the same node.
  EXPECT_NE(again.inode, b.inode);
  EXPECT_EQ(fs.close(h), 0);
  // A directory cannot have a second name, and a missing entry cannot have one at all. The
  // builders report misuse by throwing, not by an errno value.
  EXPECT_THROW(fs.addHardLink("/", "/d"), std::invalid_argument);
  EXPECT_THROW(fs.addHardLink("/none", "/d"), std::invalid_argument);
  EXPECT_THROW(fs.addFile("/l/x", ""), std::invalid_argument);  // the builders follow no link
}

// The current directory's path is found at the first ask that succeeds; later asks are answered
// from memory and are no calls, until the current directory is set anew.
TEST(MemoryFileSystemTest, TheCurrentDirectorysPathIsFoundOnce) {
  MemoryFileSystem fs;
  fs.addDirectory("/a/b");
  fs.setCurrentDirectory("/a/b");
  fs.failCall(FsCall::CurrentDirectory, 1, EACCES);
  std::string cwd;
  EXPECT_EQ(fs.currentDirectory(cwd), EACCES);
  // A failure is not remembered: this ask goes to the tree again, and its answer is the one kept.
  ASSERT_EQ(fs.currentDirectory(cwd), 0);
  fs.renameEntry("/a", "/z");
  EXPECT_EQ(fs.currentDirectory(cwd), 0);
  // The directory is /z/b by now; the answer is the old path, because it comes from memory.
  EXPECT_EQ(cwd, "/a/b");
  // The failed ask and the first good one. The third was answered from memory and is not counted.
  EXPECT_EQ(fs.callCount(FsCall::CurrentDirectory), 2);
  fs.setCurrentDirectory("/z/b");
  ASSERT_EQ(fs.currentDirectory(cwd), 0);
  EXPECT_EQ(cwd, "/z/b");
  // A current directory no longer in the tree has no path.
  fs.addDirectory("/gone");
  fs.setCurrentDirectory("/gone");
  // A file takes the directory's place in the tree. The current directory is then the old,
  // detached one, which has no path and in which nothing can be found.
  fs.addFile("/gone", "in its place");
  EXPECT_EQ(fs.currentDirectory(cwd), ENOENT);
  FileStatus status;
  EXPECT_EQ(fs.status("x", Links::NoFollow, status), ENOENT);
}

// The tree's clock: a name given or taken changes a file's change time, not its modification time.
TEST(MemoryFileSystemTest, NamesGivenOrTakenChangeTheChangeTime) {
  MemoryFileSystem fs;
  fs.addFile("/f", "x");
  FileHandle f = -1;
  ASSERT_EQ(fs.open("/f", Access::ReadOnly, Links::Follow, f), 0);
  FileStatus before;
  ASSERT_EQ(fs.statusOf(f, before), 0);
  // The four steps build on one another: /g is made, then removed; /f becomes /h, then /f again.
  // Changing their order would break the later ones.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { fs.addHardLink("/f", "/g"); }, [&] { fs.remove("/g"); },
           [&] { fs.renameEntry("/f", "/h"); }, [&] { fs.renameEntry("/h", "/f"); }}) {
    change();
    FileStatus after;
    // Asked through the handle, since the file's name differs from step to step.
    ASSERT_EQ(fs.statusOf(f, after), 0);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_NE(after.changed, before.changed);
    // The next step is compared with this one, so each has to move the change time by itself.
    before = after;
  }
}

// The builders that move entries: a rename moves the entry itself (a link stays a link), replacing
// what was there; an exchange swaps two entries; both follow no link on the way.
TEST(MemoryFileSystemTest, EntriesAreRenamedAndExchangedAsTheyAre) {
  MemoryFileSystem fs;
  fs.addFile("/d/f", "f");
  fs.addFile("/e/g", "g");
  fs.addSymlink("/l", "/e");
  const std::uint64_t d = fs.names("/").size();
  fs.exchangeEntries("/d", "/l");
  // The names have changed places, not their contents: /d is now the link to /e, where g is, and
  // /l is the directory with f.
  EXPECT_EQ(fs.contents("/d/g"), "g") << "/d is the link to /e now";
  EXPECT_EQ(fs.contents("/l/f"), "f");
  // The /e that held g is replaced although it is not empty, which rename(2) would refuse.
  fs.renameEntry("/l", "/e");  // the directory that held f in place of /e
  EXPECT_EQ(fs.contents("/e/f"), "f");
  EXPECT_FALSE(fs.exists("/l"));
  EXPECT_FALSE(fs.exists("/d/g")) << "the link leads to the new /e";
  // Three names at first, d, e and l; the rename used up l.
  EXPECT_EQ(fs.names("/").size(), d - 1);
  EXPECT_THROW(fs.renameEntry("/none", "/x"), std::invalid_argument);
  EXPECT_THROW(fs.exchangeEntries("/e", "/none"), std::invalid_argument);
  // The file can be reached through /d, but a path that passes through a link is refused.
  EXPECT_THROW(fs.renameEntry("/d/f", "/x"), std::invalid_argument);  // /d is a link
}

// A change before the n-th call on one path, named so or meaning it.
TEST(MemoryFileSystemTest, AChangeBeforeTheNthCallOnAPath) {
  MemoryFileSystem fs;
  fs.addFile("/w/a", "first");
  fs.addFile("/w/b", "other");
  fs.setCurrentDirectory("/w");
  // Counts the opens of that one file, however it is spelled. Of the four below, "./a" comes
  // second and fourth, so the change runs just before the last; the opens of b are not counted.
  fs.beforeCallOn(FsCall::Open, "/w/a", 2,
                  [](MemoryFileSystem& tree) { tree.setContents("/w/a", "second"); });
  FileHandle h = -1;
  for (const char* path : {"./b", "./a", "/w/b", "./a"}) {
    ASSERT_EQ(fs.open(path, Access::ReadOnly, Links::Follow, h), 0);
    EXPECT_EQ(fs.close(h), 0);
  }
  EXPECT_EQ(fs.contents("/w/a"), "second");
  // Index 2 is the second open, since each open is followed by a close. The record keeps the path
  // as it was given and, beside it, the absolute one it means.
  EXPECT_EQ(fs.calls()[2].path, "./a");
  EXPECT_EQ(fs.calls()[2].absolute, "/w/a");
}

TEST(MemoryFileSystemTest, TheCurrentDirectoryReachedThroughALinkIsWhereItLed) {
  MemoryFileSystem fs;
  fs.addFile("/real/sub/f", "x");
  fs.addDirectory("/elsewhere");
  // Relative to /elsewhere, which holds the link: up to the top, then down to /real/sub.
  fs.addSymlink("/elsewhere/in", "../real/sub");
  fs.setCurrentDirectory("/elsewhere/in");
  std::string cwd;
  ASSERT_EQ(fs.currentDirectory(cwd), 0);
  EXPECT_EQ(cwd, "/real/sub");
  FileStatus entry;
  EXPECT_EQ(fs.status("f", Links::Follow, entry), 0);
  EXPECT_EQ(fs.status("../sub/f", Links::Follow, entry), 0);
  // ".." is taken from where the link led, which gives /real; as text it would be /elsewhere.
  fs.setCurrentDirectory("/elsewhere/in/..");
  ASSERT_EQ(fs.currentDirectory(cwd), 0);
  EXPECT_EQ(cwd, "/real");
  EXPECT_EQ(fs.contents("/elsewhere/in/f"), "x");
  EXPECT_EQ(fs.names("/elsewhere/in"), std::vector<std::string>{"f"});
  EXPECT_TRUE(fs.exists("/elsewhere/in"));
  fs.addSymlink("/dangling", "/none");
  // Looks at the entry itself: a link that leads nowhere is there all the same, while contents()
  // and names() above went through the link.
  EXPECT_TRUE(fs.exists("/dangling"));
}

TEST(MemoryFileSystemTest, RelativePathsStartAtTheCurrentDirectory) {
  MemoryFileSystem fs;
  fs.addFile("/a/b/f", "x");
  // The path is resolved when it is set, so the answer is /a/b without the detour.
  fs.setCurrentDirectory("/a/b/../b");
  std::string cwd;
  ASSERT_EQ(fs.currentDirectory(cwd), 0);
  EXPECT_EQ(cwd, "/a/b");
  FileStatus entry;
  EXPECT_EQ(fs.status("f", Links::Follow, entry), 0);
  EXPECT_EQ(fs.status("../b/./f", Links::Follow, entry), 0);
  EXPECT_EQ(entry.kind, EntryKind::Regular);
}

// A change made just before a call: what a file swapped in between a look and an open looks like.
TEST(MemoryFileSystemTest, AChangeBeforeACallIsSeenByThatCall) {
  MemoryFileSystem fs;
  fs.addFile("/a", "first");
  // Runs once, just before the second open, and puts a FIFO where the file was. The first handle
  // was opened and checked before that, so it is Regular.
  fs.beforeCall(FsCall::Open, 2, [](MemoryFileSystem& tree) { tree.addFifo("/a"); });
  FileHandle h = -1;
  ASSERT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, h), 0);
  FileStatus status;
  ASSERT_EQ(fs.statusOf(h, status), 0);
  EXPECT_EQ(status.kind, EntryKind::Regular);
  ASSERT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, h), 0);
  ASSERT_EQ(fs.statusOf(h, status), 0);
  EXPECT_EQ(status.kind, EntryKind::Other);
  EXPECT_EQ(fs.callCount(FsCall::Open), 2);
  // Two opens and two of StatusOf.
  EXPECT_EQ(fs.calls().size(), 4u);  // the change itself is not recorded
}

// Out of handles: every call that needs one fails with EMFILE until one is closed.
TEST(MemoryFileSystemTest, TheLimitOnHandlesStopsOpensCreatesAndListings) {
  MemoryFileSystem fs;
  fs.addFile("/a", "x");
  fs.setHandleLimit(1);
  FileHandle first = -1, h = -1;
  ASSERT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, first), 0);
  std::vector<DirEntry> entries;
  EXPECT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, h), EMFILE);
  // The path does not exist, yet the answer is EMFILE: the limit is checked before the path is
  // looked at.
  EXPECT_EQ(fs.open("/missing", Access::ReadOnly, Links::Follow, h), EMFILE);
  EXPECT_EQ(fs.createNew("/b", h), EMFILE);
  EXPECT_EQ(fs.list("/", entries), EMFILE);
  FileStatus status;
  // A status by path takes no handle, so it works at the limit, and so does one through a handle
  // already open.
  EXPECT_EQ(fs.status("/a", Links::Follow, status), 0);
  EXPECT_EQ(fs.statusOf(first, status), 0);
  EXPECT_EQ(fs.close(first), 0);
  // A listing needs a handle only while it runs: with the one slot free it succeeds, and leaves
  // the slot free.
  EXPECT_EQ(fs.list("/", entries), 0);
  // The create refused at the limit left no file behind.
  EXPECT_FALSE(fs.exists("/b"));
  // Lifts the limit on handles along with the faults: below, the open and the create each hold one
  // at the same time, which a limit of 1 would not allow.
  fs.clearFaults();
  ASSERT_EQ(fs.open("/a", Access::ReadOnly, Links::Follow, first), 0);
  EXPECT_EQ(fs.createNew("/b", h), 0);
}

}  // namespace
}  // namespace zkl::platform
