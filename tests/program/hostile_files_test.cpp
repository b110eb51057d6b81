// The real binary among hostile files: links planted where the program writes, other spellings
// of the data file, special files as the job file or the data file, data files of 4 GiB, names
// that differ only in case, and a run short of descriptors. Each run must end (a hang is killed
// and fails), with the exit status and the report the rules give, the data file and every file
// outside the directory unchanged, and nothing written where the run failed before writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using Outcome = testing::ProgramOutcome;

constexpr std::string_view kJobFile = "SORTJOB.ZKL";
constexpr std::string_view kWorkFile = "RUNSPOOL.IC";
constexpr std::string_view kIndexFile = "SRTDLIST.ZKL";
// Four records of 4 bytes, in the reverse of their key order.
constexpr std::string_view kData = "DDDDCCCCBBBBAAAA";
const std::string kStatusBytes = "\xF9\xF9\xF9" + std::string(45, ' ');
const std::string kGoodOutput = kStatusBytes + "\r\nReturning to program for search...";
// Long enough for any run of these tests; a run still going then hangs, and is killed.
constexpr std::chrono::seconds kTimeLimit{20};

// The job file of a text sort of 4-byte records on their whole record.
std::string jobFor(std::string_view dataFileName) {
  return "\"" + std::string(dataFileName) + "\",4,\"T\",4,0\r\n";
}

Outcome runProgramIn(const TempDir& dir, const testing::EnvironmentChanges& extra = {}) {
  testing::EnvironmentChanges environment = extra;
  environment["NO87"] = std::nullopt;
  return testing::runWithin(dir.path(), {ZKL_BINARY}, kTimeLimit, environment);
}

std::string_view messageOf(int number) {
  switch (number) {
    case 6:
      return "Overflow";
    case 53:
      return "File not found";
    case 55:
      return "File already open";
    case 57:
      return "Device I/O error";
    case 75:
      return "Path/File access error";
  }
  return "?";
}

// A failing run: the status text, then the failure report on a line of its own, the failure
// number as the exit status.
void expectFailureReport(const Outcome& outcome, int number) {
  ASSERT_NE(outcome.exitStatus, -1) << "the run did not end";
  EXPECT_EQ(outcome.exitStatus, number);
  const std::string head =
      kStatusBytes + "\r\n" + std::string(messageOf(number)) + " in module ZKLSORT  at address ";
  const std::string& out = outcome.output;
  ASSERT_EQ(out.size(), head.size() + 9 + 2) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out[head.size() + 4], ':');
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

// What a directory holds, entry by entry, as lstat sees it: a regular file's inode, size, time of
// change and (up to 1 MiB) bytes; a link's target; the kind of anything else.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path path = entry.path();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    std::string what;
    if (S_ISREG(st.st_mode)) {
      what = "file " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      if (st.st_size <= (1 << 20)) {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        const int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::read(fd, bytes.data(), bytes.size()), st.st_size);
        ::close(fd);
        what += " [" + bytes + "]";
      }
    } else if (S_ISLNK(st.st_mode)) {
      what = "link -> " + fs::read_symlink(path).string();
    } else if (S_ISFIFO(st.st_mode)) {
      what = "fifo";
    } else if (S_ISDIR(st.st_mode)) {
      what = "directory";
    } else {
      what = "other";
    }
    tree[path.filename().string()] = what;
  }
  return tree;
}

// The directory of the job and, beside it, one the program has no business in.
struct Dirs {
  TempDir job;
  TempDir outside;
  Dirs() { outside.write("OTHER", "a file outside the job's directory"); }
};

enum class WorkFile {
  None,   // the program made no work file
  Empty,  // it made one and wrote nothing into it
  Runs,   // it wrote runs into it
};

struct FailingCase {
  const char* what;
  std::function<void(const Dirs&)> setUp;  // the job file and whatever else the case needs
  int failure;
  bool jobFileKept;  // the run failed before it deleted the job file
  WorkFile work;     // when there was no work file before the run
};

