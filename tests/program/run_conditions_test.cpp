// The program under the conditions a caller's process may set: closed standard descriptors, another
// run in the same directory, limits of memory and file size, a standard output nobody reads, and
// the stop signals while a run waits for another. The real binary in fresh temporary directories;
// after each run the data file is byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

extern char** environ;

namespace zkl {
namespace {

using namespace std::chrono_literals;
using testing::describeEnd;
using testing::TempDir;

const std::string kStatusBytes = "\xF9\xF9\xF9" + std::string(45, ' ');
const std::string kGoodOutput = kStatusBytes + "\r\nReturning to program for search...";

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory takes terabytes of address space: no limit of it can hold.
constexpr bool kAddressSpaceLimitsWork = false;
#else
constexpr bool kAddressSpaceLimitsWork = true;
#endif

// How one run of the program is started.
struct Launch {
  std::vector<int> closed;             // standard descriptors closed before it starts
  int output = -1;                     // standard output; -1: a file of the run
  std::optional<rlim_t> addressSpace;  // RLIMIT_AS in bytes
  std::optional<rlim_t> fileSize;      // RLIMIT_FSIZE in bytes
};

Launch closing(std::vector<int> descriptors) {
  Launch launch;
  launch.closed = std::move(descriptors);
  return launch;
}
Launch writingTo(int output) {
  Launch launch;
  launch.output = output;
  return launch;
}
Launch limitingMemoryTo(rlim_t bytes) {
  Launch launch;
  launch.addressSpace = bytes;
  return launch;
}
Launch limitingFilesTo(rlim_t bytes) {
  Launch launch;
  launch.fileSize = bytes;
  return launch;
}

// One run of the program in a directory, standard input from /dev/null, standard output and
// standard error into files outside that directory (unless the launch says otherwise), NO87
// unset. Killed when it has not ended by the time it is waited for.
class ProgramRun {
 public:
  ProgramRun(const std::filesystem::path& dir, const Launch& launch = {}) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("NO87=")) variables.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string binary = ZKL_BINARY;
    char* const argv[] = {binary.data(), nullptr};
    const std::string outputPath = (capture_ / "stdout").string();
    const std::string errorsPath = (capture_ / "stderr").string();

