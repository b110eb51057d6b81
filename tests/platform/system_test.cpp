// The POSIX system: standard descriptors, the signals it ignores and the memory the allocator
// keeps. What changes the whole process runs in a child process of its own.
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/terminal.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zkl::platform {
namespace {

using testing::describeEnd;
using testing::runInChild;
using testing::TempDir;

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

// Told to keep its memory, the allocator keeps a large block freed in its heap, ready for the next
// one, where it would otherwise have mapped it apart and given it back to the system at once.
TEST(PosixSystemTest, FreedMemoryStaysWithTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator takes the place of the one told";
#endif
  const auto end = runInChild([] {
    PosixSystem system;
    system.keepFreedMemory();
    constexpr std::size_t kBlock = 4 * 1024 * 1024;
    const struct mallinfo2 before = ::mallinfo2();
    void* block = std::malloc(kBlock);
    if (block == nullptr) return std::string("no memory");
    std::memset(block, 1, kBlock);
    const struct mallinfo2 taken = ::mallinfo2();
    std::free(block);
    const struct mallinfo2 freed = ::mallinfo2();
    if (taken.hblkhd != before.hblkhd) return std::string("mapped apart");
    if (freed.arena < before.arena + kBlock) return std::string("given back");
    return std::string("kept");
  });
  ASSERT_TRUE(end.report.has_value());
  EXPECT_EQ(*end.report, "kept");
}

}  // namespace
}  // namespace zkl::platform
