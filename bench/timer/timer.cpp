// bench_timer: runs one program once and reports what the run cost.
//
//   bench_timer DIR OUTFILE PROGRAM [ARG...]
//
// PROGRAM (a path; it is not looked up) runs in DIR with the environment it is given, standard
// input from /dev/null, and standard output and standard error sent to OUTFILE. On its own standard
// output bench_timer prints one line:
//
//   WALL_NS CPU_US PEAK_RSS_KB STATUS
//
// WALL_NS runs from just before the fork to just after the wait; CPU_US is the child's user and
// system time and PEAK_RSS_KB its peak resident set size, both as wait4 reports them; STATUS is the
// child's exit status, or 128 plus the signal that ended it. A child still running after 300 s is
// killed. Ends with 0 when the line was printed, 2 when the run could not be made.
//
// A separate small program on purpose: Linux counts the parent's resident set at exec into the
// child's peak, so a large parent (a Python driver) would hide a small child's figure. A program
// that does nothing, started by this one, shows the floor of what it can report.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr unsigned kTimeLimitSeconds = 300;
volatile pid_t child = 0;

void onAlarm(int /*number*/) {
  if (child > 0) ::kill(child, SIGKILL);
}

long long nanosecondsNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long microseconds(const timeval& t) {
  return t.tv_sec * 1000000LL + t.tv_usec;
}

int cannot(const char* what, const char* name) {
  std::fprintf(stderr, "bench_timer: %s %s: %s\n", what, name, std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_timer DIR OUTFILE PROGRAM [ARG...]\n");
    return 2;
  }
  const char* dir = argv[1];
  const char* outfile = argv[2];
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) return cannot("open", "/dev/null");
  const int out = ::open(outfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return cannot("open", outfile);

  const long long start = nanosecondsNow();
  const pid_t pid = ::fork();
  if (pid < 0) return cannot("fork", "");
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies; the originals close at exec.
    if (::chdir(dir) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      ::_exit(126);
    }
    ::execv(argv[3], argv + 3);
    ::_exit(127);
  }
  child = pid;
  std::signal(SIGALRM, onAlarm);
  ::alarm(kTimeLimitSeconds);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return cannot("wait4", argv[3]);
  }
  const long long wall = nanosecondsNow() - start;
  ::alarm(0);

  const long long cpu = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%lld %lld %ld %d\n", wall, cpu, usage.ru_maxrss, code);
  return 0;
}
