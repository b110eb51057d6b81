// The lock on the run's directory, on the real file system: exclusive between processes and
// between file systems of one process, the one flock(1) takes, waited for through signals.
// What changes the whole process runs in a child process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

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
