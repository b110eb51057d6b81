// The callers' exchange under load: callers that share a directory, each with its own data file,
// each holding the directory's lock from before it writes the job file until it has read the
// index, on a descriptor that zklsort inherits. Whatever order their runs come in, every caller
// reads the index of its own job, and no run waits for the caller that started it. The callers
// are those of the manual page (in C, in the shell), callers through the callers' kit (its C
// interface, its Python module) and the two example callers (C++, Python).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zklsort/zklsort.h>

#include "program/callers.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zkl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr int kCallers = 8;
constexpr int kRounds = 25;

// Records of 24 bytes: the record number (4 digits), a text key of 10 capital letters, filler,
// CR LF. The keys of a file are all different, so the order of its records is that of their keys.
constexpr int kRecordLength = 24;
constexpr int kKeyLength = 10;
constexpr int kKeyOffset = 4;

// One caller's data file in the shared directory, and the order its index must give.
struct CallerData {
  std::string name;  // CALLERn.DAT
  std::string bytes;
  std::vector<int> order;  // record numbers in key order
};

CallerData makeCallerData(int caller) {
  CallerData data;
  data.name = "CALLER" + std::to_string(caller) + ".DAT";
  std::mt19937 random(static_cast<unsigned>(caller));
  // Every caller has another number of records, so another caller's index is no index of its.
  const int count = 40 + 13 * caller;
  std::set<std::string> used;
  std::vector<std::string> keys;
  while (static_cast<int>(keys.size()) < count) {
    std::string key;
    for (int i = 0; i < kKeyLength; ++i)
      key.push_back(static_cast<char>('A' + random() % 26));
    if (used.insert(key).second) keys.push_back(key);
  }
  for (int n = 1; n <= count; ++n) {
    std::string number = std::to_string(n);
    number.insert(0, 4 - number.size(), '0');
    data.bytes += number + keys[static_cast<std::size_t>(n - 1)] + "########\r\n";
  }
  data.order.resize(static_cast<std::size_t>(count));
  std::iota(data.order.begin(), data.order.end(), 1);
  std::sort(data.order.begin(), data.order.end(), [&](int a, int b) {
    return keys[static_cast<std::size_t>(a - 1)] < keys[static_cast<std::size_t>(b - 1)];
  });
  return data;
}

// The record numbers of an index file's bytes.
std::vector<int> recordsOfIndex(const std::string& bytes) {
  std::vector<int> records;
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
    records.push_back(static_cast<unsigned char>(bytes[k]) |
                      static_cast<unsigned char>(bytes[k + 1]) << 8);
  }
  return records;
}

// The job file of a caller's data file.
std::string jobOf(const CallerData& data) {
  return "\"" + data.name + "\"," + std::to_string(kRecordLength) + ",\"T\"," +
         std::to_string(kKeyLength) + "," + std::to_string(kKeyOffset) + "\r\n";
}

// A caller started by the test, in a process group of its own; its standard output and standard
// error go into files outside the shared directory.
struct Started {
  pid_t pid = -1;
  fs::path output;
  fs::path errors;
};