// Runs each case in fresh directories: it must fail with its number before it writes anything it
// must not, leaving every entry there was unchanged but the job file (deleted once read) and the
// work file it made, and making nothing else.
void runFailingCases(const std::vector<FailingCase>& cases) {
  for (const FailingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Dirs dirs;
    c.setUp(dirs);
    const auto before = treeOf(dirs.job.path());
    const auto outsideBefore = treeOf(dirs.outside.path());

    expectFailureReport(runProgramIn(dirs.job), c.failure);

    auto after = treeOf(dirs.job.path());
    for (const auto& [name, what] : before) {
      if (name == kJobFile && !c.jobFileKept) {
        EXPECT_EQ(after.count(name), 0u) << "the job file is deleted once read";
        continue;
      }
      EXPECT_EQ(after[name], what) << name << " is unchanged";
      after.erase(name);
    }
    if (before.count(std::string(kWorkFile)) == 0 && c.work != WorkFile::None) {
      ASSERT_EQ(after.count(std::string(kWorkFile)), 1u) << "the work file stays behind";
      const bool empty = fs::file_size(dirs.job / kWorkFile) == 0;
      EXPECT_EQ(empty, c.work == WorkFile::Empty) << after[std::string(kWorkFile)];
      after.erase(std::string(kWorkFile));
    }
    EXPECT_TRUE(after.empty()) << "made: " << after.begin()->first;
    EXPECT_EQ(treeOf(dirs.outside.path()), outsideBefore);
  }
}

void withData(const Dirs& dirs, std::string_view jobName = "DATA.DAT",
              std::string_view dataFile = "DATA.DAT") {
  dirs.job.write(kJobFile, jobFor(jobName));
  dirs.job.write(dataFile, kData);
}

void link(const Dirs& dirs, std::string_view name, const fs::path& target) {
  fs::create_symlink(target, dirs.job / name);
}

