// The example calling programs against this build's zklsort: the C++ caller run with the test's
// arguments, and the sample data of the demonstration as both callers list it. For the test
// programs that define ZKL_CALLER (the C++ caller) and ZKL_SAMPLE_DATA (examples/customers.dat).
#pragma once

#include <filesystem>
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
