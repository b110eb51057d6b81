#include "sortjob/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "sortjob/commandline.h"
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

// Three glyphs of three UTF-8 bytes each and 45 blanks: 48 columns on the screen but 54 bytes in
// the output. Comparisons of sizes must not mix this with kStatusText, which has one byte for each
// column.
const std::string kStatusGlyphs = "\xE2\x88\x99\xE2\x88\x99\xE2\x88\x99" + std::string(45, ' ');

// A job that sorts an empty data file: the frame's steps run around a job that shows nothing.
struct DriverFixture {
  explicit DriverFixture(bool withJob = true) : terminal(log), system(log) {
    // The calls on the run's directory go into the log beside the terminal's and the system's.
    files.observeCalls([this](const testing::FsCallRecord& call) {
      static const std::map<testing::FsCall, std::string> names{
          {testing::FsCall::OpenDirectory, "openCurrentDirectory"},
          {testing::FsCall::TryLock, "tryLockCurrentDirectory"},
          {testing::FsCall::WaitForLock, "waitForCurrentDirectoryLock"},
          {testing::FsCall::Unlock, "unlockCurrentDirectory"},
      };
      if (const auto name = names.find(call.call); name != names.end()) {
        log.push_back(name->second);
      }
    });
    terminal.cursor = platform::CursorPosition{5, 1};
    if (withJob) files.addFile("/SORTJOB.ZKL", "\"DATA.DAT\",10,\"T\",5,0\r\n");
    files.addFile("/DATA.DAT", "");
  }

  // The platform is put together anew for the run from the fixture's own fakes, so their state can
  // be set before the call and examined after it.
  int run() {
    platform::Platform platform{files, terminal, system};
    return runProgram(platform);
  }

  // Declared before the terminal and the system because members are constructed in this order and
  // both take the log in their constructors.
  EventLog log;
  FakeTerminal terminal;
  FakeSystem system;
  MemoryFileSystem files;
};

TEST(DriverTest, ShowsStatusAndClosingTextOnRow23AndEndsNormally) {
  DriverFixture f;
  EXPECT_EQ(f.run(), 0);
  // In order: hide the cursor, limit scrolling to rows 1 to 24, go to row 23 and show the status.
  // The closing text starts in column 27 over the status line's blanks; its 34 characters end in
  // column 60. The end steps then lift the scroll limit, clear row 25, put the cursor in column 61
  // right after the text and show it again.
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
  // 48 bytes of status text, 2 for the line end and 34 of closing text make 84. No line end
  // follows the closing text.
  EXPECT_EQ(f.terminal.output.size(), 84u);
}

// A terminal that console mode cannot drive gets the bytes of redirected mode, its glyphs UTF-8
// encoded: the job runs as on any terminal and ends normally.
TEST(DriverTest, TerminalsTheConsoleCannotDriveGetThePlainStream) {
  struct Case {
    const char* name;
    platform::TerminalSize size;
    bool controlSequences;
    bool utf8;
  };
  // Sizes are rows, then columns. With 26 columns the closing text, which starts in column 27,
  // would have no place, and with 23 rows the scroll limit at row 24 would lie outside the screen.
  // The dumb terminals have a fitting size and are turned down for their lack of control sequences
  // alone.
  const Case cases[] = {
      {"80 x 20", {20, 80}, true, true},           {"26 columns", {25, 26}, true, true},
      {"23 rows", {23, 80}, true, true},           {"dumb", {25, 80}, false, true},
      {"dumb, not UTF-8", {25, 80}, false, false}, {"huge", {65535, 65535}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverFixture f;
    f.terminal.terminalSize = c.size;
    f.terminal.controlSequences = c.controlSequences;
    f.terminal.utf8 = c.utf8;
    EXPECT_EQ(f.run(), 0);
    // The character set decides only how the glyphs are encoded: 54 bytes of status in UTF-8, 48
    // otherwise. The rest of the stream is the same for each case.
    EXPECT_EQ(f.terminal.output, (c.utf8 ? kStatusGlyphs : std::string(kStatusText)) +
                                     "\r\nReturning to program for search...");
    // The cursor position must not even be asked for in this mode.
    EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "cursorPosition"), 0);
    EXPECT_EQ(f.system.disposition, InterruptDisposition::Default);
  }
}

