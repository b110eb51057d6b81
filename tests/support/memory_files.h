// MemoryFileSystem: an in-memory file system for tests, with the contract of PosixFileSystem on
// Linux, that injects faults, makes changes at a known call and records its calls.
//
// The class, in this order: building and inspecting the tree; faults; the calls it received; the
// calls of platform::FileSystem.
//
// The tree holds directories, regular files, symbolic links, FIFOs and devices (the last two of
// kind Other). Paths are "/" separated; a path that does not begin with "/" resolves from the
// run's directory once openCurrentDirectory has opened it (that directory node, wherever it is
// moved later; ".." from it goes to its parent as it is then), else from the process's current
// directory (a node too, set by setCurrentDirectory), as on Linux; a relative path in a directory
// that is no longer in the tree fails with ENOENT. It answers as Linux does: ENOENT for a missing
// entry, a dangling link or an empty path, ENAMETOOLONG for a path of 4096 bytes or more or a
// component of more than 255 bytes, ENOTDIR for a file on the way, ELOOP after 40 links in one
// lookup and for a link opened with Links::NoFollow, EISDIR when a directory is opened for writing
// or removed, EEXIST when createNew finds an entry (a dangling link too), ENXIO when a FIFO without
// a reader is opened for writing, ESPIPE for a positioned transfer on a FIFO, EBADF for a closed
// handle and for reading a write-only or writing a read-only handle, EINVAL when truncating a
// handle not open for writing or not on a regular file, EACCES when a read-only file is opened for
// writing or a read-only directory is changed, EROFS for any change while the whole tree is
// write-protected. A removed file stays readable and writable through the handles still open on
// it. Handle numbers are never reused.
//
// Links: a symbolic link holds a target path, absolute or relative to the link's directory, that
// need not lead anywhere; it is followed wherever the system follows one (every directory on the
// way; the last component except for remove, createNew, status with Links::NoFollow and open with
// Links::NoFollow), and ".." after it goes up from where it led. A hard link is one node under two
// names. Every node has its own inode number, never reused; the whole tree is the one device
// kDevice. Nothing can wait: opens never block. A node counts its names (its links); its times
// are the ticks of a clock that every change of the tree advances: a write or a cut changes a
// file's modification and change times, a name given or taken its change time.
//
// currentDirectory answers the present path of the process's current directory at its first call
// that succeeds, and from memory afterwards: such an answer is no call (not counted, recorded or
// faulted), as the real file system finds the path once.
//
// The run's directory: openCurrentDirectory opens the current directory (EMFILE while the handles
// are used up); its lock is held by nobody else unless a fault says so: a lock call made to fail
// with EWOULDBLOCK finds it held by another process (Busy), with any other error it is Unavailable.
// The caller's lock (holdCallerLock) is a descriptor the process inherited that holds a
// directory's lock: on the current directory, a try that finds the lock held (as it always does
// then, with or without an EWOULDBLOCK fault) answers HeldByCaller; a try that fails otherwise is
// Unavailable, and looks no further. The file system then holds no lock of its own, and unlock
// leaves the caller's; a wait would never end, and fails with EDEADLK (Unavailable) instead.
//
// Faults: the n-th call of a kind (counted from 1 since construction) can be made to fail with an
// errno value, every call of a kind on one path can fail, and the n-th write can transfer fewer
// bytes; a change of the tree can be made just before the n-th call of a kind (a file swapped in
// between a look and an open). With a limit on handles, opens, creates and listings fail with
// EMFILE while that many handles are open, as a process out of descriptors does. A failing open or
// create makes no handle; a failing close still closes. A file grows to at most maxFileSize()
// bytes; a write or truncation past it fails with EFBIG (a write transfers what fits first), so a
// stray record number cannot exhaust memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace zkl::testing {

