// The program's entry: takes no arguments.
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "sortjob/driver.h"

int main() {
  zkl::platform::PosixFileSystem files;
  zkl::platform::PosixTerminal terminal;
  zkl::platform::PosixSystem system;
  zkl::platform::Platform platform{files, terminal, system};
  return zkl::runProgram(platform);
}