void fifo(const fs::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// A data file that is the index file or the work file, under any name, link or spelling, is
// refused at its open (75 for the index file, 55 for the work file), and a work file or index
// file that is a link, or has a second name, is refused at its own open: the data file is never
// written.
TEST(HostileFilesTest, LinksToTheDataFileAreRefusedBeforeAnythingIsWritten) {
  runFailingCases({
      {"SRTDLIST.ZKL a symbolic link to the data file",
       [](const Dirs& d) {
         withData(d);
         link(d, kIndexFile, "DATA.DAT");
       },
       75, false, WorkFile::Empty},
      {"SRTDLIST.ZKL a hard link to the data file",
       [](const Dirs& d) {
         withData(d);
         fs::create_hard_link(d.job / "DATA.DAT", d.job / kIndexFile);
       },
       75, false, WorkFile::Empty},
      {"RUNSPOOL.IC a symbolic link to the data file",
       [](const Dirs& d) {
         withData(d);
         link(d, kWorkFile, d.job / "DATA.DAT");
       },
       75, false, WorkFile::None},
      {"RUNSPOOL.IC a hard link to the data file",  // refused at its own open: two names
       [](const Dirs& d) {
         withData(d);
         fs::create_hard_link(d.job / "DATA.DAT", d.job / kWorkFile);
       },
       75, false, WorkFile::None},
      {"the data file named lnk/SRTDLIST.ZKL, lnk a link to .",
       [](const Dirs& d) {
         withData(d, "lnk/SRTDLIST.ZKL", kIndexFile);
         link(d, "lnk", ".");
       },
       75, false, WorkFile::Empty},
      {"the data file named /proc/self/cwd/RUNSPOOL.IC",
       [](const Dirs& d) { withData(d, "/proc/self/cwd/RUNSPOOL.IC", kWorkFile); }, 55, false,
       WorkFile::None},
      {"the data file named by the index file's name in lower case",
       [](const Dirs& d) { withData(d, "srtdlist.zkl", "srtdlist.zkl"); }, 75, false,
       WorkFile::Empty},
  });
}

// A link planted as the index file or the work file, to a file outside the directory or to none,
// is never followed: the run fails with 75 at that file's open and changes nothing outside.
TEST(HostileFilesTest, PlantedLinksAreNeverWrittenThrough) {
  runFailingCases({
      {"SRTDLIST.ZKL a link to a file outside",
       [](const Dirs& d) {
         withData(d);
         link(d, kIndexFile, d.outside / "OTHER");
       },
       75, false, WorkFile::Runs},
      {"SRTDLIST.ZKL a link to a missing file outside",
       [](const Dirs& d) {
         withData(d);
         link(d, kIndexFile, d.outside / "NEW");
       },
       75, false, WorkFile::Runs},
      {"RUNSPOOL.IC a link to a file outside",
       [](const Dirs& d) {
         withData(d);
         link(d, kWorkFile, d.outside / "OTHER");
       },
       75, false, WorkFile::None},
      {"RUNSPOOL.IC a link to a missing file outside",
       [](const Dirs& d) {
         withData(d);
         link(d, kWorkFile, d.outside / "NEW");
       },
       75, false, WorkFile::None},
      {"SRTDLIST.ZKL a FIFO",
       [](const Dirs& d) {
         withData(d);
         fifo(d.job / kIndexFile);
       },
       75, false, WorkFile::Runs},
      {"RUNSPOOL.IC a directory",
       [](const Dirs& d) {
         withData(d);
         fs::create_directory(d.job / kWorkFile);
       },
       75, false, WorkFile::None},
  });
}

// The job file and the data file must be regular files, reached through links or not: anything
// else fails with 75 at once, without waiting for a FIFO's other end or reading a device.
TEST(HostileFilesTest, SpecialFilesAreRefusedWithoutWaiting) {
  runFailingCases({
      {"a FIFO as the data file",
       [](const Dirs& d) {
         d.job.write(kJobFile, jobFor("DATA.DAT"));
         fifo(d.job / "DATA.DAT");
       },
       75, false, WorkFile::Empty},
      {"a FIFO as the job file",
       [](const Dirs& d) {
         fifo(d.job / kJobFile);
         d.job.write("DATA.DAT", kData);
       },
       75, true, WorkFile::None},
      {"/dev/zero as the job file",
       [](const Dirs& d) {
         link(d, kJobFile, "/dev/zero");
         d.job.write("DATA.DAT", kData);
       },
       75, true, WorkFile::None},
      {"/dev/null as the data file", [](const Dirs& d) { withData(d, "/dev/null"); }, 75, false,
       WorkFile::Empty},
      {"a device as the data file", [](const Dirs& d) { withData(d, "/dev/zero"); }, 75, false,
       WorkFile::Empty},
      {"a link to a device as the data file",
       [](const Dirs& d) {
         d.job.write(kJobFile, jobFor("DATA.DAT"));
         link(d, "DATA.DAT", "/dev/full");
       },
       75, false, WorkFile::Empty},
      {"a directory as the data file",
       [](const Dirs& d) {
         d.job.write(kJobFile, jobFor("DATA.DAT"));
         fs::create_directory(d.job / "DATA.DAT");
       },
       75, false, WorkFile::Empty},
      {"a directory as the job file",
       [](const Dirs& d) {
         fs::create_directory(d.job / kJobFile);
         d.job.write("DATA.DAT", kData);
       },
       75, true, WorkFile::None},
      {"a link that leads nowhere as the data file",
       [](const Dirs& d) {
         d.job.write(kJobFile, jobFor("DATA.DAT"));
         link(d, "DATA.DAT", "MISSING.DAT");
       },
       53, false, WorkFile::Empty},
  });
}

// A FIFO that another process writes into is refused as the data file all the same, and nothing
// is read from it.
TEST(HostileFilesTest, AFifoWithAWriterIsRefusedAndNotRead) {
  const Dirs dirs;
  dirs.job.write(kJobFile, jobFor("DATA.DAT"));
  const fs::path path = dirs.job / "DATA.DAT";
  fifo(path);
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);  // both ends, held by the test
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, kData.data(), kData.size()), static_cast<ssize_t>(kData.size()));

  expectFailureReport(runProgramIn(dirs.job), 75);

  std::string pending(64, '\0');
  const ssize_t got = ::read(fd, pending.data(), pending.size());
  ::close(fd);
  EXPECT_EQ(pending.substr(0, got < 0 ? 0 : static_cast<std::size_t>(got)), kData);
  EXPECT_FALSE(dirs.job.exists(kJobFile));
  EXPECT_EQ(dirs.job.read(kWorkFile), "");
}

