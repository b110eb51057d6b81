// The real file system: PosixFileSystem's calls, each one or a few POSIX calls, with every path
// that does not begin with "/" resolved from the run's directory once it is open (openat and its
// kin, from base()).
//
// Sections, in this order:
//   Conversions: the access flags, a stat as a FileStatus, the open retried while interrupted.
//   Open files: open, createNew, close, readAt, writeAt, size, truncate.
//   Directory entries: remove, list, status, statusOf, currentDirectory.
//   The run's directory: base, openCurrentDirectory, and the destructor that closes it.
//   The caller's lock: whether a descriptor the process inherited holds the directory's lock.
//   The lock: tryLockCurrentDirectory, waitForCurrentDirectoryLock, unlockCurrentDirectory.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zkl::platform {

// =============================================================================================
// Conversions

namespace {

int openFlags(Access access) {
  switch (access) {
    case Access::ReadWrite:
      return O_RDWR;
    case Access::WriteOnly:
      return O_WRONLY;
    case Access::ReadOnly:
      return O_RDONLY;
  }
  // Reached only by a value outside the enumerators, which then gets the least access.
  return O_RDONLY;
}

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

FileTime timeOf(const struct timespec& time) {
  return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int64_t>(time.tv_nsec)};
}

FileStatus statusOfStat(const struct stat& st) {
  FileStatus status;
  status.kind = kindOfMode(st.st_mode);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  status.links = static_cast<std::uint64_t>(st.st_nlink);
  status.ownerReadsAndWrites = (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
  status.modified = timeOf(st.st_mtim);
  status.changed = timeOf(st.st_ctim);
  return status;
}

// openat(2) from `directory`, retried while interrupted; -1 with errno set on failure.
int openRetrying(int directory, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Transfers of at most this many bytes per call keep the offset arithmetic in range.
constexpr std::size_t kMaxTransfer = static_cast<std::size_t>(INT_MAX);

}  // namespace

// =============================================================================================
// Open files

int PosixFileSystem::open(const std::string& path, Access access, Links links, FileHandle& handle) {
  const int flags = openFlags(access) | O_NONBLOCK | (links == Links::NoFollow ? O_NOFOLLOW : 0);
  const int fd = openRetrying(base(), path.c_str(), flags, 0);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

int PosixFileSystem::createNew(const std::string& path, FileHandle& handle) {
  const int fd =
      openRetrying(base(), path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

int PosixFileSystem::close(FileHandle handle) {
  // On Linux the descriptor is released even when close reports EINTR: never retry.
  if (::close(handle) != 0 && errno != EINTR) return errno;
  // An interrupted close counts as success, because the descriptor is already gone.
  return 0;
}

int PosixFileSystem::readAt(FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
                            std::size_t& got) {
  got = 0;
  while (got < size) {
    // With size 3,000,000,000 the first call asks for 2,147,483,647 bytes, and later ones for
    // whatever is still missing.
    const std::size_t want = size - got < kMaxTransfer ? size - got : kMaxTransfer;
    const ssize_t n = ::pread(handle, data + got, want, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the error stay counted in `got`.
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixFileSystem::writeAt(FileHandle handle, std::uint64_t offset, const char* data,
                             std::size_t size, std::size_t& written) {
  written = 0;
  while (written < size) {
    const std::size_t want = size - written < kMaxTransfer ? size - written : kMaxTransfer;
    const ssize_t n = ::pwrite(handle, data + written, want, static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this break, a call that accepts nothing would repeat forever; the caller sees 0 with
    // `written` below `size`.
    if (n == 0) break;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixFileSystem::size(FileHandle handle, std::uint64_t& bytes) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return errno;
  bytes = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int PosixFileSystem::truncate(FileHandle handle, std::uint64_t length) {
  // A length past the present end extends the file with zero bytes.
  while (::ftruncate(handle, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// =============================================================================================
// Directory entries

int PosixFileSystem::remove(const std::string& path) {
  if (::unlinkat(base(), path.c_str(), 0) != 0) return errno;
  return 0;
}

int PosixFileSystem::list(const std::string& path, std::vector<DirEntry>& entries) {
  entries.clear();
  // Opened afresh for reading, also from a run's directory opened as a path only.
  const int fd = openRetrying(base(), path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  // The entries as the system gives them, a buffer at a time: a directory stream would look at
  // the directory again and set its descriptor's flags first, and take a buffer of its own.
  if (!listing_) listing_.reset(new char[kListingBytes]);
  char* const buffer = listing_.get();
  int error = 0;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, kListingBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);  // aligned: new[]
      at += entry->d_reclen;
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      EntryKind kind = EntryKind::Other;
      switch (entry->d_type) {
        case DT_REG:
          kind = EntryKind::Regular;
          break;
        case DT_DIR:
          kind = EntryKind::Directory;
          break;
        case DT_LNK:
        case DT_UNKNOWN: {
          struct stat st;
          if (::fstatat(fd, entry->d_name, &st, 0) == 0) kind = kindOfMode(st.st_mode);
          break;
        }
        default:
          break;
      }
      entries.push_back(DirEntry{name, kind});
    }
  }
  ::close(fd);
  return error;
}

int PosixFileSystem::status(const std::string& path, Links links, FileStatus& status) {
  struct stat st;
  const int flags = links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(base(), path.c_str(), &st, flags) != 0) return errno;
  status = statusOfStat(st);
  return 0;
}

int PosixFileSystem::statusOf(FileHandle handle, FileStatus& status) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return errno;
  status = statusOfStat(st);
  return 0;
}

int PosixFileSystem::currentDirectory(std::string& path) {
  if (!directoryPath_.empty()) {
    path = directoryPath_;
    return 0;
  }
  if (ownDirectory_) {
    char* const real = ::realpath(runDirectory_.c_str(), nullptr);
    if (real == nullptr) return errno;
    directoryPath_.assign(real);
    std::free(real);
    path = directoryPath_;
    return 0;
  }
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      directoryPath_.assign(buffer.data(), std::strlen(buffer.data()));
      path = directoryPath_;
      return 0;
    }
    if (errno != ERANGE) return errno;
    buffer.resize(buffer.size() * 2);
  }
}

// =============================================================================================
// The run's directory

PosixFileSystem::PosixFileSystem(std::string directory)
    : runDirectory_(std::move(directory)), ownDirectory_(true) {}

int PosixFileSystem::base() const noexcept {
  return directory_ >= 0 ? directory_ : AT_FDCWD;
}

int PosixFileSystem::openCurrentDirectory() {
  if (directory_ >= 0) return 0;
  const char* const path = runDirectory_.c_str();
  int fd = openRetrying(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0 && errno == EACCES) fd = openRetrying(AT_FDCWD, path, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  directory_ = fd;
  return 0;
}

PosixFileSystem::~PosixFileSystem() {
  // Closing the only descriptor of the open directory releases its lock.
  if (directory_ >= 0) ::close(directory_);
}

// =============================================================================================
// The caller's lock

namespace {

// Whether descriptor `fd` is one the process inherited, open on the directory `directory` (the same
// device and inode), and its open file holds that directory's lock: a non-blocking exclusive flock
// on it succeeds. On an open file that holds the exclusive lock already that changes nothing; on
// one that holds none, while another holds the lock, it fails and changes nothing either (only a
// lock released in that very instant lets it take one, which it then keeps until the caller
// closes it). An inherited descriptor has survived the start of the program, so it lacks
// FD_CLOEXEC, which every descriptor the program opens itself has.
bool holdsLockOf(int fd, const struct stat& directory) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != directory.st_dev ||
      st.st_ino != directory.st_ino) {
    return false;
  }
  int done;
  do {
    done = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

// The descriptor a listing's entry names; -1 for "." and "..".
int descriptorNamed(const char* name) {
  int fd = 0;
  const char* end = name + std::strlen(name);
  const auto [stop, error] = std::from_chars(name, end, fd);
  return error == std::errc() && stop == end && stop != name ? fd : -1;
}

}  // namespace

bool PosixFileSystem::callerHoldsLock() const {
  struct stat directory;
  if (::fstat(directory_, &directory) != 0) return false;
  const auto candidate = [&](int fd, int listing) {
    return fd > 2 && fd != directory_ && fd != listing && holdsLockOf(fd, directory);
  };
  // The descriptors as the system lists them; the listing's own descriptor is among them.
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(listing);
    bool found = false;
    bool complete = false;
    while (!found) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) {
        complete = errno == 0;
        break;
      }
      found = candidate(descriptorNamed(entry->d_name), own);
    }
    ::closedir(listing);
    if (found || complete) return found;
  }
  // No listing (no /proc, no descriptor or no memory for it): each descriptor in turn, up to the
  // limit of the process, which can be huge.
  rlimit limit{};
  long last = kMaxDescriptorsLooked;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(last)) {
    last = static_cast<long>(limit.rlim_cur);
  }
  for (int fd = 3; fd < last; ++fd) {
    if (candidate(fd, -1)) return true;
  }
  return false;
}

// ======================================================================================
DirectoryLock PosixFileSystem::tryLockCurrentDirectory() {
  const DirectoryLock own = lockCurrentDirectory(LOCK_EX | LOCK_NB);
  if (own != DirectoryLock::Busy) return own;
  return callerHoldsLock() ? DirectoryLock::HeldByCaller : DirectoryLock::Busy;
}

DirectoryLock PosixFileSystem::waitForCurrentDirectoryLock() {
  return lockCurrentDirectory(LOCK_EX);
}

DirectoryLock PosixFileSystem::lockCurrentDirectory(int operation) {
  if (locked_) return DirectoryLock::Held;
  if (directory_ < 0) return DirectoryLock::Unavailable;
  int done;
  do {
    done = ::flock(directory_, operation);
  } while (done != 0 && errno == EINTR);
  if (done == 0) {
    locked_ = true;
    return DirectoryLock::Held;
  }
  if ((operation & LOCK_NB) != 0 && errno == EWOULDBLOCK) return DirectoryLock::Busy;
  return DirectoryLock::Unavailable;
}

void PosixFileSystem::unlockCurrentDirectory() {
  if (!locked_) return;
  ::flock(directory_, LOCK_UN);
  locked_ = false;
}

}  // namespace zkl::platform