enum class FsCall : std::uint8_t {
  Open,
  Create,
  Close,
  Read,
  Write,
  Size,
  Truncate,
  Remove,
  List,
  CurrentDirectory,
  Status,
  StatusOf,
  OpenDirectory,  // openCurrentDirectory
  TryLock,        // tryLockCurrentDirectory
  WaitForLock,    // waitForCurrentDirectoryLock
  Unlock,         // unlockCurrentDirectory
};
inline constexpr std::size_t kFsCallKinds = 16;

// One call the file system received.
struct FsCallRecord {
  FsCall call;
  std::string path;  // the path named, or the path a handle was opened with
  // The same as an absolute path, at the time of the call (for a handle, of its open): a relative
  // path from the present path of the directory it resolves from, "." and ".." taken as they are;
  // empty for the calls on the run's directory and its lock.
  std::string absolute = {};
  platform::FileHandle handle = -1;  // the handle used, or made by a successful open or create
  std::uint64_t offset = 0;          // reads, writes; the length for truncate
  std::size_t size = 0;              // bytes asked for (reads, writes)
  std::size_t transferred = 0;       // bytes that came or went
  int result = 0;                    // 0 or the errno value returned
  // Opens and statuses: whether a link as the last component was to be followed.
  platform::Links links = platform::Links::Follow;
};

class MemoryFileSystem final : public platform::FileSystem {
 public:
  // The device number of every node.
  static constexpr std::uint64_t kDevice = 1;

  // An empty root directory, which is the current directory.
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // ---- Building and inspecting the tree (no faults, not recorded). Missing parent directories
  // are made; an entry of the same name is replaced. The builders follow no link: one on the way
  // is an error (std::invalid_argument); the inspectors follow links as open does.
  void addDirectory(std::string_view path);
  void addFile(std::string_view path, std::string_view bytes);
  // A device: opens for any access, reads give nothing, its size is 0; a write fails with
  // `writeError`, or with 0 takes every byte and keeps none.
  void addDevice(std::string_view path, int writeError = 0);
  // A device whose reads give as many zero bytes as asked; writes take every byte and keep none.
  void addZeroDevice(std::string_view path);
  // A FIFO with no process on its other end: it opens for reading and for reading and writing at
  // once; for writing only while a handle of this file system reads it, else ENXIO. Positioned
  // reads and writes fail with ESPIPE; its size is 0.
  void addFifo(std::string_view path);
  // A symbolic link to `target`, taken as it is spelt.
  void addSymlink(std::string_view path, std::string_view target);
  // A second name `path` for the entry `existing` (a link itself, not what it leads to), which is
  // no directory.
  void addHardLink(std::string_view existing, std::string_view path);
  // Gives regular file `path` the bytes `bytes` in place (the same file, its times changed), as a
  // program writing or cutting it would.
  void setContents(std::string_view path, std::string_view bytes);
  // Moves the entry `from` (a link itself, not what it leads to) to `to`, in place of an entry
  // there, as rename(2) does; the directories on the way of both must exist.
  void renameEntry(std::string_view from, std::string_view to);
  // Exchanges the entries `a` and `b` (each a link itself, not what it leads to), both of which
  // exist, as renameat2(2) with RENAME_EXCHANGE does.
  void exchangeEntries(std::string_view a, std::string_view b);
  // A read-only file refuses opens for writing; a read-only directory refuses create and remove.
  void setReadOnly(std::string_view path, bool readOnly = true);
  // Files created from now on are read-only, as a umask that takes the owner's write permission
  // makes them; the create's own handle still reads and writes.
  void setCreatesReadOnly(bool readOnly) { createsReadOnly_ = readOnly; }
  // Every change (open for writing, create, write, truncate, remove) fails with EROFS.
  void setWriteProtected(bool writeProtected) { writeProtected_ = writeProtected; }
  // The process's current directory becomes the directory `path` leads to (links followed); the
  // path currentDirectory found is forgotten. A run's directory already opened stays.
  void setCurrentDirectory(std::string_view path);
  void setMaxFileSize(std::uint64_t bytes) { maxFileSize_ = bytes; }
  // The process inherited a descriptor on directory `path` (the one it leads to now) whose open
  // file holds that directory's lock: the caller's lock, as above. It is never released.
  void holdCallerLock(std::string_view path) { callerLock_ = nodeAt(path); }
  std::uint64_t maxFileSize() const { return maxFileSize_; }

