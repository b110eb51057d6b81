// The program's entry: main makes the POSIX platform, has the allocator keep the memory the run
// frees, holds memory back for the way out of a run that runs out of memory, and runs the program
// once (sortjob/driver.h), command line and all.
#include <cstdlib>
#include <new>
#include <span>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "sortjob/driver.h"

namespace {

// Memory held back from the start for the way out when memory runs out. An allocation that fails
// gives it back and then fails with std::bad_alloc as usual: the exception that carries the
// failure to the report needs a little memory of its own, and this is where it comes from when
// nothing else is left (the report and the end steps take none).
constexpr std::size_t kHeldBackBytes = 16 * 1024;
void* heldBack = nullptr;

void onAllocationFailure() {
  std::free(heldBack);
  heldBack = nullptr;
  throw std::bad_alloc();
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                               argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  zkl::platform::PosixFileSystem files;
  zkl::platform::PosixTerminal terminal;
  zkl::platform::PosixSystem system;
  zkl::platform::Platform platform{files, terminal, system};
  system.keepFreedMemory();
  heldBack = std::malloc(kHeldBackBytes);
  if (heldBack == nullptr) return zkl::runWithoutMemory(platform, arguments);
  std::set_new_handler(onAllocationFailure);
  return zkl::runProgram(platform, arguments);
}
