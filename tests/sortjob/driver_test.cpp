#include "sortjob/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "platform/system.h"
#include "support/fake_terminal.h"
#include "support/memory_files.h"

namespace zkl {
namespace {

using platform::InterruptDisposition;
using testing::EventLog;
using testing::FakeSystem;
using testing::FakeTerminal;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::MemoryFileSystem;

const std::string kStatusGlyphs = "\xE2\x88\x99\xE2\x88\x99\xE2\x88\x99" + std::string(45, ' ');

// A job that sorts an empty data file: the frame's steps run around a job that shows nothing.
struct DriverFixture {
  explicit DriverFixture(bool withJob = true) : terminal(log), system(log) {
    terminal.cursor = platform::CursorPosition{5, 1};
    if (withJob) files.addFile("/SORTJOB.ZKL", "\"DATA.DAT\",10,\"T\",5,0\r\n");
    files.addFile("/DATA.DAT", "");
  }

  int run() {
    platform::Platform platform{files, terminal, system};
    return runProgram(platform);
  }

  EventLog log;
  FakeTerminal terminal;
  FakeSystem system;
  MemoryFileSystem files;
};

TEST(DriverTest, ShowsStatusAndClosingTextOnRow23AndEndsNormally) {
  DriverFixture f;
  EXPECT_EQ(f.run(), 0);
  EXPECT_EQ(f.terminal.output, "\x1b[?25l\x1b[1;24r\x1b[23;1H" + kStatusGlyphs +
                                   "\x1b[23;27HReturning to program for search..."
                                   "\x1b[r\x1b[25;1H\x1b[2K\x1b[23;61H\x1b[?25h");
  EXPECT_EQ(f.system.disposition, InterruptDisposition::Default);
}

TEST(DriverTest, RedirectedOutputGetsTheTwoTextsAndOneLineEnd) {
  DriverFixture f;
  f.terminal.outputTerminal = false;
  f.terminal.terminalSize = std::nullopt;
  EXPECT_EQ(f.run(), 0);
  EXPECT_EQ(f.terminal.output, std::string(kStatusText) + "\r\nReturning to program for search...");
  EXPECT_EQ(f.terminal.output.size(), 84u);
}

TEST(DriverTest, TooFewRowsFailWithTheReportTheKeyWaitAndTheEndSteps) {
  DriverFixture f;
  f.terminal.terminalSize = platform::TerminalSize{20, 80};
  f.terminal.typedLater = {'x'};
  EXPECT_EQ(f.run(), 5);
  const std::string& out = f.terminal.output;
  EXPECT_THAT(out, MatchesRegex(".*Illegal function call in module ZKLSORT  at address "
                                "0001:[0-9A-F]{4}.*Hit any key to return to system.*"));
  EXPECT_THAT(out, HasSubstr("\x1b[?25l\x1b[1;19r"));
  // Report from (5, 1): its line, the key wait's line, and the line end after the key.
  EXPECT_TRUE(out.ends_with("\x1b[r\x1b[20;1H\x1b[2K\x1b[9;1H\x1b[?25h")) << out;
  EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "readKey"), 1);
  EXPECT_EQ(f.system.disposition, InterruptDisposition::Default);
}

TEST(DriverTest, FailureInTheJobIsLocatedInTheJobsCode) {
  DriverFixture f(/*withJob=*/false);
  f.terminal.outputTerminal = false;
  EXPECT_EQ(f.run(), 53);
  EXPECT_THAT(
      f.terminal.output,
      MatchesRegex(std::string(kStatusText) +
                   "\r\nFile not found in module ZKLSORT  at address 0002:[0-9A-F]{4}\r\n"));
}

TEST(DriverTest, InterruptsAreIgnoredWhileTheJobRuns) {
  struct sigaction saved {};
  sigaction(SIGINT, nullptr, &saved);
  DriverFixture f;
  platform::PosixSystem system;
  std::vector<InterruptDisposition> seen;
  f.terminal.onWrite = [&] { seen.push_back(system.interruptDisposition()); };
  const InterruptDisposition before = system.interruptDisposition();
  platform::Platform platform{f.files, f.terminal, system};
  EXPECT_EQ(runProgram(platform), 0);
  ASSERT_EQ(seen.size(), 4u);  // taking the screen over, the two texts, giving it back
  EXPECT_EQ(seen, std::vector<InterruptDisposition>(4, InterruptDisposition::Ignored));
  EXPECT_EQ(system.interruptDisposition(), before);
  sigaction(SIGINT, &saved, nullptr);
}

}  // namespace
}  // namespace zkl
