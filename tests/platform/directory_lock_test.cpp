// The lock on the run's directory, on the real file system: exclusive between processes and
// between file systems of one process, the one flock(1) takes, waited for through signals.
// What changes the whole process runs in a child process of its own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zkl::platform {
namespace {

using namespace std::chrono_literals;
using testing::describeEnd;
using testing::runInChild;
using testing::ScopedCurrentDir;
using testing::TempDir;

std::string nameOf(DirectoryLock lock) {
  switch (lock) {
    case DirectoryLock::Held:
      return "Held";
    case DirectoryLock::HeldByCaller:
      return "HeldByCaller";
    case DirectoryLock::Busy:
      return "Busy";
    case DirectoryLock::Unavailable:
      return "Unavailable";
  }
  return "?";
}

// The lock belongs to the open directory, so two file systems of one process exclude each other as
// two runs do.
TEST(DirectoryLockTest, IsExclusiveAndWaitedFor) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  PosixFileSystem first;
  EXPECT_EQ(first.tryLockCurrentDirectory(), DirectoryLock::Unavailable);  // not opened yet
  ASSERT_EQ(first.openCurrentDirectory(), 0);
  EXPECT_EQ(first.tryLockCurrentDirectory(), DirectoryLock::Held);
  EXPECT_EQ(first.tryLockCurrentDirectory(), DirectoryLock::Held);  // held already
  {
    PosixFileSystem second;
    ASSERT_EQ(second.openCurrentDirectory(), 0);
    EXPECT_EQ(second.tryLockCurrentDirectory(), DirectoryLock::Busy);
    std::atomic<bool> released{false};
    std::thread releaser([&] {
      std::this_thread::sleep_for(200ms);
      released = true;
      first.unlockCurrentDirectory();
    });
    EXPECT_EQ(second.waitForCurrentDirectoryLock(), DirectoryLock::Held);
    EXPECT_TRUE(released);
    releaser.join();
    EXPECT_EQ(first.tryLockCurrentDirectory(), DirectoryLock::Busy);
  }  // the end of `second` releases it
  EXPECT_EQ(first.tryLockCurrentDirectory(), DirectoryLock::Held);
  first.unlockCurrentDirectory();
  first.unlockCurrentDirectory();  // nothing held: nothing to do
  EXPECT_EQ(first.waitForCurrentDirectoryLock(), DirectoryLock::Held);
}

// The lock is the one the flock(1) command takes on the directory, both ways round.
TEST(DirectoryLockTest, ExcludesTheFlockCommand) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  const std::string quoted = "'" + dir.path().string() + "'";
  PosixFileSystem system;
  ASSERT_EQ(system.openCurrentDirectory(), 0);
  ASSERT_EQ(system.tryLockCurrentDirectory(), DirectoryLock::Held);
  EXPECT_EQ(std::system(("flock -n -E 7 " + quoted + " true").c_str()), 7 << 8);
  system.unlockCurrentDirectory();
  EXPECT_EQ(std::system(("flock -n -E 7 " + quoted + " true").c_str()), 0);

  // flock(1) holds it until its command reads the end of its input.
  int input[2], output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    ::close(input[1]);
    ::close(output[0]);
    ::execlp("flock", "flock", dir.path().c_str(), "-c", "echo held; cat >/dev/null", nullptr);
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  char said[5] = {};
  ASSERT_EQ(::read(output[0], said, 4), 4);
  EXPECT_STREQ(said, "held");
  EXPECT_EQ(system.tryLockCurrentDirectory(), DirectoryLock::Busy);
  ::close(input[1]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ::close(output[0]);
  EXPECT_EQ(describeEnd(status), "exit 0");
  EXPECT_EQ(system.tryLockCurrentDirectory(), DirectoryLock::Held);
}

volatile sig_atomic_t alarms = 0;
extern "C" void countAlarm(int) {
  alarms = alarms + 1;
}

// Signals that interrupt the wait and do not end the process leave it waiting.
TEST(DirectoryLockTest, WaitOutlastsInterruptions) {
  TempDir dir;
  const auto end = runInChild([&] {
    ScopedCurrentDir inside(dir.path());
    PosixFileSystem holder;
    PosixFileSystem waiter;
    if (holder.openCurrentDirectory() != 0 || waiter.openCurrentDirectory() != 0) {
      return std::string("not opened");
    }
    if (holder.tryLockCurrentDirectory() != DirectoryLock::Held) return std::string("not held");
    // The alarms go to this thread only: the releasing thread starts with them blocked.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::thread releaser([&] {
      std::this_thread::sleep_for(300ms);
      holder.unlockCurrentDirectory();
    });
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    struct sigaction count {};
    count.sa_handler = countAlarm;  // no SA_RESTART: the wait is interrupted
    sigemptyset(&count.sa_mask);
    ::sigaction(SIGALRM, &count, nullptr);
    itimerval every{{0, 20'000}, {0, 20'000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    const DirectoryLock lock = waiter.waitForCurrentDirectoryLock();
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    releaser.join();
    return nameOf(lock) + (alarms > 0 ? " after alarms" : " without alarms");
  });
  EXPECT_EQ(end.report, "Held after alarms");
}

// ---- The caller's lock: a descriptor the process inherited whose open file holds the lock.