    pid_ = fork();
    if (pid_ != 0) return;
    const int input = open("/dev/null", O_RDONLY);
    const int output = launch.output >= 0
                           ? launch.output
                           : open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(errors, 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    for (int fd = 3; fd < 64; ++fd)
      close(fd);
    for (const int fd : launch.closed)
      close(fd);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (launch.fileSize) {
      const rlimit limit{*launch.fileSize, *launch.fileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.addressSpace) {
      const rlimit limit{*launch.addressSpace, *launch.addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  ~ProgramRun() { (void)wait(); }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }

  // The status as waitpid gives it; the run is killed when it has not ended within `limit`.
  int wait(std::chrono::milliseconds limit = 60s) {
    if (status_) return *status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    status_ = status;
    return status;
  }
  // "exit N" or "killed by N", once ended.
  std::string end() { return describeEnd(wait()); }
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    return true;
  }

  std::string output() const { return read("stdout"); }
  std::string errors() const { return read("stderr"); }

 private:
  std::string read(std::string_view name) const {
    return capture_.exists(name) ? capture_.read(name) : std::string();
  }

  TempDir capture_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Waits a bounded time for `done`.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string exitWith(int status) {
  return "exit " + std::to_string(status);
}
std::string killedBy(int signal) {
  return "killed by " + std::to_string(signal);
}

// A job of `count` records of `recordLength` bytes, keyed on the first `keyLength` bytes (text
// keys: letters; numeric keys: amounts), in a random order.
struct Job {
  std::string jobFile;
  std::string data;
};

Job makeJob(int count, int recordLength, int keyLength, bool numeric, unsigned seed = 1,
            const std::string& dataName = "DATA.DAT") {
  std::mt19937 random(seed);
  Job job;
  job.jobFile = "\"" + dataName + "\"," + std::to_string(recordLength) + ",\"" +
                (numeric ? "N" : "T") + "\"," + std::to_string(keyLength) + ",0\r\n";
  for (int n = 0; n < count; ++n) {
    std::string key;
    if (numeric) {
      key = std::to_string(random() % 100000) + "." + std::to_string(random() % 100);
    } else {
      for (int i = 0; i < keyLength; ++i)
        key.push_back(static_cast<char>('A' + random() % 26));
    }
    key.resize(static_cast<std::size_t>(keyLength), ' ');
    std::string record = key + std::string(static_cast<std::size_t>(recordLength - keyLength), '#');
    job.data += record;
  }
  return job;
}

void writeJob(const TempDir& dir, const Job& job, const std::string& dataName = "DATA.DAT") {
  dir.write("SORTJOB.ZKL", job.jobFile);
  dir.write(dataName, job.data);
}

// The index an unhindered run of `job` gives.
std::string referenceIndex(const Job& job) {
  TempDir dir;
  writeJob(dir, job);
  ProgramRun run(dir.path());
  EXPECT_EQ(run.end(), exitWith(0));
  return dir.read("SRTDLIST.ZKL");
}

bool holds(const std::string& file, std::string_view bytes) {
  return file.find(bytes) != std::string::npos;
}

// ---- Closed standard descriptors.

// A closed standard descriptor is opened on /dev/null first, so no file of the run takes it and
// the failure report goes nowhere: not into the work file, not into the index file.
TEST(RunConditionsTest, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
  // A missing data file fails after the work file was created; with descriptor 1 closed the work
  // file would be descriptor 1. The line that explains the failure goes to standard error while
  // it is open, and nowhere else.
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1}, {0, 1}, {0, 1, 2}}) {
    SCOPED_TRACE("closed: " + std::to_string(closed.size()));
    TempDir dir;
    dir.write("SORTJOB.ZKL", "\"MISSING.DAT\",10,\"T\",5,0\r\n");
    ProgramRun run(dir.path(), closing(closed));
    EXPECT_EQ(run.end(), exitWith(53));
    ASSERT_TRUE(dir.exists("RUNSPOOL.IC"));
    EXPECT_EQ(dir.read("RUNSPOOL.IC"), "");
    const bool errorsClosed = std::find(closed.begin(), closed.end(), 2) != closed.end();
    EXPECT_EQ(run.errors(), errorsClosed ? ""
                                         : "zklsort: the data file " +
                                               std::filesystem::canonical(dir.path()).string() +
                                               "/MISSING.DAT (item 1 of the job file: "
                                               "\"MISSING.DAT\") does not exist; check the data "
                                               "file name in the job file\n");
  }
  // A text store that has no room for the merge's sentinel fails after the index file was
  // opened; with descriptors 0 and 1 closed the index file would be descriptor 1. Some number of
  // 5,000-byte records leaves just that little room, whatever the directory's name.
  bool indexOpenAtTheFailure = false;
  for (int records = 1; records <= 12; ++records) {
    SCOPED_TRACE(std::to_string(records) + " records");
    TempDir dir;
    const Job job = makeJob(records, 5000, 5000, false);
    writeJob(dir, job);
    ProgramRun run(dir.path(), closing({0, 1}));
    const std::string end = run.end();
    EXPECT_TRUE(end == exitWith(0) || end == exitWith(14)) << end;
    for (const char* file : {"RUNSPOOL.IC", "SRTDLIST.ZKL"}) {
      if (dir.exists(file)) {
        EXPECT_FALSE(holds(dir.read(file), "in module ZKLSORT")) << file;
        EXPECT_FALSE(holds(dir.read(file), kStatusBytes)) << file;
      }
    }
    if (end == exitWith(14) && dir.exists("SRTDLIST.ZKL")) {
      indexOpenAtTheFailure = true;
      EXPECT_EQ(dir.read("SRTDLIST.ZKL"), "");
    }
    EXPECT_EQ(dir.read("DATA.DAT"), job.data);
  }
  EXPECT_TRUE(indexOpenAtTheFailure) << "no case failed with the index file open";
}

TEST(RunConditionsTest, AJobRunsWithEveryStandardDescriptorClosed) {
  const Job job = makeJob(3000, 12, 8, false);
  const std::string index = referenceIndex(job);
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1, 2}}) {
    TempDir dir;
    writeJob(dir, job);
    ProgramRun run(dir.path(), closing(closed));
    EXPECT_EQ(run.end(), exitWith(0));
    EXPECT_EQ(dir.read("SRTDLIST.ZKL"), index);
    EXPECT_EQ(dir.read("DATA.DAT"), job.data);
    EXPECT_EQ(run.output(), std::find(closed.begin(), closed.end(), 1) == closed.end()
                                ? kGoodOutput
                                : std::string());
  }
}

