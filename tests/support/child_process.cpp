/*
 * Runs a function in a forked child and carries the string it returns back through a pipe, whose
 * end tells the parent that the child has finished. The parent reads until that end or the
 * deadline, kills a child that is late, and reaps it in either case, so that no zombie stays
 * behind. A failed pipe or fork gives the default ChildEnd: no report and status 0.
 */
#include "support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/coverage.h"

namespace zkl::testing {

ChildEnd runInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
  ChildEnd end;
  int report[2];
  if (::pipe(report) != 0) return end;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return end;
  }
  if (child == 0) {
    ::close(report[0]);
    const std::string text = body();
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(report[1], text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    platform::writeCoverageCounts();  // what `body` ran counts in a coverage build
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{report[0], POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out anew
    // against the fixed deadline.
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(report[0], buffer, sizeof buffer);
    if (got <= 0) {
      ended = true;
    } else {
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(report[0]);
  if (!ended) ::kill(child, SIGKILL);
  while (::waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
  }
  if (ended) end.report = text;
  return end;
}

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by " + std::to_string(WTERMSIG(status));
  return "stopped";
}

}  // namespace zkl::testing
