// The platform: the three interfaces through which a run reaches the operating system (its files,
// its terminal, its process), given to the run together; nothing else calls the system.
//
// Each interface has a POSIX implementation for a real run; a double with the same contract can
// stand in for it, answering as its maker says and injecting faults.
#pragma once

namespace zkl::platform {

class FileSystem;  // files.h
class Terminal;    // terminal.h
class System;      // system.h

// The operating-system interfaces one run of the program uses. Not owned.
struct Platform {
  FileSystem& files;
  Terminal& terminal;
  System& system;
};

}  // namespace zkl::platform