// ---- One run in a directory at a time.

std::string waitingLine(const TempDir& dir) {
  return "zklsort: waiting for another run in " + std::filesystem::canonical(dir.path()).string() +
         " to end\n";
}

// A holder of the directory's lock: the flock command, holding it until its standard input ends.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& dir) {
    int ends[2];
    if (pipe(ends) != 0) return;
    const std::string flock = testing::findInPath("flock").string();
    const std::string locked = (dir / "..").string() + "/" + dir.filename().string() + ".locked";
    marker_ = locked;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ends[0], 0);
      close(ends[0]);
      close(ends[1]);
      execl(flock.c_str(), flock.c_str(), "--exclusive", dir.c_str(), "/bin/sh", "-c",
            ("echo > '" + locked + "'; cat > /dev/null").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[0]);
    release_ = ends[1];
  }
  ~LockHolder() {
    release();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove(marker_, ignored);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const {
    return waitFor([&] { return std::filesystem::exists(marker_); });
  }
  void release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  std::string marker_;
};

TEST(RunConditionsTest, ARunWaitsForTheLockThatFlockHolds) {
  ZKL_REQUIRE_TOOL(testing::findInPath("flock"), "flock (package util-linux)");
  TempDir dir;
  const Job job = makeJob(2500, 10, 6, false);
  writeJob(dir, job);
  const std::string index = referenceIndex(job);
  LockHolder holder(dir.path());
  ASSERT_TRUE(holder.held());
  ProgramRun run(dir.path());
  ASSERT_TRUE(waitFor([&] { return !run.errors().empty(); })) << "no waiting line";
  EXPECT_EQ(run.errors(), waitingLine(dir));
  std::this_thread::sleep_for(100ms);
  // Waiting, before its start: nothing written, nothing read or made.
  EXPECT_FALSE(run.ended());
  EXPECT_EQ(run.output(), "");
  EXPECT_TRUE(dir.exists("SORTJOB.ZKL"));
  EXPECT_FALSE(dir.exists("RUNSPOOL.IC"));
  holder.release();
  EXPECT_EQ(run.end(), exitWith(0));
  EXPECT_EQ(run.output(), kGoodOutput);
  EXPECT_EQ(run.errors(), waitingLine(dir));
  EXPECT_EQ(dir.read("SRTDLIST.ZKL"), index);
  EXPECT_EQ(dir.read("DATA.DAT"), job.data);
}

// The caller's lock: a run started under flock(1), which holds the directory's lock and hands its
// descriptor down, or from a shell that holds it on a descriptor of its own, goes on under it at
// once: nothing on standard error, the index of its job. The lock stays the caller's after the
// run: another open of the directory cannot take it until the caller lets it go.
TEST(RunConditionsTest, ARunUnderTheCallersLockGoesOnAtOnce) {
  const std::filesystem::path flockCommand = testing::findInPath("flock");
  ZKL_REQUIRE_TOOL(flockCommand, "flock (package util-linux)");
  const std::string flock = flockCommand.string();
  const Job job = makeJob(2500, 10, 6, false);
  const std::string index = referenceIndex(job);
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string output;
  };
  const std::string runThenTry =
      "\"$0\" < /dev/null > /dev/null; echo \"run $?\"; flock -n -E 7 . true; echo \"after $?\"";
  const Case cases[] = {
      {"flock . zklsort", {flock, ".", ZKL_BINARY}, kGoodOutput},
      {"flock DIR zklsort", {flock, dir.path().string(), ZKL_BINARY}, kGoodOutput},
      {"flock . sh", {flock, ".", "/bin/sh", "-c", runThenTry, ZKL_BINARY}, "run 0\nafter 7\n"},
      {"a shell's descriptor 9",
       {"/bin/sh", "-c", "exec 9< . && flock 9 && " + runThenTry, ZKL_BINARY},
       "run 0\nafter 7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeJob(dir, job);
    const auto outcome = testing::runWithin(dir.path(), c.argv, 30s);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(dir.read("SRTDLIST.ZKL"), index);
    EXPECT_FALSE(dir.exists("SORTJOB.ZKL"));
    EXPECT_EQ(dir.read("DATA.DAT"), job.data);
    dir.write("SRTDLIST.ZKL", "");
  }
}