// Links to regular files are followed for the files the program only reads; deleting the job file
// removes the link it was found by, and what the link leads to stays.
TEST(HostileFilesTest, TheJobFileAndTheDataFileMayBeLinks) {
  const Dirs dirs;
  dirs.outside.write("JOB.TXT", jobFor("DATA.DAT"));
  dirs.outside.write("REAL.DAT", kData);
  link(dirs, kJobFile, dirs.outside / "JOB.TXT");
  link(dirs, "DATA.DAT", dirs.outside / "REAL.DAT");
  const auto outsideBefore = treeOf(dirs.outside.path());

  const Outcome outcome = runProgramIn(dirs.job);

  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.output, kGoodOutput);
  EXPECT_EQ(dirs.job.read(kIndexFile), std::string("\4\0\3\0\2\0\1\0", 8));
  EXPECT_FALSE(fs::is_symlink(dirs.job / kJobFile)) << "the link is deleted";
  EXPECT_TRUE(fs::is_symlink(dirs.job / "DATA.DAT"));
  EXPECT_EQ(treeOf(dirs.outside.path()), outsideBefore) << "the job file itself stays";
}

// A data file of 4 GiB, sparse, is counted as long as it is: more records than 32,767, so the
// count fails with 6 "Overflow". The file is not read or changed.
TEST(HostileFilesTest, DataFilesOfFourGiBFailTheCount) {
  for (const std::uintmax_t length :
       {(std::uintmax_t{1} << 32) + 1000, (std::uintmax_t{1} << 32) - 1000}) {
    SCOPED_TRACE(length);
    runFailingCases({{"a sparse data file",
                      [length](const Dirs& d) {
                        d.job.write(kJobFile, jobFor("DATA.DAT"));
                        d.job.write("DATA.DAT", "");
                        fs::resize_file(d.job / "DATA.DAT", length);
                      },
                      6, false, WorkFile::Empty}});
  }
}

// ---------------------------------------------------------------------------------------------
// Other programs at work while the run goes on. The run is stopped at a known call (strace injects
// SIGSTOP at the n-th call of a system call on one file, after that call); the test makes its
// change while the program is stopped, and lets it go on (SIGCONT). So the change comes exactly
// between two known calls of the run, whatever the speed of the machine.

// Where the run is to be stopped: after the `nth` call of `syscall` on the file `file` (an absolute
// path without links, as /proc shows the file's descriptors).
struct StopPoint {
  std::string syscall;
  fs::path file;
  int nth = 1;
};

struct StoppedRun {
  Outcome outcome;
  bool stopped = false;  // the run was stopped at the point and the change made there
};