TEST(DriverTest, FailureOnASmallTerminalWaitsForAKeyWithoutControlSequences) {
  DriverFixture f(/*withJob=*/false);
  f.terminal.terminalSize = platform::TerminalSize{20, 80};
  // The key that ends the wait after the failure report.
  f.terminal.typedLater = {'x'};
  EXPECT_EQ(f.run(), 53);
  // The pattern has to match the entire output, so a stray control sequence anywhere fails the
  // test. The four digits after the module number are left open because they depend on the place
  // in the code that failed.
  EXPECT_THAT(f.terminal.output,
              MatchesRegex(kStatusGlyphs +
                           "\r\nFile not found in module ZKLSORT  at address 0002:[0-9A-F]{4}\r\n"
                           "\r\nHit any key to return to system\r\n"));
  EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "readKey"), 1);
  EXPECT_EQ(f.system.disposition, InterruptDisposition::Default);
}

// Before the start steps: the signals that become errors, the standard descriptors, then the
// lock; after the end steps the lock is given back, and after it only the line on standard error
// that explains a failure comes, last of all.
TEST(DriverTest, DescriptorsAndLockComeBeforeTheStartAndTheLockGoesLast) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failure" : "normal end");
    DriverFixture f(/*withJob=*/!fails);
    f.system.environment["NO87"] = "off";
    f.terminal.typedLater = {'x'};
    EXPECT_EQ(f.run(), fails ? 53 : 0);
    const EventLog start(f.log.begin(), f.log.begin() + 6);
    const EventLog expectedStart{"ignoreBrokenPipeAndFileSizeSignals",
                                 "ensureStandardDescriptors",
                                 "openCurrentDirectory",
                                 "tryLockCurrentDirectory",
                                 "write:off\r\n",
                                 "restoreOnStopSignals:"};
    EXPECT_EQ(start, expectedStart);
    const std::string line =
        fails ? "zklsort: no job file SORTJOB.ZKL in /; the calling program writes it there "
                "before it runs zklsort\n"
              : "";
    EXPECT_EQ(f.terminal.errors, line);
    const std::size_t last = fails ? 1 : 0;
    const EventLog end(f.log.end() - 3 - static_cast<std::ptrdiff_t>(last), f.log.end() - last);
    const EventLog expectedEnd{"disarmStopSignals", "restoreInterrupts", "unlockCurrentDirectory"};
    EXPECT_EQ(end, expectedEnd);
    if (fails) {
      EXPECT_EQ(f.log.back(), "error:" + line);
    }
    EXPECT_FALSE(f.files.lockHeld());
  }
}

TEST(DriverTest, RunWaitsForTheLockThatAnotherRunHolds) {
  DriverFixture f;
  f.files.addDirectory("/jobs/here");
  f.files.addFile("/jobs/here/SORTJOB.ZKL", "\"DATA.DAT\",10,\"T\",5,0\r\n");
  f.files.addFile("/jobs/here/DATA.DAT", "");
  f.files.setCurrentDirectory("/jobs/here");
  f.files.failCall(testing::FsCall::TryLock, 1, EWOULDBLOCK);
  EXPECT_EQ(f.run(), 0);
  EXPECT_EQ(f.terminal.errors, "zklsort: waiting for another run in /jobs/here to end\n");
  const auto waited = std::find(f.log.begin(), f.log.end(), "waitForCurrentDirectoryLock");
  ASSERT_NE(waited, f.log.end());
  EXPECT_EQ(*(waited - 1), "error:" + f.terminal.errors);
  EXPECT_TRUE(std::none_of(f.log.begin(), waited, [](const std::string& event) {
    return event.starts_with("write:") || event == "cursorPosition";
  }));
  EXPECT_EQ(f.log.back(), "unlockCurrentDirectory");
}

