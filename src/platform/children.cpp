/*
 * Runs a program as a child with empty input and returns how it ended along with the tail of its
 * output and error output. PosixChildren::run settles the program's path, prepares the pipes and
 * file actions, spawns the child, drains both pipes through collect and only then waits for it.
 * Small owner classes close the descriptors and destroy the file actions on each way out,
 * including the early returns.
 */
#include "platform/children.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace zkl::platform {
namespace {

// A descriptor closed at the end of its scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  // Closes the descriptor held before taking the new one, so it must not be given the one it
  // already holds. -1 means none.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The file actions of a spawn, destroyed at the end of their scope.
class FileActions {
 public:
  FileActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() {
    // Only an initialised object may be destroyed; for the same reason get() is meant for use
    // after error() gave 0.
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  int error() const noexcept { return error_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

// A pipe whose both ends are close-on-exec.
int makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
  int fds[2];
  // The flag is set as the pipe is made, so a child started by another thread at that moment does
  // not inherit the ends and hold the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return 0;
}

// Appends `bytes` to `kept`, keeping only the last ChildEnd::kMaxKept bytes.
void keep(std::string& kept, const char* bytes, std::size_t size) {
  kept.append(bytes, size);
  // The oldest bytes go, since the end of the output is what callers look at, such as its last
  // line.
  if (kept.size() > ChildEnd::kMaxKept) kept.erase(0, kept.size() - ChildEnd::kMaxKept);
}

// Reads both pipes until the child has closed them; a read that fails ends that pipe.
void collect(int output, int errors, ChildEnd& end) {
  pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
  std::string* kept[2] = {&end.output, &end.errors};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    // Both pipes are watched together: reading one to its end first could block for good while the
    // child waits for room in the other.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe is tested too: a hang-up without data also sets revents, and the read below
      // then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        keep(*kept[i], buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips an entry with a negative descriptor, so a finished pipe does not wake the
        // loop again.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// A relative path with a "/" made absolute from the current directory, as the child's change of
// directory would otherwise lead it elsewhere.
int absoluteProgram(const std::string& program, std::string& path) {
  // A name without a slash stays as it is, to be searched for in PATH. From /work, bin/zklsort
  // becomes /work/bin/zklsort.
  if (program.empty() || program.front() == '/' || program.find('/') == std::string::npos) {
    path = program;
    return 0;
  }
  std::string cwd(PATH_MAX, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    // ERANGE means the buffer is too small for the path, so it is doubled and tried again.
    if (errno != ERANGE) return errno;
    cwd.resize(cwd.size() * 2);
  }
  path.assign(cwd.data(), std::strlen(cwd.data()));
  path += '/';
  path += program;
  return 0;
}

}  // namespace

// Returns 0 when the child was started and waited for, even if it ended badly, which `end` tells;
// otherwise an error number, with `end` untouched.
int PosixChildren::run(const ChildProgram& child, ChildEnd& end) {
  std::string program;
  if (const int error = absoluteProgram(child.program, program); error != 0) return error;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), child.arguments.begin(), child.arguments.end());
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, so that vector must be complete before this loop
  // and outlive the spawn.
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);

  // The child reads end of file at once instead of taking the caller's input.
  Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return errno;
  Descriptor outputRead;
  Descriptor outputWrite;
  Descriptor errorsRead;
  Descriptor errorsWrite;
  if (const int error = makePipe(outputRead, outputWrite); error != 0) return error;
  if (const int error = makePipe(errorsRead, errorsWrite); error != 0) return error;

  FileActions actions;
  if (actions.error() != 0) return actions.error();
  // The copies on the standard descriptors lack the close-on-exec flag, so they alone stay open in
  // the program.
  int error = ::posix_spawn_file_actions_adddup2(actions.get(), input.get(), STDIN_FILENO);
  if (error == 0) {
    error = ::posix_spawn_file_actions_adddup2(actions.get(), outputWrite.get(), STDOUT_FILENO);
  }
  if (error == 0) {
    error = ::posix_spawn_file_actions_adddup2(actions.get(), errorsWrite.get(), STDERR_FILENO);
  }
  // A negative directory leaves the child in the current one.
  if (error == 0 && child.directory >= 0) {
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child alone.
    error = ::posix_spawn_file_actions_adddup2(actions.get(), child.directory, child.directory);
    if (error == 0) error = ::posix_spawn_file_actions_addfchdir_np(actions.get(), child.directory);
  }
  if (error != 0) return error;

  pid_t pid = -1;
  // posix_spawnp searches PATH; posix_spawn takes the path as given. Both return the error number
  // themselves.
  error = program.find('/') == std::string::npos
              ? ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, args.data(), environ)
              : ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, args.data(), environ);
  if (error != 0) return error;
  // The parent's write ends must go before collect, or the pipes would never reach their end and
  // it would wait forever.
  outputWrite.reset();
  errorsWrite.reset();
  input.reset();

  ChildEnd ended;
  collect(outputRead.get(), errorsRead.get(), ended);
  outputRead.reset();
  errorsRead.reset();
  int status = 0;
  // Waiting comes after the reading, as a child blocked on a full pipe would never end.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(status)) {
    ended.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ended.signal = WTERMSIG(status);
  }
  end = std::move(ended);
  return 0;
}

}  // namespace zkl::platform