// Runs the program in `dir` under strace, stopped once at `stop`, where `change` is made.
StoppedRun runStoppedAt(const fs::path& dir, const StopPoint& stop,
                        const std::function<void()>& change) {
  const fs::path strace = testing::findInPath("strace");
  const TempDir logDir;
  const fs::path log = logDir / "trace";
  StoppedRun result;
  std::thread watcher([&] {
    // Waits for strace's line that the run is stopped (it is, once the line is there), then makes
    // the change and lets the run go on. A run that never stops is killed by runWithin's limit.
    const auto until = std::chrono::steady_clock::now() + kTimeLimit;
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(log);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      const std::size_t mark = text.find("--- stopped by SIGSTOP ---");
      if (mark != std::string::npos) {
        const std::size_t lineStart = text.rfind('\n', mark);
        const pid_t pid = static_cast<pid_t>(
            std::stol(text.substr(lineStart == std::string::npos ? 0 : lineStart + 1)));
        change();
        result.stopped = true;
        ::kill(pid, SIGCONT);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  testing::EnvironmentChanges environment;
  environment["NO87"] = std::nullopt;
  environment["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check does not work under ptrace
  result.outcome = testing::runWithin(
      dir,
      {strace.string(), "-f", "-qq", "-o", log.string(), "-P", stop.file.string(), "-e",
       "trace=" + stop.syscall, "-e",
       "inject=" + stop.syscall + ":signal=SIGSTOP:when=" + std::to_string(stop.nth), ZKL_BINARY},
      kTimeLimit, environment);
  watcher.join();
  return result;
}

// A data file of 20,000 records of 10 bytes (about 200 KB, read in several blocks), and the job
// that sorts it, in `dir`; its modification time set in the past, so that a write during the run
// shows whatever the grain of the clock.
void bigJob(const TempDir& dir) {
  dir.write(kJobFile, "DATA.DAT,10,T,6,2\r\n");
  std::string data;
  for (int n = 0; n < 20000; ++n) {
    char record[11];
    std::snprintf(record, sizeof record, "%02d%06d%2s", n % 100, (n * 7919) % 20011, "ab");
    data += record;
  }
  dir.write("DATA.DAT", data);
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "DATA.DAT").c_str(), past, 0), 0);
}

// A data file cut, grown or written with other bytes while the run reads it (after its first block
// is read, long after its records were counted) fails with 57 once its last record is read: no
// index is opened or made, the work file stays, and the line says what changed.
TEST(HostileFilesTest, ADataFileChangedWhileItIsReadFailsWith57) {
  ZKL_REQUIRE_TOOL(testing::findInPath("strace"), "strace (package strace)");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string now;  // what the line says of its length
  };
  const std::vector<Case> cases = {
      {"cut to 128 records", [](const fs::path& data) { fs::resize_file(data, 1280); },
       "it held 200,000 bytes when its records were counted and holds 1,280 now"},
      {"grown by a record",
       [](const fs::path& data) {
         std::ofstream(data, std::ios::binary | std::ios::app) << "9999999999";
       },
       "it held 200,000 bytes when its records were counted and holds 200,010 now"},
      {"written in place",
       [](const fs::path& data) {
         std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(150000);
         file << "ZZZZZZZZZZ";
       },
       "it was written to, or given or deprived of a name, after its 200,000 bytes were counted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Dirs dirs;
    bigJob(dirs.job);
    const auto outsideBefore = treeOf(dirs.outside.path());
    const fs::path data = fs::canonical(dirs.job / "DATA.DAT");
    std::string changed;
    const StoppedRun run = runStoppedAt(dirs.job.path(), {"pread64", data, 1}, [&] {
      c.change(data);
      changed = dirs.job.read("DATA.DAT");
    });
    ASSERT_TRUE(run.stopped);
    expectFailureReport(run.outcome, 57);
    EXPECT_EQ(
        run.outcome.errors,
        "zklsort: the data file " + data.string() +
            " (item 1 of the job file: \"DATA.DAT\") changed while it was being sorted: " + c.now +
            ", so an index would not describe it and none was written; let no program "
            "change the data file until zklsort has ended, and run the job again\n");
    EXPECT_EQ(dirs.job.read("DATA.DAT"), changed) << "the data file as the change left it";
    EXPECT_FALSE(dirs.job.exists(kIndexFile));
    EXPECT_TRUE(dirs.job.exists(kWorkFile));
    EXPECT_FALSE(dirs.job.exists(kJobFile));
    EXPECT_EQ(treeOf(dirs.outside.path()), outsideBefore);
  }
}

// ln -f DATA.DAT SRTDLIST.ZKL while the run goes on (here just after the data file's close, once
// its last record has been read and its length and times looked at again): the index file's open
// finds the data file and refuses it, 75, before anything is written.
TEST(HostileFilesTest, AHardLinkToTheDataFilePutInPlaceOfTheIndexChangesNothing) {
  ZKL_REQUIRE_TOOL(testing::findInPath("strace"), "strace (package strace)");
  const Dirs dirs;
  bigJob(dirs.job);
  dirs.job.write(kIndexFile, "an old index");
  const std::string data = dirs.job.read("DATA.DAT");
  const auto outsideBefore = treeOf(dirs.outside.path());
  const fs::path dataPath = fs::canonical(dirs.job / "DATA.DAT");
  const StoppedRun run = runStoppedAt(dirs.job.path(), {"close", dataPath, 1}, [&] {
    fs::remove(dirs.job / kIndexFile);
    fs::create_hard_link(dirs.job / "DATA.DAT", dirs.job / kIndexFile);
  });
  ASSERT_TRUE(run.stopped);
  expectFailureReport(run.outcome, 75);
  const std::string dir = fs::canonical(dirs.job.path()).string();
  EXPECT_EQ(run.outcome.errors,
            "zklsort: the index file " + dir +
                "/SRTDLIST.ZKL is another name (a hard link) of the "
                "data file " +
                dir +
                "/DATA.DAT (item 1 of the job file: \"DATA.DAT\"), which zklsort "
                "never writes: that name was given to it while the run went on; remove the name "
                "SRTDLIST.ZKL (the data file keeps its own), and run the job again\n");
  EXPECT_EQ(dirs.job.read("DATA.DAT"), data);
  EXPECT_EQ(dirs.job.read(kIndexFile), data) << "the same file";
  EXPECT_TRUE(dirs.job.exists(kWorkFile));
  EXPECT_EQ(treeOf(dirs.outside.path()), outsideBefore);
}

// Another file put in the work file's place between its last close and its delete is left alone:
// 53, as for a work file that is gone; the index is complete.
TEST(HostileFilesTest, AnotherFileInPlaceOfTheWorkFileIsNotDeleted) {
  ZKL_REQUIRE_TOOL(testing::findInPath("strace"), "strace (package strace)");
  const Dirs dirs;
  withData(dirs);
  dirs.job.write(kWorkFile, "");  // there before: opened, never created, so closed once
  dirs.outside.write("THEIRS", "another program's file");
  const fs::path work = fs::canonical(dirs.job / kWorkFile);
  const StoppedRun run = runStoppedAt(dirs.job.path(), {"close", work, 1}, [&] {
    fs::rename(dirs.outside / "THEIRS", dirs.job / kWorkFile);
  });
  ASSERT_TRUE(run.stopped);
  expectFailureReport(run.outcome, 53);
  EXPECT_EQ(dirs.job.read(kWorkFile), "another program's file");
  EXPECT_EQ(dirs.job.read(kIndexFile), std::string("\4\0\3\0\2\0\1\0", 8));
  EXPECT_EQ(dirs.job.read("DATA.DAT"), kData);
}

// The run's directory renamed, or a directory on its path exchanged for a link to another
// (renameat2 RENAME_EXCHANGE), while the run reads its data: the work file, the index file and the
// deletes stay in the directory the run was started in, wherever it is now; the other directory,
// which holds files of the same names, keeps every byte; the run ends normally, and its lines name
// the path as it was.
TEST(HostileFilesTest, ADirectoryOnTheWaySwappedDuringTheRunKeepsTheRunsFiles) {
  ZKL_REQUIRE_TOOL(testing::findInPath("strace"), "strace (package strace)");
  for (const bool exchanged : {true, false}) {
    SCOPED_TRACE(exchanged ? "exchanged for a link" : "renamed, another directory in its place");
    const TempDir top;
    // The run's directory and the decoy, with the same names; an old index in each.
    const fs::path run = top / "base" / "run";
    const fs::path decoy = top / "decoy" / "run";
    for (const fs::path& d : {run, decoy}) {
      fs::create_directories(d);
      std::ofstream(d / kJobFile, std::ios::binary) << jobFor("DATA.DAT");
      std::ofstream(d / "DATA.DAT", std::ios::binary) << (d == run ? kData : "ZZZZYYYYXXXXWWWW");
      std::ofstream(d / kIndexFile, std::ios::binary) << "an old index";
    }
    fs::create_symlink(top / "decoy", top / "link");
    const auto decoyBefore = treeOf(decoy);
    const fs::path data = fs::canonical(run / "DATA.DAT");
    const StoppedRun stopped = runStoppedAt(run, {"pread64", data, 1}, [&] {
      if (exchanged) {
        EXPECT_EQ(::renameat2(AT_FDCWD, (top / "base").c_str(), AT_FDCWD, (top / "link").c_str(),
                              RENAME_EXCHANGE),
                  0);
      } else {
        fs::rename(top / "base", top / "moved");
        fs::rename(top / "decoy", top / "base");
      }
    });
    ASSERT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.outcome.exitStatus, 0);
    EXPECT_EQ(stopped.outcome.output, kGoodOutput);
    EXPECT_EQ(stopped.outcome.errors, "");
    const fs::path now = exchanged ? top / "link" / "run" : top / "moved" / "run";
    const fs::path decoyNow = top / (exchanged ? "decoy" : "base") / "run";
    std::ifstream index(now / kIndexFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(index), {}),
              std::string("\4\0\3\0\2\0\1\0", 8));
    EXPECT_FALSE(fs::exists(now / kJobFile));
    EXPECT_FALSE(fs::exists(now / kWorkFile));
    EXPECT_EQ(treeOf(decoyNow), decoyBefore) << "the other directory keeps every byte";
  }
}

