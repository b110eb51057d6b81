// The file system: every call on a file, a directory entry or the run's directory goes through
// FileSystem, and each call that can fail returns 0 or an errno value and raises nothing.
//
// A narrow interface, so that the code above it runs on the real file system or on an in-memory
// double that injects faults. Paths are POSIX paths ("/" separated); names are taken byte for
// byte, with no case folding (a lookup that folds case is the caller's). The caller maps errors
// onto failures; the lock calls answer a DirectoryLock instead of an errno value. The calls that
// open something (open, createNew and list) need a free handle of the process and fail with
// EMFILE or ENFILE when there is none; the others never do.
//
// The run's directory. A path that begins with "/" resolves from the root, always. Any other path
// resolves from the run's directory once openCurrentDirectory has opened it: the directory that
// was the process's current directory at that moment, as a file (its descriptor), wherever it is
// moved or renamed afterwards and whatever takes its old path; ".." in such a path goes up to its
// parent as it is at the time of the call. Before that, or when the open failed, such a path
// resolves from the process's current directory, as the system does. Symbolic links are followed
// wherever the system follows them: in every directory on the way, and as the last component
// where a call says so. The directory's path (currentDirectory) serves only to show and count
// names; no call resolves a path through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zkl::platform {

// An open file of a FileSystem. Valid from the open or create that gave it until its close.
using FileHandle = int;

// The lock on the run's directory (see FileSystem::tryLockCurrentDirectory): held by this file
// system; held by the caller, on a descriptor the process inherited, under which the run goes on;
// held by another process (another run), so not held here; or not to be had at all (the
// directory was not opened, or cannot be locked for another reason), so a run goes on without it.
enum class DirectoryLock : std::uint8_t { Held, HeldByCaller, Busy, Unavailable };

enum class Access : std::uint8_t { ReadWrite, WriteOnly, ReadOnly };

// What an entry is. Other covers FIFOs, devices and sockets. Link, a symbolic link, is reported
// only by a look that does not follow links (status with Links::NoFollow).
enum class EntryKind : std::uint8_t { Regular, Directory, Other, Link };

// Whether a symbolic link as the last component of a path is followed. Links in the directories
// on the way are always followed.
enum class Links : std::uint8_t { Follow, NoFollow };

// A time stamp of a file, as the system keeps it (seconds and nanoseconds since the epoch). Only
// compared: equal stamps mean no change was recorded between them.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// What an entry or an open file is. Two statuses with the same device and inode are one file,
// under whatever names it is reached (hard links, symbolic links, other spellings).
struct FileStatus {
  EntryKind kind = EntryKind::Other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;   // in bytes: a regular file's length, a link's target length; else as
                            // the system says, which means nothing
  std::uint64_t links = 0;  // the names (hard links) the file has in directories (st_nlink)
  bool ownerReadsAndWrites = false;  // its permissions let its owner read and write it
  FileTime modified;                 // when its bytes last changed (st_mtim)
  FileTime changed;  // when its bytes or its status (names, owner, mode) last changed
                     // (st_ctim)
};

inline bool sameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

// One entry of a directory listing. Hidden entries are those whose name begins with a dot.
struct DirEntry {
  std::string name;
  EntryKind kind;  // of what the entry leads to (links followed), never Link; Other when that is
                   // unknown (a dangling link, a loop)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // ---- Open files.
  // Opens the existing entry at `path` with `access`, in the platform's default sharing mode and
  // without locks: never creating or truncating it, never waiting (O_NONBLOCK: a FIFO or a device
  // without a peer answers at once, a FIFO opened for writing without a reader with ENXIO), never
  // taking a controlling terminal. With Links::NoFollow a symbolic link as the last component is
  // refused with ELOOP. Directories and special files are NOT refused here (a directory opened for
  // writing gives EISDIR, as the system says): the caller checks statusOf(handle), which sees the
  // file actually opened, whatever was swapped in after a look at the path. The handle stays
  // non-blocking: that changes nothing for a regular file, and a read or write of a special file
  // that would wait fails with EAGAIN instead.
  virtual int open(const std::string& path, Access access, Links links, FileHandle& handle) = 0;
  // Creates `path` as a new empty regular file, open for reading and writing (mode 0666 less the
  // process's umask), non-blocking as open is; EEXIST when any entry of that name exists, a
  // symbolic link included, whether or not it leads anywhere (nothing is followed or truncated).
  virtual int createNew(const std::string& path, FileHandle& handle) = 0;
  // Closes `handle`, which is invalid afterwards whatever the result.
  virtual int close(FileHandle handle) = 0;