// Forks a caller that runs `body` (which execs, or returns an exit status) with standard input
// from /dev/null and standard output and error into the files of `started`.
Started start(const fs::path& results, int caller, const std::function<int()>& body) {
  Started started;
  started.output = results / ("caller" + std::to_string(caller) + ".out");
  started.errors = results / ("caller" + std::to_string(caller) + ".err");
  started.pid = fork();
  if (started.pid == 0) {
    setpgid(0, 0);
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(started.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors = open(started.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(errors, 2) < 0) {
      _exit(126);
    }
    for (int fd = 3; fd < 64; ++fd)
      close(fd);
    _exit(body());
  }
  if (started.pid > 0) setpgid(started.pid, started.pid);
  return started;
}

// Execs `argv` in `dir`; returns only when that fails.
int execIn(const fs::path& dir, std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  if (chdir(dir.c_str()) != 0) return 126;
  execv(args[0], args.data());
  return 127;
}

// Waits for every caller of a round; a round that has not ended after a minute has hung (a caller
// waiting for itself): its callers are killed with their children, and the test fails.
std::vector<int> waitForAll(const std::vector<Started>& callers) {
  std::vector<int> statuses(callers.size(), -1);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t left = callers.size();
  while (left > 0) {
    for (std::size_t i = 0; i < callers.size(); ++i) {
      int status = 0;
      if (statuses[i] == -1 && waitpid(callers[i].pid, &status, WNOHANG) == callers[i].pid) {
        statuses[i] = status;
        --left;
      }
    }
    if (left == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "a round of callers did not end";
      for (std::size_t i = 0; i < callers.size(); ++i) {
        if (statuses[i] != -1) continue;
        kill(-callers[i].pid, SIGKILL);
        waitpid(callers[i].pid, &statuses[i], 0);
      }
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  return statuses;
}

std::string contentsOf(const fs::path& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      bytes.append(buffer, got);
    std::fclose(file);
  }
  return bytes;
}

// The records a caller read, from what it left in its output file.
using ReadRecords = std::function<std::vector<int>(const std::string& output)>;

// One kind of caller, in the process start() made for it: the caller of `mine` in the shared
// directory `dir`, which writes what it read of the index to its standard output, in the form
// that a ReadRecords takes. Execs, or returns the exit status of the caller.
using StartCaller = std::function<int(const fs::path& dir, const CallerData& data)>;

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= kCallers; ++n) {
      data.push_back(makeCallerData(n));
      shared.write(data.back().name, data.back().bytes);
    }
  }

  // kRounds rounds of kCallers callers of one kind started at once in the shared directory: each
  // ends with 0 and nothing on standard error (its run did not wait: no waiting line), and reads
  // the index of its own data file. After all rounds no job file and no work file is left, and
  // every data file is as it was.
  void runRounds(const StartCaller& caller, const ReadRecords& read) {
    const auto began = std::chrono::steady_clock::now();
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<Started> started;
      for (int n = 1; n <= kCallers; ++n) {
        const CallerData& mine = data[static_cast<std::size_t>(n - 1)];
        started.push_back(start(results.path(), n, [&] { return caller(shared.path(), mine); }));
        ASSERT_GT(started.back().pid, 0);
      }
      const std::vector<int> statuses = waitForAll(started);
      for (int n = 1; n <= kCallers; ++n) {
        SCOPED_TRACE("caller " + std::to_string(n));
        const Started& one = started[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(testing::describeEnd(statuses[static_cast<std::size_t>(n - 1)]), "exit 0");
        EXPECT_EQ(contentsOf(one.errors), "");
        EXPECT_EQ(read(contentsOf(one.output)), data[static_cast<std::size_t>(n - 1)].order);
      }
      if (HasFailure()) return;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    RecordProperty("rounds", kRounds);
    RecordProperty("callers", kCallers);
    RecordProperty("milliseconds", static_cast<int>(took.count()));
    EXPECT_FALSE(shared.exists("SORTJOB.ZKL"));
    EXPECT_FALSE(shared.exists("RUNSPOOL.IC"));
    for (const CallerData& mine : data)
      EXPECT_EQ(shared.read(mine.name), mine.bytes) << mine.name;
  }

  TempDir shared;   // the directory the callers share
  TempDir results;  // what each caller wrote, outside it
  std::vector<CallerData> data;
};

// The manual's caller in C: the directory opened for reading without FD_CLOEXEC and locked, the
// job file written, zklsort run there as a child that inherits the descriptor, the index read,
// and the descriptor closed, which releases the lock.
TEST_F(ExchangeTest, CallersInCEachReadTheirOwnIndex) {
  runRounds(
      [](const fs::path& dir, const CallerData& mine) {
        const int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) return 3;
        const std::string job = jobOf(mine);
        const int jobFile =
            open((dir / "SORTJOB.ZKL").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (jobFile < 0 || write(jobFile, job.data(), job.size()) != ssize_t(job.size()) ||
            close(jobFile) != 0) {
          return 4;
        }
        const pid_t sort = fork();
        if (sort == 0) {
          const int nowhere = open("/dev/null", O_WRONLY);
          if (nowhere < 0 || dup2(nowhere, 1) < 0) _exit(126);
          _exit(execIn(dir, {ZKL_BINARY}));
        }
        int status = 0;
        if (sort < 0 || waitpid(sort, &status, 0) != sort) return 5;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 6;
        const std::string index = contentsOf(dir / "SRTDLIST.ZKL");
        close(lock);
        return write(1, index.data(), index.size()) == ssize_t(index.size()) ? 0 : 7;
      },
      recordsOfIndex);
}

