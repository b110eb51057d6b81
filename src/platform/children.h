// Child programs: another program run to its end, as a calling program runs zklsort, with its
// standard output and standard error collected and its end reported.
//
// A narrow interface, so that the callers' kit above it can run a real program or a test's
// stand-in. Every call returns 0 or an errno value and raises nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zkl::platform {

// The program to run and where.
struct ChildProgram {
  // A path (relative ones from the process's current directory), or a name without "/" looked up
  // in PATH as the shell looks it up.
  std::string program;
  std::vector<std::string> arguments;  // after the program's own name, which comes first
  // An open directory (a descriptor, as FileSystem::runDirectoryHandle gives it): the child's
  // current directory, and handed down to it open, without the close-on-exec flag, so that a
  // lock held on it is the child's caller's lock. -1: the child runs in the process's current
  // directory and inherits nothing.
  int directory = -1;
};

// How a child program ended, and what it wrote.
struct ChildEnd {
  int exitStatus = -1;  // 0 to 255 when it exited; -1 when a signal ended it
  int signal = 0;       // the signal that ended it; 0 when it exited
  // Its standard output and standard error, each at most kMaxKept bytes: when it wrote more, the
  // last kMaxKept bytes.
  std::string output;
  std::string errors;
  static constexpr std::size_t kMaxKept = 65536;
};

class Children {
 public:
  virtual ~Children() = default;

  // Runs `child` with standard input from /dev/null and standard output and error into pipes of
  // this process, reads both until the child closes them, and waits for its end. The child
  // inherits the environment and, besides its standard descriptors and `directory`, every
  // descriptor of the process that lacks the close-on-exec flag. Returns 0 once the child has
  // ended, or the errno value of what kept it from starting (ENOENT for a program that is not
  // found, EACCES for one that may not be run); then `end` is left as it was.
  virtual int run(const ChildProgram& child, ChildEnd& end) = 0;
};

// Real child processes, started by posix_spawn (safe in a process with threads); calls
// interrupted by a signal are retried.
class PosixChildren final : public Children {
 public:
  int run(const ChildProgram& child, ChildEnd& end) override;
};

}  // namespace zkl::platform
