// The program as a caller runs it: the real binary in a fresh directory, standard input from
// /dev/null and standard output into a file.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zkl {
namespace {

using testing::TempDir;

using Outcome = testing::ProgramOutcome;

// Runs the program in `dir` with the test's environment, changed by `environment` (a variable
// mapped to nothing is removed).
Outcome runProgramIn(const TempDir& dir,
                     const std::map<std::string, std::optional<std::string>>& environment = {}) {
  return testing::runIn(dir.path(), {ZKL_BINARY}, environment);
}

const std::string kNormalOutput =
    "\xF9\xF9\xF9" + std::string(45, ' ') + "\r\nReturning to program for search...";

// A job over an empty data file: the frame runs around a job that shows nothing.
void writeEmptyJob(const TempDir& dir) {
  dir.write("SORTJOB.ZKL", "\"DATA.DAT\",10,\"T\",5,0\r\n");
  dir.write("DATA.DAT", "");
}

TEST(ProgramTest, RedirectedRunWritesTheStatusAndClosingTexts) {
  TempDir dir;
  writeEmptyJob(dir);
  const Outcome outcome = runProgramIn(dir, {{"NO87", std::nullopt}});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.output, kNormalOutput);
  EXPECT_EQ(outcome.output.size(), 84u);
}

TEST(ProgramTest, FailureReportFollowsTheStatusTextWithoutAKeyWait) {
  TempDir dir;  // no job file
  const Outcome outcome = runProgramIn(dir, {{"NO87", std::nullopt}});
  EXPECT_EQ(outcome.exitStatus, 53);
  const std::string report = "\r\nFile not found in module ZKLSORT  at address ";
  const std::size_t location = 48 + report.size();
  ASSERT_EQ(outcome.output.size(), location + 9 + 2) << outcome.output;
  EXPECT_EQ(outcome.output.substr(0, location), kNormalOutput.substr(0, 48) + report);
  EXPECT_EQ(outcome.output.substr(location + 4, 1), ":");
  EXPECT_TRUE(outcome.output.ends_with("\r\n"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ProgramTest, No87ValueComesFirst) {
  struct Case {
    std::string value;
    std::string first;
  };
  const Case cases[] = {{"", ""}, {"   ", ""}, {"  coprocessor off", "coprocessor off\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("NO87=" + c.value);
    TempDir dir;
    writeEmptyJob(dir);
    const Outcome outcome = runProgramIn(dir, {{"NO87", c.value}});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.output, c.first + kNormalOutput);
  }
}

}  // namespace
}  // namespace zkl