  // Reads up to `size` bytes at byte `offset` into `data`; `got` is how many came. Fewer than
  // `size` only at the end of the file, which is no error. The file's position is not used; a FIFO
  // or a terminal, which has no positions, fails with ESPIPE.
  virtual int readAt(FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
                     std::size_t& got) = 0;
  // Writes `size` bytes at byte `offset`, extending the file when it reaches past its end;
  // `written` is how many went. Fewer than `size` comes with the error that stopped the transfer,
  // or with 0 when the platform took fewer bytes without naming an error.
  virtual int writeAt(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
                      std::size_t& written) = 0;
  // The open file's present size in bytes.
  virtual int size(FileHandle handle, std::uint64_t& bytes) = 0;
  // Sets the open file's size to `length` bytes: cut, or extended with zero bytes.
  virtual int truncate(FileHandle handle, std::uint64_t length) = 0;

  // ---- Directory entries.
  // Removes the directory entry `path` (not a directory): a symbolic link as the last component
  // goes itself.
  virtual int remove(const std::string& path) = 0;
  // The entries of directory `path` (links followed), without "." and "..", in no particular
  // order; "." lists the run's directory, also when it was opened as a path only.
  virtual int list(const std::string& path, std::vector<DirEntry>& entries) = 0;
  // What the entry `path` is: with Links::Follow what it leads to (ENOENT for a dangling link,
  // ELOOP for a loop), never Link; with Links::NoFollow the entry itself, Link for a symbolic link.
  virtual int status(const std::string& path, Links links, FileStatus& status) = 0;
  // What the open file `handle` is (never Link).
  virtual int statusOf(FileHandle handle, FileStatus& status) = 0;
  // The absolute path of the process's current directory (the run's directory), without links:
  // found from the system (getcwd) at the first call that succeeds, and given from memory at
  // every later call, which then cannot fail. So it names where the directory was when the run
  // first asked, wherever the directory is moved afterwards: it is for showing and counting names
  // only (see the run's directory above).
  virtual int currentDirectory(std::string& path) = 0;

  // ---- The run's directory and its lock.
  // Opens the process's current directory once, for reading (or as a path only, O_PATH, when it
  // cannot be read): from then on it is the run's directory, from which every path that does not
  // begin with "/" resolves, and it holds the directory's lock. A later call does nothing and
  // returns 0; after a failed one, paths go on resolving from the process's current directory.
  virtual int openCurrentDirectory() = 0;
  // The exclusive advisory lock (flock) on the directory openCurrentDirectory opened. Another
  // process, or another FileSystem in this one, that holds it makes it Busy.
  // tryLockCurrentDirectory() does not wait: Held (also when this file system holds it already),
  // HeldByCaller, Busy or Unavailable (no directory opened, one opened as a path only, or a lock
  // refused for another reason). HeldByCaller is the caller's lock handed down: only after its own
  // attempt found the lock held does it look at the descriptors the process inherited (above 2,
  // without FD_CLOEXEC, which every descriptor the program opens itself has; its own directory's
  // excluded), and one open on the same directory (device and inode) whose open file holds the
  // lock (a non-blocking exclusive flock on it succeeds, which changes nothing on an open file
  // that holds it already) lets the run go on under it; the file system never releases that lock,
  // nor takes one of its own. waitForCurrentDirectoryLock() waits as long as it takes, and through
  // signals that do not end the process: Held or Unavailable.
  // unlockCurrentDirectory() releases the lock this file system holds (nothing when it holds none,
  // and never the caller's); so does the end of the process.
  virtual DirectoryLock tryLockCurrentDirectory() = 0;
  virtual DirectoryLock waitForCurrentDirectoryLock() = 0;
  virtual void unlockCurrentDirectory() = 0;
  // The handle of the directory openCurrentDirectory opened, on which the lock is taken: for
  // handing it down to a child program (platform/children.h), which then runs in that directory
  // under that lock. -1 before it is opened, after a failed open, and in a file system that has
  // no such handle.
  virtual FileHandle runDirectoryHandle() { return -1; }
};

