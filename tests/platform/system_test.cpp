// The POSIX system: standard descriptors, the directory lock, the signals it ignores. What changes
// the whole process runs in a child process of its own.
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/terminal.h"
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
    case DirectoryLock::Busy:
      return "Busy";
    case DirectoryLock::Unavailable:
      return "Unavailable";
  }
  return "?";
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Each closed standard descriptor gets /dev/null in its direction; the open ones stay; the next
// file opened takes none of them.
TEST(PosixSystemTest, ClosedStandardDescriptorsGetTheNullDevice) {
  struct Case {
    std::vector<int> closed;
    std::string report;  // per descriptor: n (now /dev/null), k (kept); then the next descriptor
  };
  const Case cases[] = {
      {{}, "kkk 3+"},  {{0}, "nkk 3+"},    {{1}, "knk 3+"},
      {{2}, "kkn 3+"}, {{0, 2}, "nkn 3+"}, {{0, 1, 2}, "nnn 3+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const auto end = runInChild([&] {
      struct stat null;
      ::stat("/dev/null", &null);
      struct stat before[3];
      for (int fd = 0; fd < 3; ++fd) {
        // A pipe in place of each, so that a descriptor kept is told from one put on /dev/null.
        int ends[2];
        if (::pipe(ends) != 0) return std::string("no pipe");
        ::dup2(fd == 0 ? ends[0] : ends[1], fd);
        ::close(ends[0]);
        ::close(ends[1]);
        ::fstat(fd, &before[fd]);
      }
      for (const int fd : c.closed)
        ::close(fd);
      if (PosixSystem().ensureStandardDescriptors() != 0) return std::string("failed");
      std::string report;
      for (int fd = 0; fd < 3; ++fd) {
        struct stat now;
        const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        if (::fstat(fd, &now) != 0) {
          report += 'x';
        } else if (sameFile(now, before[fd])) {
          report += 'k';
        } else if (sameFile(now, null) && mode == (fd == 0 ? O_RDONLY : O_WRONLY)) {
          report += 'n';
        } else {
          report += '?';
        }
      }
      const int next = ::open("/dev/null", O_RDONLY);
      return report + (next >= 3 ? " 3+" : " " + std::to_string(next));
    });
    EXPECT_EQ(end.report, c.report);
  }
}

// The lock belongs to the open directory, so two Systems of one process exclude each other as two
// runs do.
TEST(PosixSystemTest, DirectoryLockIsExclusiveAndWaitedFor) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  PosixSystem first;
  EXPECT_EQ(first.tryLockCurrentDirectory(), DirectoryLock::Held);
  EXPECT_EQ(first.tryLockCurrentDirectory(), DirectoryLock::Held);  // held already
  {
    PosixSystem second;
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
TEST(PosixSystemTest, DirectoryLockExcludesTheFlockCommand) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  const std::string quoted = "'" + dir.path().string() + "'";
  PosixSystem system;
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
TEST(PosixSystemTest, DirectoryLockWaitOutlastsInterruptions) {
  TempDir dir;
  const auto end = runInChild([&] {
    ScopedCurrentDir inside(dir.path());
    PosixSystem holder;
    PosixSystem waiter;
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
TEST(PosixSystemTest, DirectoryLockIsUnavailableWithoutADescriptor) {
  TempDir dir;
  const auto end = runInChild([&] {
    ScopedCurrentDir inside(dir.path());
    PosixSystem system;
    // A first call while descriptors are to be had: the sanitizer build's first check of an
    // object's type may need one.
    system.unlockCurrentDirectory();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit before = limit;
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const std::string report = nameOf(system.tryLockCurrentDirectory()) + " " +
                               nameOf(system.waitForCurrentDirectoryLock());
    ::setrlimit(RLIMIT_NOFILE, &before);
    return report;
  });
  EXPECT_EQ(end.report, "Unavailable Unavailable");
}

// A write past the file size limit and one into a pipe without a reader fail with an error
// instead of ending the process, once the signals are ignored.
TEST(PosixSystemTest, BrokenPipesAndTheFileSizeLimitGiveErrors) {
  TempDir dir;
  const std::string path = (dir / "LIMITED").string();
  struct Case {
    bool ignored;
    bool pipe;
    std::string report;
  };
  const Case cases[] = {
      {false, false, "killed by " + std::to_string(SIGXFSZ)},
      {false, true, "killed by " + std::to_string(SIGPIPE)},
      {true, false, "EFBIG after 10 bytes"},
      {true, true, "EPIPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const auto end = runInChild([&]() -> std::string {
      if (c.ignored) PosixSystem().ignoreBrokenPipeAndFileSizeSignals();
      if (c.pipe) {
        int ends[2];
        if (::pipe(ends) != 0) return "no pipe";
        ::close(ends[0]);
        ::dup2(ends[1], 1);
        const int error = PosixTerminal().write("lost");
        return error == EPIPE ? "EPIPE" : "error " + std::to_string(error);
      }
      const rlimit limit{10, 10};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      PosixFileSystem fs;
      FileHandle handle = -1;
      if (fs.createNew(path, handle) != 0) return "no file";
      std::size_t written = 0;
      const int error = fs.writeAt(handle, 0, "0123456789abcdef", 16, written);
      return (error == EFBIG ? "EFBIG" : "error " + std::to_string(error)) + " after " +
             std::to_string(written) + " bytes";
    });
    ASSERT_TRUE(end.report.has_value());
    EXPECT_EQ(WIFSIGNALED(end.status) ? describeEnd(end.status) : *end.report, c.report);
    ::unlink(path.c_str());
  }
}

}  // namespace
}  // namespace zkl::platform
