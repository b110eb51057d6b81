// The platform: the only door of the program to the operating system. The program's entry makes
// the POSIX implementations; tests and fuzz targets pass their own, which can inject faults.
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
