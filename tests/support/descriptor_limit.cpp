// A library that tests preload into the program (LD_PRELOAD) to run it short of file descriptors.
//
// When ZKL_TEST_FREE_DESCRIPTORS is set to n, its constructor, which runs once the program's
// libraries are loaded and before the program's own code, sets the soft limit on open descriptors
// so that exactly n of them are free: the lowest free descriptor number plus n. A limit set before
// the program starts cannot leave none free: the dynamic loader needs one to load the libraries.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void limitDescriptors() {
  const char* free = std::getenv("ZKL_TEST_FREE_DESCRIPTORS");
  if (free == nullptr) return;
  const int lowest = ::fcntl(0, F_DUPFD, 0);
  if (lowest < 0) std::abort();
  ::close(lowest);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::abort();
  limit.rlim_cur = static_cast<rlim_t>(lowest) + static_cast<rlim_t>(std::atoi(free));
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::abort();
}

}  // namespace
