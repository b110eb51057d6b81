#include "platform/coverage.h"

#include <cerrno>

#ifdef ZKL_COVERAGE
// The run-time of gcc's coverage instrumentation (libgcov, linked by --coverage); its header
// declares C functions without saying so.
extern "C" {
#include <gcov.h>
}
#endif

namespace zkl::platform {

// __gcov_dump, under the run-time's own mutex, opens each instrumented object's count file
// (creating its directory when needed), locks it with fcntl, reads the counts there, adds this
// process's and writes the sum back through stdio (fopen, fread, fwrite, fclose; a complaint goes
// to standard error with fprintf), with the file name and the buffers from malloc; then it marks
// the process's counts as written, so that the writing at exit leaves them alone.
// None of that is async-signal-safe: a signal that lands while the program is inside malloc or
// stdio could leave the count files short or the process hung. The program has one thread and is
// stopped by signals mostly while it waits in a system call (for a key, a lock, the terminal), and
// a coverage build is only measured, never shipped; every other build compiles this to nothing.
void writeCoverageCounts() noexcept {
#ifdef ZKL_COVERAGE
  const int saved = errno;
  __gcov_dump();
  errno = saved;  // GCOVR_EXCL_LINE: runs after the counts are written, so it is never counted
#endif
}

}  // namespace zkl::platform
