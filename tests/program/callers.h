// The example calling programs against this build's zklsort: the C++ caller run with the test's
// arguments, and the sample data of the demonstration as both callers list it. For the test
// programs that define ZKL_CALLER (the C++ caller) and ZKL_SAMPLE_DATA (examples/customers.dat).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace zkl::testing {

// Runs the C++ caller with `args` (and this build's zklsort) in the current directory.
inline ProgramOutcome runCaller(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZKL_CALLER, "-z", ZKL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runIn(std::filesystem::current_path(), argv);
}

// A zklsort for a caller to run (its -z or --zklsort), written into `dir`: it first says on
// standard error whether another open file of its current directory can take the directory's lock
// ("lock 0") or finds it held ("lock 7"), with flock(1), then runs this build's zklsort, which
// inherits every descriptor it was given.
inline std::filesystem::path writeLockReportingZklsort(const std::filesystem::path& dir,
                                                       const std::filesystem::path& flock) {
  const std::filesystem::path path = dir / "zklsort-reporting-the-lock";
  std::ofstream script(path, std::ios::binary);
  script << "#!/bin/sh\n'" << flock.string() << "' -n -E 7 . true\necho \"lock $?\" >&2\nexec '"
         << ZKL_BINARY << "' \"$@\"\n";
  script.close();
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The record numbers that begin the lines of a caller's listing, in its order.
inline std::vector<int> recordsListed(const std::string& listing) {
  std::vector<int> records;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    records.push_back(std::stoi(line));
  return records;
}

// The records of the sample data in key order when it is sorted as records of 37 bytes on the
// 20-byte name at offset 6: every record once, in name order.
inline const std::vector<int> kSampleDataByName = {7, 3, 16, 17, 14, 19, 12, 10, 15, 9,
                                                   1, 4, 6,  11, 2,  18, 8,  5,  13, 20};

}  // namespace zkl::testing