// The real file system, through POSIX calls. The calls a signal can interrupt while they wait (the
// opens, the transfers, the cut, the locks) are retried; a close is not: on Linux an interrupted
// close has released the descriptor all the same, and it answers 0.
class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() = default;
  // A file system whose run's directory is `directory` (a path from the process's current
  // directory, or from the root) instead of the process's current directory: openCurrentDirectory
  // opens that directory, and currentDirectory gives its absolute path without links (realpath).
  // For a calling program, which runs in a directory of its own and sorts in another.
  explicit PosixFileSystem(std::string directory);
  // Closes the directory openCurrentDirectory opened, which releases its lock.
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  int open(const std::string& path, Access access, Links links, FileHandle& handle) override;
  int createNew(const std::string& path, FileHandle& handle) override;
  int close(FileHandle handle) override;
  int readAt(FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
             std::size_t& got) override;
  int writeAt(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
              std::size_t& written) override;
  int size(FileHandle handle, std::uint64_t& bytes) override;
  int truncate(FileHandle handle, std::uint64_t length) override;
  int remove(const std::string& path) override;
  int list(const std::string& path, std::vector<DirEntry>& entries) override;
  int status(const std::string& path, Links links, FileStatus& status) override;
  int statusOf(FileHandle handle, FileStatus& status) override;
  int currentDirectory(std::string& path) override;
  int openCurrentDirectory() override;
  DirectoryLock tryLockCurrentDirectory() override;
  DirectoryLock waitForCurrentDirectoryLock() override;
  void unlockCurrentDirectory() override;
  FileHandle runDirectoryHandle() override { return directory_; }

 private:
  // Takes the directory lock by flock `operation` (LOCK_EX, with or without LOCK_NB): Held, Busy
  // (only without waiting) or Unavailable, as tryLockCurrentDirectory says.
  DirectoryLock lockCurrentDirectory(int operation);
  // Where a path that does not begin with "/" resolves from: the run's directory once opened,
  // else the process's current directory (AT_FDCWD).
  int base() const noexcept;
  // Whether a descriptor the process inherited holds the lock of the open directory (the caller's
  // lock, as tryLockCurrentDirectory says). Opens no descriptor but that of the listing of the
  // process's descriptors, closed before it returns; without that listing it looks at each
  // descriptor up to the descriptor limit, but at no more than kMaxDescriptorsLooked.
  bool callerHoldsLock() const;
  static constexpr int kMaxDescriptorsLooked = 65536;

  static constexpr std::size_t kListingBytes = 32 * 1024;
  std::unique_ptr<char[]> listing_;  // the buffer of every listing, from the first on

  int directory_ = -1;  // the directory openCurrentDirectory opened; -1 before
  bool locked_ = false;
  std::string directoryPath_;       // what currentDirectory found; empty before
  std::string runDirectory_ = ".";  // the directory openCurrentDirectory opens
  bool ownDirectory_ = false;       // the run's directory was given, not the current one
};

}  // namespace zkl::platform