// A descriptor of the test's own open on `path`, as a caller hands it down; closed at the end.
class Descriptor {
 public:
  explicit Descriptor(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }
  bool lock() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

// Whether a new open file of `dir` can take its lock now: nobody holds it, in this process or in
// another.
bool lockFree(const std::filesystem::path& dir) {
  const Descriptor probe(dir);
  return probe.fd() >= 0 && probe.lock();
}

// The lock of `dir` taken, when it is free, by another process, which holds it until the end of
// this object.
class OtherProcessLock {
 public:
  explicit OtherProcessLock(const std::filesystem::path& dir) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = 'n';
    held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~OtherProcessLock() { release(); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  bool held() const { return held_; }
  // Ends the other process, which releases the lock.
  void release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// The descriptors open in this process now.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;  // the listing's own
}

// The caller's lock on the run's directory, reached by any name: the run goes on under it, and
// leaves it held when it ends; the lock is free once the caller lets it go.
TEST(DirectoryLockTest, TheCallersLockHandedDownIsHeldByTheCaller) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  for (const std::string name : {"", "link", "sub/.."}) {
    SCOPED_TRACE("the caller's descriptor on " + (dir / name).string());
    ScopedCurrentDir inside(dir.path());
    {
      const Descriptor caller(dir / name);
      ASSERT_TRUE(caller.lock());
      const std::size_t before = openDescriptors();
      {
        PosixFileSystem run;
        ASSERT_EQ(run.openCurrentDirectory(), 0);
        EXPECT_EQ(run.tryLockCurrentDirectory(), DirectoryLock::HeldByCaller);
        EXPECT_EQ(openDescriptors(), before + 1);  // its directory alone: the listing is closed
        run.unlockCurrentDirectory();
        EXPECT_FALSE(lockFree(dir.path()));
        EXPECT_EQ(run.tryLockCurrentDirectory(), DirectoryLock::HeldByCaller);
      }  // the end of the run
      EXPECT_FALSE(lockFree(dir.path()));
      EXPECT_TRUE(caller.lock());  // still the caller's
    }
    EXPECT_TRUE(lockFree(dir.path()));
  }
}

// Without the listing of its descriptors (none is free for it), the run finds the caller's lock
// among the descriptors up to its limit.
TEST(DirectoryLockTest, TheCallersLockIsFoundWithoutAListingOfTheDescriptors) {
  TempDir dir;
  const auto end = runInChild([&] {
    ScopedCurrentDir inside(dir.path());
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    const Descriptor caller(dir.path());
    if (caller.fd() < 0 || caller.fd() >= 60 || !caller.lock()) return std::string("no lock");
    PosixFileSystem run;
    if (run.openCurrentDirectory() != 0) return std::string("not opened");
    // A first call while descriptors are to be had: the sanitizer build's first check of an
    // object's type may need one, and so may its end: the descriptors are freed before it.
    run.unlockCurrentDirectory();
    std::vector<int> used;
    for (int fd; (fd = ::dup(caller.fd())) >= 0;)
      used.push_back(fd);
    std::string report = errno != EMFILE ? "descriptors not used up"
                         : ::opendir("/proc/self/fd") != nullptr
                             ? "a listing opened"
                             : nameOf(run.tryLockCurrentDirectory());
    for (const int fd : used)
      ::close(fd);
    return report;
  });
  EXPECT_EQ(end.report, "HeldByCaller");
}

// Only the caller's lock on the run's directory counts, and the run looks for it only after its own
// attempt found the lock held: a descriptor on the directory that holds no lock takes none, and
// one on another directory that holds that directory's lock changes nothing.
TEST(DirectoryLockTest, NoOtherDescriptorIsTakenForTheCallersLock) {
  TempDir dir;
  TempDir other;
  struct Case {
    const char* name;
    const TempDir* directory;  // the directory the descriptor is open on; none: no descriptor
    bool locked;               // its open file holds that directory's lock
  };
  const Case cases[] = {
      {"no descriptor", nullptr, false},
      {"on the directory, unlocked", &dir, false},
      {"on another directory, unlocked", &other, false},
      {"on another directory, locked", &other, true},
  };
  ScopedCurrentDir inside(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Descriptor> inherited;
    if (c.directory != nullptr) inherited = std::make_unique<Descriptor>(c.directory->path());
    if (c.locked) {
      ASSERT_TRUE(inherited->lock());
    }
    {
      // The lock free: the run takes it itself, and the descriptor stays as it was.
      PosixFileSystem run;
      ASSERT_EQ(run.openCurrentDirectory(), 0);
      EXPECT_EQ(run.tryLockCurrentDirectory(), DirectoryLock::Held);
      run.unlockCurrentDirectory();
      EXPECT_TRUE(lockFree(dir.path()));
    }
    {
      // Another process holds it: the run finds it busy and waits for it.
      OtherProcessLock another(dir.path());
      ASSERT_TRUE(another.held());
      PosixFileSystem run;
      ASSERT_EQ(run.openCurrentDirectory(), 0);
      EXPECT_EQ(run.tryLockCurrentDirectory(), DirectoryLock::Busy);
      another.release();
      EXPECT_TRUE(lockFree(dir.path()));
      EXPECT_EQ(run.tryLockCurrentDirectory(), DirectoryLock::Held);
    }
    EXPECT_EQ(lockFree(other.path()), !c.locked);
  }
}

// No descriptor for the directory: the run goes on without the lock.
TEST(DirectoryLockTest, IsUnavailableWithoutADescriptor) {
  TempDir dir;
  const auto end = runInChild([&] {
    ScopedCurrentDir inside(dir.path());
    PosixFileSystem system;
    // A first call while descriptors are to be had: the sanitizer build's first check of an
    // object's type may need one.
    system.unlockCurrentDirectory();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit before = limit;
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const std::string report = std::to_string(system.openCurrentDirectory() == EMFILE) + " " +
                               nameOf(system.tryLockCurrentDirectory()) + " " +
                               nameOf(system.waitForCurrentDirectoryLock());
    ::setrlimit(RLIMIT_NOFILE, &before);
    return report;
  });
  EXPECT_EQ(end.report, "1 Unavailable Unavailable");
}

}  // namespace
}  // namespace zkl::platform