// The caller's lock, handed down on a descriptor the run inherited: the run goes on under it at
// once, as a run that found the lock free does (no waiting line, no wait), and takes no lock of its
// own. A caller's lock on another directory does not count: the run waits for the other run.
TEST(DriverTest, RunGoesOnUnderTheCallersLockAtOnce) {
  const auto inHere = [](DriverFixture& f) {
    f.files.addDirectory("/jobs/other");
    f.files.addFile("/jobs/here/SORTJOB.ZKL", "\"DATA.DAT\",10,\"T\",5,0\r\n");
    f.files.addFile("/jobs/here/DATA.DAT", "");
    f.files.setCurrentDirectory("/jobs/here");
  };
  DriverFixture alone;
  inHere(alone);
  ASSERT_EQ(alone.run(), 0);

  DriverFixture underCaller;
  inHere(underCaller);
  underCaller.files.holdCallerLock("/jobs/here");
  EXPECT_EQ(underCaller.run(), 0);
  EXPECT_EQ(underCaller.log, alone.log);
  EXPECT_EQ(underCaller.terminal.output, alone.terminal.output);
  EXPECT_EQ(underCaller.terminal.errors, "");
  EXPECT_FALSE(underCaller.files.lockHeld());
  EXPECT_FALSE(underCaller.files.exists("/jobs/here/SORTJOB.ZKL"));

  DriverFixture elsewhere;
  inHere(elsewhere);
  elsewhere.files.holdCallerLock("/jobs/other");
  elsewhere.files.failCall(testing::FsCall::TryLock, 1, EWOULDBLOCK);
  EXPECT_EQ(elsewhere.run(), 0);
  EXPECT_EQ(elsewhere.terminal.errors, "zklsort: waiting for another run in /jobs/here to end\n");
  EXPECT_EQ(std::count(elsewhere.log.begin(), elsewhere.log.end(), "waitForCurrentDirectoryLock"),
            1);
}

TEST(DriverTest, RunGoesOnWithoutALockThatCannotBeHad) {
  for (const bool busyFirst : {false, true}) {
    DriverFixture f;
    f.files.failCall(testing::FsCall::TryLock, 1, busyFirst ? EWOULDBLOCK : ENOLCK);
    f.files.failCall(testing::FsCall::WaitForLock, 1, ENOLCK);
    EXPECT_EQ(f.run(), 0);
    EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "waitForCurrentDirectoryLock"),
              busyFirst ? 1 : 0);
    EXPECT_EQ(f.terminal.errors.empty(), !busyFirst);
  }
}

TEST(DriverTest, StandardDescriptorsThatCannotBeMadeValidStopTheRunFirst) {
  DriverFixture f;
  f.system.standardDescriptorsResult = ENOENT;
  EXPECT_EQ(f.run(), 1);
  EXPECT_EQ(f.terminal.errors, kNoStandardDescriptorsLine);
  // The exact log shows that no lock is tried and no screen or signal step is started, so there is
  // nothing to undo. The job file stays for a later run.
  const EventLog expected{"ignoreBrokenPipeAndFileSizeSignals", "ensureStandardDescriptors",
                          "error:" + f.terminal.errors};
  EXPECT_EQ(f.log, expected);
  EXPECT_TRUE(f.files.exists("/SORTJOB.ZKL"));
}

// A file system that throws, as a call that runs out of memory (or a defect) would, at the first
// read of the data file.
class ThrowingFiles final : public platform::FileSystem {
 public:
  // Borrows the memory files, which must outlive this object. The thrower has to leave by an
  // exception: if it returned, the read would go on to the real data.
  ThrowingFiles(MemoryFileSystem& files, std::function<void()> thrower)
      : files_(files), throw_(std::move(thrower)) {}