// Each component of a name is looked up as the job spells it first, then upper-cased, then
// ignoring case (the first in byte order of those that match).
TEST(HostileFilesTest, NamesAreLookedUpAsSpelt) {
  struct Case {
    std::vector<std::string> files;  // holding 2, 3 and 4 records in different orders
    std::string jobName;
    std::string sorted;  // the file the run must sort
  };
  const std::map<std::string, std::pair<std::string, std::string>> contents = {
      {"data.dat", {"BBBBAAAA", std::string("\2\0\1\0", 4)}},
      {"Data.Dat", {"AAAABBBBCCCC", std::string("\1\0\2\0\3\0", 6)}},
      {"DATA.DAT", {"CCCCAAAABBBB", std::string("\2\0\3\0\1\0", 6)}},
  };
  const std::vector<Case> cases = {
      {{"data.dat", "Data.Dat", "DATA.DAT"}, "data.dat", "data.dat"},
      {{"data.dat", "Data.Dat", "DATA.DAT"}, "Data.Dat", "Data.Dat"},
      {{"data.dat", "Data.Dat", "DATA.DAT"}, "DATA.DAT", "DATA.DAT"},
      {{"data.dat", "Data.Dat", "DATA.DAT"}, "daTA.dat", "DATA.DAT"},
      {{"data.dat", "Data.Dat"}, "DATA.dat", "Data.Dat"},  // 'D' comes before 'd'
      {{"data.dat"}, "DATA.DAT", "data.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobName + " sorts " + c.sorted);
    const TempDir dir;
    dir.write(kJobFile, jobFor(c.jobName));
    for (const std::string& name : c.files)
      dir.write(name, contents.at(name).first);

    const Outcome outcome = runProgramIn(dir);

    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.output, kGoodOutput);
    EXPECT_EQ(dir.read(kIndexFile), contents.at(c.sorted).second);
    for (const std::string& name : c.files)
      EXPECT_EQ(dir.read(name), contents.at(name).first);
  }
}