// The manual's caller in the shell: flock(1) holds the lock around the whole exchange, and
// zklsort inherits its descriptor through the shell.
TEST_F(ExchangeTest, CallersInTheShellEachReadTheirOwnIndex) {
  const fs::path flock = testing::findInPath("flock");
  ZKL_REQUIRE_TOOL(flock, "flock (package util-linux)");
  runRounds(
      [&](const fs::path& dir, const CallerData& mine) {
        return execIn(dir, {flock.string(), ".", "/bin/sh", "-c",
                            "printf '%s\\r\\n' '\"" + mine.name +
                                "\",24,T,10,4' > SORTJOB.ZKL && \"$0\" < /dev/null > /dev/null "
                                "&& cat SRTDLIST.ZKL",
                            ZKL_BINARY});
      },
      recordsOfIndex);
}

// Callers through the callers' kit's C interface: one exchange each, its index written out.
TEST_F(ExchangeTest, CallersThroughTheKitEachReadTheirOwnIndex) {
  runRounds(
      [](const fs::path& dir, const CallerData& mine) {
        const zkl_job job = {mine.name.c_str(), kRecordLength, 0, kKeyLength, kKeyOffset};
        zkl_exchange* exchange = nullptr;
        if (zkl_exchange_begin(dir.c_str(), &exchange, nullptr) != ZKL_OK) return 3;
        std::uint16_t* records = nullptr;
        std::size_t count = 0;
        const zkl_status status =
            zkl_exchange_sort(exchange, &job, ZKL_BINARY, &records, &count, nullptr, nullptr);
        zkl_exchange_end(exchange);
        if (status != ZKL_OK) return 4;
        std::string index;
        for (std::size_t k = 0; k < count; ++k) {
          index += static_cast<char>(records[k] & 0xFF);
          index += static_cast<char>(records[k] >> 8);
        }
        zkl_free(records);
        return write(1, index.data(), index.size()) == ssize_t(index.size()) ? 0 : 7;
      },
      recordsOfIndex);
}

// Callers through the kit's Python module: an Exchange as a context manager each.
TEST_F(ExchangeTest, PythonCallersThroughTheKitEachReadTheirOwnIndex) {
  const fs::path python = testing::findInPath("python3");
  ZKL_REQUIRE_TOOL(python, "python3 (package python3)");
  runRounds(
      [&](const fs::path& dir, const CallerData& mine) {
        return execIn(dir, {python.string(), "-c",
                            "import sys, zklsort\n"
                            "job = zklsort.Job(sys.argv[1], 24, False, 10, 4)\n"
                            "with zklsort.Exchange('.') as exchange:\n"
                            "    print(*exchange.sort(job, sys.argv[2]), sep='\\n')\n",
                            mine.name, ZKL_BINARY});
      },
      testing::recordsListed);
}

// The example caller in C++ lists the records in key order.
TEST_F(ExchangeTest, CppExampleCallersEachReadTheirOwnIndex) {
  runRounds(
      [](const fs::path& dir, const CallerData& mine) {
        return execIn(dir, {ZKL_CALLER, "-z", ZKL_BINARY, (dir / mine.name).string(),
                            std::to_string(kRecordLength), "T", std::to_string(kKeyLength),
                            std::to_string(kKeyOffset)});
      },
      testing::recordsListed);
}

// The example caller in Python lists the records in key order.
TEST_F(ExchangeTest, PythonExampleCallersEachReadTheirOwnIndex) {
  const fs::path python = testing::findInPath("python3");
  ZKL_REQUIRE_TOOL(python, "python3 (package python3)");
  runRounds(
      [&](const fs::path& dir, const CallerData& mine) {
        return execIn(dir, {python.string(), ZKL_PYTHON_CALLER, "--zklsort", ZKL_BINARY,
                            (dir / mine.name).string(), std::to_string(kRecordLength), "T",
                            std::to_string(kKeyLength), std::to_string(kKeyOffset)});
      },
      testing::recordsListed);
}

}  // namespace
}  // namespace zkl