  int open(const std::string& path, platform::Access access, platform::Links links,
           platform::FileHandle& handle) override {
    const int result = files_.open(path, access, links, handle);
    return noted(path, result, handle);
  }
  int createNew(const std::string& path, platform::FileHandle& handle) override {
    return files_.createNew(path, handle);
  }
  int close(platform::FileHandle handle) override { return files_.close(handle); }
  int readAt(platform::FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
             std::size_t& got) override {
    if (handle == data_) throw_();
    return files_.readAt(handle, offset, data, size, got);
  }
  int writeAt(platform::FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
              std::size_t& written) override {
    return files_.writeAt(handle, offset, data, size, written);
  }
  int size(platform::FileHandle handle, std::uint64_t& bytes) override {
    return files_.size(handle, bytes);
  }
  int truncate(platform::FileHandle handle, std::uint64_t length) override {
    return files_.truncate(handle, length);
  }
  int remove(const std::string& path) override { return files_.remove(path); }
  int list(const std::string& path, std::vector<platform::DirEntry>& entries) override {
    return files_.list(path, entries);
  }
  int status(const std::string& path, platform::Links links,
             platform::FileStatus& status) override {
    return files_.status(path, links, status);
  }
  int statusOf(platform::FileHandle handle, platform::FileStatus& status) override {
    return files_.statusOf(handle, status);
  }
  int currentDirectory(std::string& path) override { return files_.currentDirectory(path); }
  int openCurrentDirectory() override { return files_.openCurrentDirectory(); }
  platform::DirectoryLock tryLockCurrentDirectory() override {
    return files_.tryLockCurrentDirectory();
  }
  platform::DirectoryLock waitForCurrentDirectoryLock() override {
    return files_.waitForCurrentDirectoryLock();
  }
  void unlockCurrentDirectory() override { files_.unlockCurrentDirectory(); }

 private:
  int noted(const std::string& path, int result, platform::FileHandle handle) {
    if (result == 0 && path == "./DATA.DAT") data_ = handle;
    return result;
  }

  MemoryFileSystem& files_;
  std::function<void()> throw_;
  platform::FileHandle data_ = -1;
};

// Exhausted memory is the failure 7, any other exception a defect ("Unprintable error", exit
// status 1); both through the report, the key wait and the end steps, and then the line on
// standard error that says what the job was doing.
TEST(DriverTest, ExceptionsEndThroughTheReportAndTheEndSteps) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string message;
    int exitStatus;
    std::string line;
  };
  const std::string memoryLine =
      "zklsort: out of memory while reading record 1 of the data file /DATA.DAT: the memory of "
      "the process is exhausted; raise its memory limit (ulimit -v) if one is set\n";
  const std::string defectLine =
      "zklsort: internal error (Unprintable error) while reading record 1 of the data file "
      "/DATA.DAT; this is a fault of zklsort itself\n";
  // bad_array_new_length derives from bad_alloc and so must get the same report as plain lack of
  // memory. The thrown int has no exception class at all and is reached only by a handler that
  // catches everything.
  const Case cases[] = {
      {"memory", [] { throw std::bad_alloc(); }, "Out of memory", 7, memoryLine},
      {"array length", [] { throw std::bad_array_new_length(); }, "Out of memory", 7, memoryLine},
      {"another exception", [] { throw std::out_of_range("x"); }, "Unprintable error", 1,
       defectLine},
      {"no exception class", [] { throw 42; }, "Unprintable error", 1, defectLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverFixture f;
    // Replaces the empty data file: 50 bytes are five records of 10, so the job has a record 1 to
    // read.
    f.files.addFile("/DATA.DAT", std::string(50, 'd'));
    f.terminal.typedLater = {'x'};
    ThrowingFiles files(f.files, c.thrower);
    // Built by hand because the fixture's run() would use the memory files without the throwing
    // wrapper.
    platform::Platform platform{files, f.terminal, f.system};
    EXPECT_EQ(runProgram(platform), c.exitStatus);
    // Module 0003 places the failure in the sorting; failures in reading the job file carry 0002.
    EXPECT_THAT(f.terminal.output, HasSubstr(c.message + " in module ZKLSORT  at address 0003:"));
    EXPECT_THAT(f.terminal.output, HasSubstr("Hit any key to return to system"));
    EXPECT_TRUE(f.terminal.output.ends_with("\x1b[?25h")) << "the screen is given back";
    // The data file was open when the exception came, so this checks that unwinding closes it.
    EXPECT_EQ(f.files.openHandles(), 0u);
    EXPECT_EQ(f.system.disposition, InterruptDisposition::Default);
    EXPECT_EQ(f.terminal.errors, c.line);
    ASSERT_GE(f.log.size(), 2u);
    EXPECT_EQ(f.log[f.log.size() - 2], "unlockCurrentDirectory");
    EXPECT_EQ(f.log.back(), "error:" + c.line);
  }
}