  // Whether there is an entry `path` (a link counts, whether it leads anywhere or not).
  bool exists(std::string_view path) const;
  // The bytes of regular file `path`; throws std::runtime_error when there is none.
  std::string contents(std::string_view path) const;
  // The names in directory `path`, in byte order; throws when it is no directory.
  std::vector<std::string> names(std::string_view path) const;
  // Handles open now.
  std::size_t openHandles() const { return openHandles_; }

  // ---- Faults.
  // The n-th call of kind `call` (n >= 1, counted since construction) fails with `error`.
  void failCall(FsCall call, long nth, int error);
  // Every call of kind `call` on `path` (for handle calls: on a handle opened with that path),
  // named so or meaning it as an absolute path (FsCallRecord::absolute), fails with `error` until
  // the faults are cleared.
  void failPath(FsCall call, std::string_view path, int error);
  // The n-th write transfers at most `bytes` bytes and returns `error` (0: names no error).
  void shortWrite(long nth, std::size_t bytes, int error = 0);
  // Runs `change` just before the n-th call of kind `call` looks at the tree (after the call is
  // counted, before its faults apply). The change is not recorded and its builders take no faults.
  void beforeCall(FsCall call, long nth, std::function<void(MemoryFileSystem&)> change);
  // The same just before the n-th call of kind `call` on `path` (as failPath matches it).
  void beforeCallOn(FsCall call, std::string_view path, long nth,
                    std::function<void(MemoryFileSystem&)> change);
  // While `limit` handles are open, open, createNew and list fail with EMFILE (none: no limit).
  void setHandleLimit(std::optional<std::size_t> limit) { handleLimit_ = limit; }
  // Clears the faults, the changes before calls and the limit on handles.
  void clearFaults();

  // ---- Calls.
  long callCount(FsCall call) const { return counts_[static_cast<std::size_t>(call)]; }
  const std::vector<FsCallRecord>& calls() const { return calls_; }
  // Recording each call (on by default) can be switched off for long runs; counts go on.
  void setRecording(bool on) { recording_ = on; }
  // `observer` sees each call when it is done, recorded or not (none: no observer).
  void observeCalls(std::function<void(const FsCallRecord&)> observer) {
    observer_ = std::move(observer);
  }
  // Whether this file system holds the directory lock now.
  bool lockHeld() const { return lockHeld_; }
  void clearCalls() { calls_.clear(); }

  // ---- platform::FileSystem.
  int open(const std::string& path, platform::Access access, platform::Links links,
           platform::FileHandle& handle) override;
  int createNew(const std::string& path, platform::FileHandle& handle) override;
  int close(platform::FileHandle handle) override;
  int readAt(platform::FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
             std::size_t& got) override;
  int writeAt(platform::FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
              std::size_t& written) override;
  int size(platform::FileHandle handle, std::uint64_t& bytes) override;
  int truncate(platform::FileHandle handle, std::uint64_t length) override;
  int remove(const std::string& path) override;
  int list(const std::string& path, std::vector<platform::DirEntry>& entries) override;
  int status(const std::string& path, platform::Links links, platform::FileStatus& status) override;
  int statusOf(platform::FileHandle handle, platform::FileStatus& status) override;
  int currentDirectory(std::string& path) override;
  int openCurrentDirectory() override;
  platform::DirectoryLock tryLockCurrentDirectory() override;
  platform::DirectoryLock waitForCurrentDirectoryLock() override;
  void unlockCurrentDirectory() override;

 private:
  struct Node;
  struct OpenHandle;
  struct Fault {
    FsCall call;
    long nth;  // 0: every call on `path`
    std::string path;
    int error;
    std::size_t transfer;  // writes: bytes that go before the error
  };
  struct Change {
    FsCall call;
    long nth;
    std::function<void(MemoryFileSystem&)> change;
    std::string path;  // empty: calls on any path
    long seen = 0;     // the calls on `path` so far
  };
  struct Resolved;