// A run short of descriptors keeps the failures of the opens that find none: 53 for the job file,
// 75 for every other file. A limit set before the program starts cannot show the job file's case:
// the dynamic loader needs the same free descriptor that the job file's open would get, and where
// the run takes a descriptor before the job file (a lock on the directory), no limit leaves that
// one for it. So the limit is set once the program's libraries are loaded, to leave exactly the
// number of descriptors asked for free (support/descriptor_limit.cpp).
TEST(HostileFilesTest, ALackOfDescriptorsFailsWith53ForTheJobFileAnd75Otherwise) {
#ifdef ZKL_SANITIZED
  GTEST_SKIP() << "the sanitizers' run-time opens a pipe for each check of a dynamic type";
#endif
#ifdef ZKL_STATIC_PROGRAM
  GTEST_SKIP() << "the program is linked statically: no library can be preloaded into it";
#endif
  const auto runShort = [](const TempDir& dir, int freeDescriptors) {
    return runProgramIn(dir, {{"LD_PRELOAD", ZKL_DESCRIPTOR_LIMIT},
                              {"ZKL_TEST_FREE_DESCRIPTORS", std::to_string(freeDescriptors)},
                              // The preloaded library comes before the sanitizers' run-time, and
                              // the leak check at the end would need a descriptor of its own.
                              {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
  };
  // None free: the job file's open finds none, and nothing is made.
  {
    const TempDir dir;
    dir.write(kJobFile, jobFor("DATA.DAT"));
    dir.write("DATA.DAT", kData);
    const Outcome outcome = runShort(dir, 0);
    expectFailureReport(outcome, 53);
    EXPECT_EQ(outcome.errors, "zklsort: cannot open the job file " +
                                  fs::canonical(dir.path()).string() +
                                  "/SORTJOB.ZKL: Too many open files; the process has no free "
                                  "file descriptor: the calling program should leave some free, "
                                  "or raise the limit (ulimit -n)\n");
    EXPECT_EQ(dir.read(kJobFile), jobFor("DATA.DAT"));
    EXPECT_EQ(treeOf(dir.path()).size(), 2u);
  }
  // With more free, a run fails with 53 while the job file's open finds none, then with 75 while
  // some later open or listing finds none (the job file read and deleted, the data file
  // unchanged, no index), then ends normally. The data file named in another case needs the
  // listing of the directory to be found.
  for (const std::string& jobName : {std::string("DATA.DAT"), std::string("Data.dat")}) {
    std::string seen;
    for (int freeDescriptors = 0; freeDescriptors <= 6; ++freeDescriptors) {
      SCOPED_TRACE(jobName + ", free descriptors: " + std::to_string(freeDescriptors));
      const TempDir dir;
      dir.write(kJobFile, jobFor(jobName));
      dir.write("DATA.DAT", kData);
      const Outcome outcome = runShort(dir, freeDescriptors);
      // A failure says that no descriptor was free, and for which file or directory.
      if (outcome.exitStatus != 0) {
        EXPECT_NE(outcome.errors.find(": Too many open files; the process has no free file "
                                      "descriptor"),
                  std::string::npos)
            << outcome.errors;
      }
      if (outcome.exitStatus == 0) {
        EXPECT_EQ(outcome.output, kGoodOutput);
        EXPECT_EQ(dir.read(kIndexFile), std::string("\4\0\3\0\2\0\1\0", 8));
        seen += '0';
      } else if (outcome.exitStatus == 53) {
        expectFailureReport(outcome, 53);
        EXPECT_TRUE(dir.exists(kJobFile));
        seen += 'J';
      } else {
        expectFailureReport(outcome, 75);
        EXPECT_FALSE(dir.exists(kJobFile));
        EXPECT_FALSE(dir.exists(kIndexFile));
        seen += 'O';
      }
      EXPECT_EQ(dir.read("DATA.DAT"), kData);
    }
    SCOPED_TRACE(jobName + ": " + seen);
    // J for 53, O for 75, 0 for a normal end, by the number of free descriptors from 0.
    EXPECT_TRUE(seen.front() == 'J');
    EXPECT_NE(seen.find('O'), std::string::npos);
    EXPECT_EQ(seen.back(), '0');
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](char a, char b) {
      const std::string order = "JO0";
      return order.find(a) < order.find(b);
    }));
  }
}

}  // namespace
}  // namespace zkl