TEST(DriverTest, FailureInTheJobIsLocatedInTheJobsCode) {
  DriverFixture f(/*withJob=*/false);
  // With redirected output there is no key wait: the pattern ends right after the location line,
  // and no key needs to be supplied.
  f.terminal.outputTerminal = false;
  EXPECT_EQ(f.run(), 53);
  EXPECT_THAT(
      f.terminal.output,
      MatchesRegex(std::string(kStatusText) +
                   "\r\nFile not found in module ZKLSORT  at address 0002:[0-9A-F]{4}\r\n"));
}

// The command line is answered before anything else: not a call of the file system, the lock,
// the signals or the standard descriptors; one write of the answer and nothing more. A standard
// output that refuses the help text or the version gets one line on standard error, in the
// system's words, and exit status 1.
TEST(DriverTest, TheCommandLineIsAnsweredBeforeAnythingElse) {
  struct Case {
    std::vector<const char*> arguments;
    int writeResult;  // what standard output answers a write with
    int exitStatus;
    EventLog events;
  };
  const std::string help = "write:" + std::string(kHelpText);
  const std::string version = "write:" + std::string(kVersionText);
  const Case cases[] = {
      {{"--help"}, 0, 0, {help}},
      {{"--version"}, 0, 0, {version}},
      {{"--version"},
       ENOSPC,
       1,
       {version, "error:zklsort: write error: No space left on device\n"}},
      {{"--help"}, ENOSPC, 1, {help, "error:zklsort: write error: No space left on device\n"}},
      {{"--help"}, EIO, 1, {help, "error:zklsort: write error: Input/output error\n"}},
      {{"--version"}, EPIPE, 1, {version, "error:zklsort: write error: Broken pipe\n"}},
      {{"--version"}, EBADF, 1, {version, "error:zklsort: write error: Bad file descriptor\n"}},
      {{"SORTJOB.ZKL"},
       0,
       2,
       {"error:zklsort: unexpected argument \"SORTJOB.ZKL\"; usage: zklsort [--help | --version] "
        "(the job comes from SORTJOB.ZKL in the current directory)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments.front()) + ", write result " +
                 std::to_string(c.writeResult));
    for (const bool withoutMemory : {false, true}) {
      DriverFixture f;
      f.system.environment["NO87"] = "off";
      f.terminal.writeResult = c.writeResult;
      platform::Platform platform{f.files, f.terminal, f.system};
      const int status = withoutMemory ? runWithoutMemory(platform, c.arguments)
                                       : runProgram(platform, c.arguments);
      EXPECT_EQ(status, c.exitStatus);
      EXPECT_EQ(f.log, c.events);
      EXPECT_TRUE(f.files.calls().empty());
      EXPECT_TRUE(f.files.exists("/SORTJOB.ZKL"));
    }
  }
}

// A run that finds no memory at its start reports 7 without a location, says so on standard error
// and does nothing else.
TEST(DriverTest, ARunWithoutMemoryReportsItAndSaysSo) {
  DriverFixture f;
  platform::Platform platform{f.files, f.terminal, f.system};
  EXPECT_EQ(runWithoutMemory(platform), 7);
  // Address 0000:0000 stands for no known location, since the failure comes before any module has
  // started.
  EXPECT_EQ(f.terminal.output, "\r\nOut of memory in module ZKLSORT  at address 0000:0000\r\n");
  EXPECT_EQ(f.terminal.errors, kNoMemoryAtStartLine);
  EXPECT_TRUE(f.files.calls().empty());
}

TEST(DriverTest, InterruptsAreIgnoredWhileTheJobRuns) {
  // A null new action makes sigaction only read the current one. The disposition belongs to the
  // whole process, so it is put back at the end for the tests that follow.
  struct sigaction saved {};
  sigaction(SIGINT, nullptr, &saved);
  DriverFixture f;
  platform::PosixSystem system;
  std::vector<InterruptDisposition> seen;
  // Samples the real disposition at each terminal write, the one moment where the test gets
  // control while the program is running.
  f.terminal.onWrite = [&] { seen.push_back(system.interruptDisposition()); };
  // The value before the run is compared rather than Default, because a process can inherit an
  // ignored interrupt from whatever started it.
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