  // The components of `path` from the root: a relative path's from the process's current
  // directory (for the builders, which follow no link).
  std::vector<std::string> componentsOf(std::string_view path) const;
  // The directories from the root to `directory` and their names (the root's is empty); false
  // when it is no longer in the tree.
  bool wayTo(const std::shared_ptr<Node>& directory, std::vector<std::shared_ptr<Node>>& way,
             std::vector<std::string>& names) const;
  // The present absolute path of `directory`; nothing when it is no longer in the tree.
  std::optional<std::string> presentPath(const std::shared_ptr<Node>& directory) const;
  // Where `path` leads; a link as its last component is followed when `followLast` says so.
  Resolved resolve(std::string_view path, bool followLast) const;
  // The directory holding the entry `path` names and its name there, following no link and
  // making nothing; throws std::invalid_argument when a directory on the way is missing.
  std::pair<std::shared_ptr<Node>, std::string> slotOf(std::string_view path) const;
  // Gives `node` the name `name` in `directory`, in place of the entry there; takes the name.
  void setEntry(Node& directory, const std::string& name, std::shared_ptr<Node> node);
  void eraseEntry(Node& directory, const std::string& name);
  // The next tick of the clock of changes.
  platform::FileTime tick();
  // The node `path` leads to, links followed; throws when there is none.
  std::shared_ptr<Node> nodeAt(std::string_view path) const;
  std::shared_ptr<Node> makeNode(platform::EntryKind kind);
  std::shared_ptr<Node> makeParents(std::string_view path, std::string& leaf);
  void place(std::string_view path, std::shared_ptr<Node> node);
  OpenHandle* handleOf(platform::FileHandle handle);
  platform::FileHandle newHandle(std::shared_ptr<Node> node, platform::Access access,
                                 const std::string& path);
  // The checks every open makes of the node it reached; 0 when it may be opened.
  int openable(const Node& node, platform::Access access) const;
  platform::FileStatus statusOfNode(const Node& node) const;

  // `path` as an absolute path, as FsCallRecord::absolute says; empty when the directory it
  // resolves from is no longer in the tree.
  std::string absoluteOf(std::string_view path) const;
  // Counts the call, makes the changes due before it, and gives the injected fault that applies
  // to it, if any: `path` is the path named, `absolute` that as an absolute path.
  const Fault* begin(FsCall call, const std::string& path, const std::string& absolute = {});
  // EMFILE when the limit on handles is reached; 0 otherwise.
  int handleShortage() const;
  int finish(FsCallRecord record);
  // The lock call `call`: Held, or Busy or Unavailable as its fault says (see above).
  platform::DirectoryLock lock(FsCall call);

  std::shared_ptr<Node> root_;
  std::string cwd_ = "/";               // the path the process's current directory was set by
  std::shared_ptr<Node> cwdNode_;       // the process's current directory
  std::shared_ptr<Node> runDirectory_;  // the run's directory, once openCurrentDirectory opened it
  std::optional<std::string> foundPath_;  // what currentDirectory found
  std::int64_t clock_ = 0;
  bool writeProtected_ = false;
  bool createsReadOnly_ = false;
  std::uint64_t maxFileSize_ = std::uint64_t{64} << 20;
  std::uint64_t nextOrder_ = 0;
  std::uint64_t nextInode_ = 1;
  std::vector<OpenHandle> handles_;
  std::size_t openHandles_ = 0;
  std::vector<Fault> faults_;
  std::vector<Change> changes_;
  std::optional<std::size_t> handleLimit_;
  std::array<long, kFsCallKinds> counts_{};
  std::vector<FsCallRecord> calls_;
  bool recording_ = true;
  std::function<void(const FsCallRecord&)> observer_;
  bool directoryOpen_ = false;
  bool lockHeld_ = false;
  std::shared_ptr<Node> callerLock_;  // the directory whose lock the caller holds; null: none
};

}  // namespace zkl::testing