// While a run waits for the lock, the stop signals and Ctrl-C have their default effect: the run
// ends at once and leaves the job file as it was.
TEST(RunConditionsTest, SignalsEndARunThatWaitsForTheLock) {
  ZKL_REQUIRE_TOOL(testing::findInPath("flock"), "flock (package util-linux)");
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const Job job = makeJob(10, 10, 6, false);
    writeJob(dir, job);
    LockHolder holder(dir.path());
    ASSERT_TRUE(holder.held());
    ProgramRun run(dir.path());
    ASSERT_TRUE(waitFor([&] { return !run.errors().empty(); }));
    kill(run.pid(), signal);
    EXPECT_EQ(run.end(), killedBy(signal));
    EXPECT_EQ(run.output(), "");
    EXPECT_EQ(dir.read("SORTJOB.ZKL"), job.jobFile);
    EXPECT_FALSE(dir.exists("RUNSPOOL.IC"));
    EXPECT_EQ(dir.read("DATA.DAT"), job.data);
  }
}

// Two callers in one directory: the second run waits until the first has ended, so each gets the
// index of its own job. The first run is held at its very end (its closing text goes to a pipe
// that nobody reads yet), after its index is complete and its job file gone, with its lock held.
TEST(RunConditionsTest, ASecondRunWaitsForTheFirstAndNeitherGetsTheOthersIndex) {
  TempDir dir;
  const Job first = makeJob(4500, 16, 10, false, 1, "FIRST.DAT");
  const Job second = makeJob(3000, 12, 8, true, 2, "SECOND.DAT");
  const std::string firstIndex = [&] {
    TempDir other;
    writeJob(other, first, "FIRST.DAT");
    ProgramRun run(other.path());
    EXPECT_EQ(run.end(), exitWith(0));
    return other.read("SRTDLIST.ZKL");
  }();
  const std::string secondIndex = [&] {
    TempDir other;
    writeJob(other, second, "SECOND.DAT");
    ProgramRun run(other.path());
    EXPECT_EQ(run.end(), exitWith(0));
    return other.read("SRTDLIST.ZKL");
  }();

  // A pipe of one page, filled but for the status text: the closing text then waits.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(fcntl(ends[1], F_GETPIPE_SZ), 4096);
  const std::string filler(4096 - kStatusBytes.size(), 'f');
  ASSERT_EQ(write(ends[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

  writeJob(dir, first, "FIRST.DAT");
  ProgramRun one(dir.path(), writingTo(ends[1]));
  close(ends[1]);
  ASSERT_TRUE(waitFor([&] {
    return !dir.exists("SORTJOB.ZKL") && !dir.exists("RUNSPOOL.IC") && dir.exists("SRTDLIST.ZKL") &&
           dir.read("SRTDLIST.ZKL").size() == firstIndex.size();
  })) << "the first run did not reach its end";
  std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(one.ended()) << "the first run did not wait for its closing text";

  writeJob(dir, second, "SECOND.DAT");
  ProgramRun two(dir.path());
  ASSERT_TRUE(waitFor([&] { return !two.errors().empty(); })) << "no waiting line";
  EXPECT_EQ(two.errors(), waitingLine(dir));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(two.ended());
  EXPECT_EQ(dir.read("SRTDLIST.ZKL"), firstIndex);
  EXPECT_EQ(dir.read("SORTJOB.ZKL"), second.jobFile);

  std::string firstOutput;
  char buffer[4096];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
    firstOutput.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  EXPECT_EQ(one.end(), exitWith(0));
  EXPECT_EQ(firstOutput, filler + kGoodOutput);
  EXPECT_EQ(two.end(), exitWith(0));
  EXPECT_EQ(two.output(), kGoodOutput);
  EXPECT_EQ(dir.read("SRTDLIST.ZKL"), secondIndex);
  EXPECT_FALSE(dir.exists("SORTJOB.ZKL"));
  EXPECT_EQ(dir.read("FIRST.DAT"), first.data);
  EXPECT_EQ(dir.read("SECOND.DAT"), second.data);
}

// ---- Limits.

// A run that never reached the program: the dynamic loader gave up (exit 127), or the system could
// not map the program, or a statically linked program's start-up code found no memory before
// `main` (killed by SIGSEGV, nothing written on either output).
bool notStarted(ProgramRun& run) {
  const std::string end = run.end();
  return end == exitWith(127) ||
         (end == killedBy(SIGSEGV) && run.output().empty() && run.errors().empty());
}

// A series of address-space limits, from just above the least the program starts with to what a
// full job needs: each run ends normally with the index, or with the report of 7 "Out of memory";
// never by a signal.
TEST(RunConditionsTest, ExhaustedMemoryEndsWithOutOfMemoryAtEveryLimit) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "address-space limits and the sanitizer";
  const std::regex report(
      "(" + kStatusBytes +
      ")?\r\nOut of memory in module ZKLSORT  at address [0-9A-F]{4}:[0-9A-F]{4}"
      "\r\n");
  // The line on standard error: what the job was doing, or, when no memory was left to say that,
  // the message alone; at the start, the line of a run that found no memory at all.
  const std::regex line(
      "zklsort: (out of memory (while [^\n]*|at the end of the run): the memory of the process "
      "is exhausted; raise its memory limit \\(ulimit -v\\) if one is set|Out of memory \\(no "
      "memory was left to say more\\)|out of memory: the process found no memory to start "
      "with; raise its memory limit \\(ulimit -v\\) if one is set)\n");
  for (const bool numeric : {false, true}) {
    SCOPED_TRACE(numeric ? "numeric" : "text");
    const Job job = makeJob(32767, 20, 10, numeric);
    const std::string index = referenceIndex(job);
    // About the least limit the program starts with: below it the run does not start.
    rlim_t limit = 512 << 10;
    for (;; limit += 256 << 10) {
      TempDir dir;
      writeJob(dir, job);
      ProgramRun run(dir.path(), limitingMemoryTo(limit));
      if (!notStarted(run)) break;
      ASSERT_LT(limit, rlim_t{256} << 20) << "the program never started";
    }
    int normalEnds = 0;
    int failures = 0;
    for (limit -= 256 << 10; normalEnds < 3; limit += 16 << 10) {
      SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
      TempDir dir;
      writeJob(dir, job);
      ProgramRun run(dir.path(), limitingMemoryTo(limit));
      const std::string end = run.end();
      EXPECT_EQ(dir.read("DATA.DAT"), job.data);
      if (notStarted(run)) continue;
      if (end == exitWith(0)) {
        ++normalEnds;
        EXPECT_EQ(run.output(), kGoodOutput);
        EXPECT_EQ(dir.read("SRTDLIST.ZKL"), index);
        continue;
      }
      ASSERT_EQ(end, exitWith(7)) << run.output() << run.errors();
      ++failures;
      EXPECT_TRUE(std::regex_match(run.output(), report)) << run.output();
      EXPECT_TRUE(std::regex_match(run.errors(), line)) << run.errors();
    }
    EXPECT_GT(failures, 10);
  }
}

// Beyond the file size limit a write fails as "Disk full"; the signal of the limit is ignored.
TEST(RunConditionsTest, TheFileSizeLimitFailsTheWriteWithDiskFull) {
  const Job job = makeJob(20000, 20, 10, false);
  TempDir dir;
  writeJob(dir, job);
  ProgramRun run(dir.path(), limitingFilesTo(rlim_t{100} << 10));
  EXPECT_EQ(run.end(), exitWith(61));
  EXPECT_TRUE(std::regex_match(run.output(),
                               std::regex(kStatusBytes + "\r\nDisk full in module ZKLSORT  at "
                                                         "address 0003:[0-9A-F]{4}\r\n")))
      << run.output();
  EXPECT_LE(std::filesystem::file_size(dir / "RUNSPOOL.IC"), 100u << 10);
  EXPECT_FALSE(dir.exists("SRTDLIST.ZKL"));
  EXPECT_EQ(dir.read("DATA.DAT"), job.data);
}

// Standard output to a reader that has gone away: what the program writes there is dropped, and
// the job is done all the same.
TEST(RunConditionsTest, OutputToAReaderThatHasGoneIsDropped) {
  const Job job = makeJob(2500, 10, 6, false);
  const std::string index = referenceIndex(job);
  TempDir dir;
  writeJob(dir, job);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  ProgramRun run(dir.path(), writingTo(ends[1]));
  close(ends[1]);
  EXPECT_EQ(run.end(), exitWith(0));
  ASSERT_TRUE(dir.exists("SRTDLIST.ZKL"));
  EXPECT_EQ(dir.read("SRTDLIST.ZKL"), index);
  EXPECT_EQ(dir.read("DATA.DAT"), job.data);
}

}  // namespace
}  // namespace zkl
