// The example calling program in Python (examples/caller.py) against the real zklsort: it writes
// the job, runs the sort with its standard output read as bytes, relies on the exit status and
// reads the index, listing the records as the C++ caller does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "program/callers.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Outcome = testing::ProgramOutcome;

class PythonCallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    python = testing::findInPath("python3");
    ZKL_REQUIRE_TOOL(python, "python3 (package python3)");
    fs::copy_file(ZKL_SAMPLE_DATA, dir / "customers.dat");
  }
  std::string dataFile() const { return (dir / "customers.dat").string(); }

  // Runs caller.py with `args` (and this build's zklsort unless `zklsort` says otherwise).
  Outcome runPythonCaller(const std::vector<std::string>& args,
                          const std::string& zklsort = ZKL_BINARY) const {
    std::vector<std::string> argv = {python.string(), ZKL_PYTHON_CALLER, "--zklsort", zklsort};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::runIn(fs::current_path(), argv);
  }

  fs::path python;
  TempDir dir;
};

TEST_F(PythonCallerTest, ListsTheSampleDataInKeyOrder) {
  const Outcome outcome = runPythonCaller({dataFile(), "37", "T", "20", "6"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(testing::recordsListed(outcome.output), testing::kSampleDataByName);
  EXPECT_FALSE(dir.exists("SORTJOB.ZKL"));
}

// Text and numeric jobs: the same listing, byte for byte, as the C++ caller's.
TEST_F(PythonCallerTest, ListsRecordsAsTheCppCallerDoes) {
  for (const std::vector<std::string>& job :
       {std::vector<std::string>{dataFile(), "37", "T", "20", "6"},
        std::vector<std::string>{dataFile(), "37", "N", "10", "26"}}) {
    const Outcome fromPython = runPythonCaller(job);
    ASSERT_EQ(fromPython.exitStatus, 0) << fromPython.errors;
    const Outcome fromCpp = testing::runCaller(job);
    ASSERT_EQ(fromCpp.exitStatus, 0) << fromCpp.errors;
    EXPECT_EQ(fromPython.output, fromCpp.output) << job[2];
  }
}

// A failed sort: exit status 2, and the failure number and the report zklsort wrote on standard
// output shown on standard error, after the line of zklsort's own that explains the failure (the
// caller shows zklsort's standard error on its own); a job the job writer refuses, or a zklsort
// that cannot be run, with the reason alone; nothing listed.
TEST_F(PythonCallerTest, ReportsAFailedSort) {
  struct Case {
    std::vector<std::string> args;
    std::string zklsort;
    std::string explained;  // the start of zklsort's line; empty when zklsort did not run
    std::string report;
  };
  const std::vector<Case> cases = {
      // Refused by the job writer before a run.
      {{dataFile(), "37", "T", "20", "30"},
       ZKL_BINARY,
       "",
       "the key offset 30 plus the key length 20 is 50, more than the record length 37\n"},
      {{(dir / "missing.dat").string(), "37", "T", "20", "6"},
       ZKL_BINARY,
       "zklsort: the data file " + (dir / "missing.dat").string(),
       "zklsort failed with exit status 53: File not found in module ZKLSORT  at address "},
      {{dataFile(), "37", "T", "20", "6"},
       (dir / "no-zklsort").string(),
       "",
       "cannot run " + (dir / "no-zklsort").string() + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = runPythonCaller(c.args, c.zklsort);
    EXPECT_EQ(outcome.exitStatus, 2) << c.report;
    EXPECT_EQ(outcome.output, "");
    const std::size_t callerLine = c.explained.empty() ? 0 : outcome.errors.find('\n') + 1;
    EXPECT_EQ(outcome.errors.rfind(c.explained, 0), 0u) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("caller.py: " + c.report), callerLine) << outcome.errors;
  }
}

// The callers' exchange: the caller holds the directory's lock while zklsort runs and hands it
// down (pass_fds), so zklsort goes on under it without a word (a zklsort that waited for it would
// never end); once the caller has read the index, the lock is free again.
TEST_F(PythonCallerTest, HoldsTheDirectorysLockAroundTheSortAndHandsItDown) {
  const fs::path flock = testing::findInPath("flock");
  ZKL_REQUIRE_TOOL(flock, "flock (package util-linux)");
  const TempDir tools;
  const fs::path zklsort = testing::writeLockReportingZklsort(tools.path(), flock);
  const Outcome outcome = testing::runWithin(dir.path(),
                                             {python.string(), ZKL_PYTHON_CALLER, "--zklsort",
                                              zklsort.string(), dataFile(), "37", "T", "20", "6"},
                                             std::chrono::seconds(30));
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(testing::recordsListed(outcome.output), testing::kSampleDataByName);
  EXPECT_EQ(outcome.errors, "lock 7\n");
  const Outcome after = testing::runIn(dir.path(), {flock.string(), "-n", "-E", "7", ".", "true"});
  EXPECT_EQ(after.exitStatus, 0);
}

TEST_F(PythonCallerTest, HelpShowsTheUsage) {
  const Outcome outcome =
      testing::runIn(fs::current_path(), {python.string(), ZKL_PYTHON_CALLER, "--help"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(outcome.output.rfind("usage: caller.py [-h] [--zklsort ZKLSORT]", 0), 0u)
      << outcome.output;
  EXPECT_NE(outcome.output.find("DATAFILE RECLEN KEYTYPE KEYLEN KEYOFFSET"), std::string::npos);
}

}  // namespace
}  // namespace zkl
