// Fault sweep: a whole job on the in-memory file system, with the k-th file-system call failing,
// for every k of the job and every error that call can meet. Each case must end with the failure
// the error gives for that operation (or, where a refused open falls back to a narrower access, go
// on), the failure report, the failure's exit status, one line on standard error that explains
// it, the data file unchanged and exactly the files that a failure at that step leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sortjob/driver.h"
#include "support/fake_terminal.h"
#include "support/memory_files.h"

namespace zkl {
namespace {

using testing::FsCall;
using testing::FsCallRecord;
using testing::MemoryFileSystem;

const std::string kDirectory = "/jobs";
const std::string kJobPath = kDirectory + "/SORTJOB.ZKL";
const std::string kDataName = "Customer.Dat";
const std::string kDataPath = kDirectory + "/" + kDataName;
const std::string kWorkPath = kDirectory + "/RUNSPOOL.IC";
const std::string kIndexPath = kDirectory + "/SRTDLIST.ZKL";

// A job of three runs (2000, 2000 and 500 records). The job names the data file in lower case and
// the directory holds it in mixed case, so that opening it looks the name up in the listing.
struct SweepJob {
  std::string jobFile;
  std::string data;
  std::string oldIndex;              // an index left by an earlier, longer job; empty for none
  std::size_t workRecordLength = 0;  // the key and the record number's 2 bytes
};

SweepJob textJob() {
  SweepJob job;
  job.jobFile = "customer.dat,12,T,6,2\r\n";
  job.workRecordLength = 8;
  for (int n = 1; n <= 4500; ++n) {
    const int key = (n * 7919) % 4507;
    char record[13];
    std::snprintf(record, sizeof record, "%02d%6d%4s", n % 100, key, "ab");
    job.data += record;
  }
  // 5000 records of a former result, 500 more than this job has.
  job.oldIndex.assign(10000, '\x7F');
  return job;
}

SweepJob numericJob() {
  SweepJob job;
  job.jobFile = "customer.dat,8,N,8,0\r\n";
  job.workRecordLength = 10;
  for (int n = 1; n <= 4500; ++n) {
    const int value = (n * 104729) % 9973 - 5000;
    char record[9];
    std::snprintf(record, sizeof record, "%8.2f", value / 4.0);
    job.data += record;
  }
  return job;
}

struct Outcome {
  int status = -1;
  std::string output;
  std::string errors;           // standard error
  std::set<std::string> files;  // the names in the job's directory afterwards
  std::string data;
  std::string index;
  std::size_t openHandles = 0;
};

// Writes can also go part of the way: half the bytes asked for and one more (so that a record is
// cut), then "no room", or no error named at all.
constexpr int kShortWriteNoRoom = -1;
constexpr int kShortWriteSilent = -2;

struct Fault {
  FsCall call;
  long nth;
  int error;
  std::size_t size;  // bytes the call asks to write
};

Outcome runJob(const SweepJob& job, std::optional<Fault> fault, bool record,
               std::vector<FsCallRecord>* calls = nullptr) {
  MemoryFileSystem fs;
  fs.addDirectory(kDirectory);
  fs.addFile(kJobPath, job.jobFile);
  fs.addFile(kDataPath, job.data);
  if (!job.oldIndex.empty()) fs.addFile(kIndexPath, job.oldIndex);
  fs.setCurrentDirectory(kDirectory);
  fs.setRecording(record);
  if (fault && fault->error == kShortWriteNoRoom) {
    fs.shortWrite(fault->nth, fault->size / 2 + 1, ENOSPC);
  } else if (fault && fault->error == kShortWriteSilent) {
    fs.shortWrite(fault->nth, fault->size / 2 + 1, 0);
  } else if (fault) {
    fs.failCall(fault->call, fault->nth, fault->error);
  }

  const testing::FakeRun run = testing::runOnFakes(fs);
  Outcome outcome;
  outcome.status = run.status;
  outcome.output = run.output;
  outcome.errors = run.errors;
  for (const std::string& name : fs.names(kDirectory))
    outcome.files.insert(name);
  outcome.data = fs.contents(kDataPath);
  if (fs.exists(kIndexPath)) outcome.index = fs.contents(kIndexPath);
  outcome.openHandles = fs.openHandles();
  if (calls != nullptr) *calls = fs.calls();
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// What an error gives, by the rules of the file layer and of device failures.

// The errors each kind of call can meet. Only the calls that open something (open, create, list)
// can run out of handles; an open and a listing can also find no memory (the system's, or the
// listing's buffer); a look at an entry meets a refused search or a loop of links on the way.
std::vector<int> errorsOf(FsCall call) {
  switch (call) {
    case FsCall::Open:
      return {EACCES, EROFS, EIO, EBUSY, ETXTBSY, ELOOP, EMFILE, ENFILE, ENOMEM};
    case FsCall::Create:
      return {ENOSPC, EACCES, EROFS, EIO, EMFILE};
    case FsCall::Close:
    case FsCall::Size:
    case FsCall::StatusOf:
      return {EIO};
    case FsCall::Status:
      return {EACCES, EIO, ELOOP};
    case FsCall::Read:
      return {EIO, EBUSY};
    case FsCall::Write:
      return {ENOSPC, EIO, EROFS, EBUSY, kShortWriteNoRoom, kShortWriteSilent};
    case FsCall::Truncate:
    case FsCall::Remove:
      return {EACCES, EROFS, EIO, EBUSY};
    case FsCall::List:
      return {EACCES, EIO, EMFILE, ENOMEM};
    case FsCall::CurrentDirectory:
      return {EACCES, EIO};
    case FsCall::OpenDirectory:
      return {EACCES, EMFILE, ENOMEM};
    case FsCall::TryLock:
      return {ENOLCK};
    case FsCall::WaitForLock:
    case FsCall::Unlock:
      return {};
  }
  return {};
}

// What a failing call must lead to.
enum class Course : std::uint8_t {
  Fails,            // the run ends with `failure` at this call
  FallsBack,        // a refused random-access open tries writing only, then reading only: the job
                    // ends as the clean run, or fails later on that file with a refused (75),
                    // write-protected or shared (70) transfer
  FailsOrRecovers,  // a refused name lookup that another look finds past ends as the clean run;
                    // otherwise the run ends with `failure` at this call
  Recovers,         // the look-up of a name goes on to another spelling or the listing, which
                    // finds what the clean run finds: the run ends as the clean run
};

struct ExpectationRow {
  std::string_view operation;
  int error;
  Course course;
  int failure;
};

// A device failure or a sharing conflict gives the same number in every operation.
constexpr ExpectationRow kEveryOperation[] = {
    {"any", EIO, Course::Fails, 57},      // device I/O error
    {"any", EROFS, Course::Fails, 70},    // disk write-protected
    {"any", EBUSY, Course::Fails, 70},    // sharing conflict
    {"any", ETXTBSY, Course::Fails, 70},  // sharing conflict
    {"any", ENOMEM, Course::Fails, 7},    // no memory for the call: out of memory
};

// The rows that an operation's own rules decide; they come before the rows above.
constexpr ExpectationRow kByOperation[] = {
    // The job file: its lack of a free handle is a missing file, on its look-up's way too.
    {"open the job file", EACCES, Course::Fails, 75},  // access refused otherwise
    {"open the job file", ELOOP, Course::Fails, 75},   // a loop of links is no regular file
    {"open the job file", EMFILE, Course::Fails, 53},
    {"open the job file", ENFILE, Course::Fails, 53},
    {"look up the job file", EACCES, Course::FailsOrRecovers, 75},
    {"look up the job file", EMFILE, Course::Fails, 53},
    // Every other file: its lack of a free handle is an access error.
    {"open the data file", EACCES, Course::Fails, 75},
    {"open the data file", ELOOP, Course::Fails, 75},
    {"open the data file", EMFILE, Course::Fails, 75},
    {"open the data file", ENFILE, Course::Fails, 75},
    {"open for random access", ELOOP, Course::Fails, 75},  // a link swapped in
    {"open for random access", EMFILE, Course::Fails, 75},
    {"open for random access", ENFILE, Course::Fails, 75},
    {"create", EMFILE, Course::Fails, 75},
    {"look up a name", EMFILE, Course::Fails, 75},
    // A refused probe of one spelling goes on; a loop on the way leaves no directory.
    {"probe a spelling", EACCES, Course::Recovers, 0},
    {"probe a spelling", ELOOP, Course::Fails, 76},
    // The entry a listing found, looked at: refused, or a loop of links, is no file to use.
    {"look at the entry found", EACCES, Course::Fails, 75},
    {"look at the entry found", ELOOP, Course::Fails, 75},
    {"open for random access", EACCES, Course::FallsBack, 0},
    {"open for random access", EROFS, Course::FallsBack, 0},
    {"open for random access", EBUSY, Course::FallsBack, 0},  // 70 only when all three refuse
    {"open for random access", ETXTBSY, Course::FallsBack, 0},
    {"create", ENOSPC, Course::Fails, 67},  // no room for another directory entry
    {"create", EACCES, Course::Fails, 75},
    {"write", ENOSPC, Course::Fails, 61},  // disk full
    {"write", kShortWriteNoRoom, Course::Fails, 61},
    {"write", kShortWriteSilent, Course::Fails, 61},
    {"truncate", EACCES, Course::Fails, 75},
    {"delete", EACCES, Course::Fails, 75},  // a refusal
    // The work file's entry looked at just before its delete fails as the delete would.
    {"look before the delete", EACCES, Course::Fails, 75},
    {"look before the delete", ELOOP, Course::Fails, 53},
    {"look up a name", EACCES, Course::FailsOrRecovers, 75},  // access refused otherwise
    // A directory that cannot be opened or locked: the run goes on without the lock.
    {"open or lock the directory", EACCES, Course::Recovers, 0},
    {"open or lock the directory", EMFILE, Course::Recovers, 0},
    {"open or lock the directory", ENOMEM, Course::Recovers, 0},
    {"open or lock the directory", ENOLCK, Course::Recovers, 0},
};

// The path of the entry the look-up at call k is for: a look-up reads the current directory before
// it probes the name's spellings and lists the directory after them.
const std::string& nameLookedUpAt(const std::vector<FsCallRecord>& calls, std::size_t k) {
  static const std::string none;
  if (calls[k].call == FsCall::CurrentDirectory) {
    for (std::size_t i = k + 1; i < calls.size(); ++i) {
      if (calls[i].call == FsCall::Status) return calls[i].absolute;
    }
  } else {
    for (std::size_t i = k; i-- > 0;) {
      if (calls[i].call == FsCall::Status) return calls[i].absolute;
    }
  }
  return none;
}

std::string_view operationOf(const std::vector<FsCallRecord>& calls, std::size_t k) {
  const FsCallRecord& call = calls[k];
  switch (call.call) {
    case FsCall::Open:
      if (call.absolute == kWorkPath || call.absolute == kIndexPath) {
        return "open for random access";
      }
      return call.absolute == kJobPath ? "open the job file" : "open the data file";
    case FsCall::Status:
      if (k + 1 < calls.size() && calls[k + 1].call == FsCall::Remove &&
          calls[k + 1].absolute == kWorkPath && call.absolute == kWorkPath) {
        return "look before the delete";
      }
      return k > 0 && calls[k - 1].call == FsCall::List ? "look at the entry found"
                                                        : "probe a spelling";
    case FsCall::Create:
      return "create";
    case FsCall::Write:
      return "write";
    case FsCall::Truncate:
      return "truncate";
    case FsCall::Remove:
      return "delete";
    case FsCall::List:
    case FsCall::CurrentDirectory:
      return nameLookedUpAt(calls, k) == kJobPath ? "look up the job file" : "look up a name";
    case FsCall::OpenDirectory:
    case FsCall::TryLock:
    case FsCall::WaitForLock:
    case FsCall::Unlock:
      return "open or lock the directory";
    default:
      return "other";
  }
}

const ExpectationRow& expectationOf(const std::vector<FsCallRecord>& calls, std::size_t k,
                                    int error) {
  const std::string_view operation = operationOf(calls, k);
  for (const ExpectationRow& row : kByOperation) {
    if (row.operation == operation && row.error == error) return row;
  }
  for (const ExpectationRow& row : kEveryOperation) {
    if (row.error == error) return row;
  }
  ADD_FAILURE() << "no expectation for error " << error << " in " << operation;
  return kEveryOperation[0];
}

// ---------------------------------------------------------------------------------------------
// Where the clean run's calls fall: the steps whose completion changes what a failure leaves.

struct Milestones {
  long jobDeleted = -1;   // the call that removes the job file
  long workCreated = -1;  // the call that creates the work file
  long indexOpened = -1;  // the first open or create of the index file
  long workDeleted = -1;  // the call that removes the work file
};

Milestones milestonesOf(const std::vector<FsCallRecord>& calls) {
  Milestones m;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const FsCallRecord& call = calls[i];
    const long k = static_cast<long>(i);
    if (call.call == FsCall::Remove && call.absolute == kJobPath) m.jobDeleted = k;
    if (call.call == FsCall::Create && call.absolute == kWorkPath) m.workCreated = k;
    if ((call.call == FsCall::Open || call.call == FsCall::Create) && call.absolute == kIndexPath &&
        m.indexOpened < 0) {
      m.indexOpened = k;
    }
    if (call.call == FsCall::Remove && call.absolute == kWorkPath) m.workDeleted = k;
  }
  return m;
}

// The calls to fail: every call, except that within a long stretch of calls of one kind on one
// file (record transfers one by one) the first and last few and an even spread between them.
std::vector<long> callsToFail(const std::vector<FsCallRecord>& calls) {
  std::vector<long> chosen;
  std::size_t start = 0;
  while (start < calls.size()) {
    std::size_t end = start;
    while (end < calls.size() && calls[end].call == calls[start].call &&
           calls[end].path == calls[start].path) {
      ++end;
    }
    const std::size_t length = end - start;
    const std::size_t stride = length <= 24 ? 1 : length / 16;
    for (std::size_t i = 0; i < length; ++i) {
      if (i < 4 || i + 4 >= length || i % stride == 0)
        chosen.push_back(static_cast<long>(start + i));
    }
    start = end;
  }
  return chosen;
}

std::string nameOf(int error) {
  switch (error) {
    case ENOSPC:
      return "ENOSPC";
    case EIO:
      return "EIO";
    case EROFS:
      return "EROFS";
    case EACCES:
      return "EACCES";
    case EBUSY:
      return "EBUSY";
    case kShortWriteNoRoom:
      return "a short write, then ENOSPC";
    case kShortWriteSilent:
      return "a short write, no error named";
    case ETXTBSY:
      return "ETXTBSY";
    case ELOOP:
      return "ELOOP";
    case EMFILE:
      return "EMFILE";
    case ENFILE:
      return "ENFILE";
    case ENOMEM:
      return "ENOMEM";
    case ENOLCK:
      return "ENOLCK";
  }
  return std::to_string(error);
}

const char* kindName(FsCall call) {
  static const char* const names[] = {
      "open",   "create",   "close",         "read",    "write",
      "size",   "truncate", "remove",        "list",    "currentDirectory",
      "status", "statusOf", "openDirectory", "tryLock", "waitForLock",
      "unlock"};
  static_assert(std::size(names) == testing::kFsCallKinds);
  return names[static_cast<std::size_t>(call)];
}

// The messages of the failures a file-system error can give.
std::string_view messageOf(int number) {
  switch (number) {
    case 7:
      return "Out of memory";
    case 53:
      return "File not found";
    case 57:
      return "Device I/O error";
    case 61:
      return "Disk full";
    case 67:
      return "Too many files";
    case 70:
      return "Permission denied";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
  }
  return "(no failure of the file system)";
}

// The bytes a failure report with failure number `number` ends the output with.
bool endsWithReport(const std::string& output, int number) {
  const std::string head =
      "\r\n" + std::string(messageOf(number)) + " in module ZKLSORT  at address ";
  const std::size_t at = output.rfind(head);
  if (at == std::string::npos || output.size() != at + head.size() + 11) return false;
  const std::string_view location(output.data() + at + head.size(), 9);
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = location[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return output.ends_with("\r\n");
}

// Whether `errors` is the one line on standard error that explains a failure of the file system:
// "zklsort: ", then the words of what failed (not the line of a failure that nothing explains,
// which names its number), then one line feed.
bool isOneExplainingLine(const std::string& errors) {
  return errors.starts_with("zklsort: ") && errors.find('\n') == errors.size() - 1 &&
         errors.find("(failure ") == std::string::npos;
}

// The index after a failure: the clean result's first bytes (whole records, and part of one after
// a short write) written over what was there before (an old index, or nothing), or the clean
// result itself once it has been cut.
bool isPartialIndex(const std::string& index, const std::string& clean, const std::string& old) {
  if (index == clean) return true;
  std::size_t p = 0;  // index[0, p) is the clean result's
  while (p < index.size() && p < clean.size() && index[p] == clean[p])
    ++p;
  if (index.size() > old.size()) return p == index.size();
  std::size_t q = index.size();  // index[q, end) is the old index's
  while (q > 0 && index[q - 1] == old[q - 1])
    --q;
  return index.size() == old.size() && q <= p;
}

// The index after a read of the work file at byte `offset` (records of `recordLength` bytes) fails
// in the merge: the read, of record w and maybe those after it, refills the run of the record that
// the output step before chose, work record w - 1, and every index record up to that step is
// written before it; the rest is the old index's. Run r holds batch r (data records 2000 (r - 1) +
// 1 to 2000 r) in key order, so work record w - 1, the j-th of its run, is the j-th record of that
// batch that the clean result names.
std::string indexBeforeFailedRead(const std::string& clean, const std::string& old,
                                  std::uint64_t offset, std::size_t recordLength) {
  constexpr int kRunLength = 2000;
  const auto chosen = static_cast<int>(offset / recordLength);   // w - 1, from 1
  const int first = (chosen - 1) / kRunLength * kRunLength + 1;  // of its batch
  int left = chosen - first + 1;                                 // j
  std::size_t steps = 0;
  for (; left > 0 && 2 * steps < clean.size(); ++steps) {
    const int record = static_cast<unsigned char>(clean[2 * steps]) |
                       static_cast<unsigned char>(clean[2 * steps + 1]) << 8;
    if (record >= first && record < first + kRunLength) --left;
  }
  std::string index = clean.substr(0, 2 * steps);
  if (old.size() > index.size()) index += old.substr(index.size());
  return index;
}

struct SweepCount {
  int cases = 0;
  int fallBacks = 0;
  int mergeReads = 0;  // cases of a failing read of the work file in the merge
};

void sweep(const SweepJob& job, SweepCount& count) {
  std::vector<FsCallRecord> calls;
  const Outcome clean = runJob(job, std::nullopt, true, &calls);
  ASSERT_EQ(clean.status, 0) << clean.output;
  ASSERT_EQ(clean.errors, "");
  ASSERT_EQ(clean.files, (std::set<std::string>{kDataName, "SRTDLIST.ZKL"}));
  ASSERT_EQ(clean.index.size(), 9000u);
  const Milestones m = milestonesOf(calls);
  ASSERT_GE(m.jobDeleted, 0);
  ASSERT_GT(m.workCreated, m.jobDeleted);
  ASSERT_GT(m.indexOpened, m.workCreated);
  ASSERT_GT(m.workDeleted, m.indexOpened);

  std::vector<long> counts(testing::kFsCallKinds, 0);
  std::vector<long> nthOf(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i)
    nthOf[i] = ++counts[static_cast<std::size_t>(calls[i].call)];

  for (const long k : callsToFail(calls)) {
    const FsCallRecord& call = calls[static_cast<std::size_t>(k)];
    for (const int error : errorsOf(call.call)) {
      const Outcome out = runJob(
          job, Fault{call.call, nthOf[static_cast<std::size_t>(k)], error, call.size}, false);
      ++count.cases;
      const ExpectationRow& expected = expectationOf(calls, static_cast<std::size_t>(k), error);
      std::ostringstream where;
      where << "call " << k + 1 << " of " << calls.size() << ": " << kindName(call.call) << " "
            << call.path << " fails with " << nameOf(error);
      SCOPED_TRACE(where.str());

      EXPECT_EQ(out.data, job.data);
      EXPECT_EQ(out.openHandles, 0u);
      if (expected.course == Course::FallsBack) ++count.fallBacks;
      const bool mayGoOn = expected.course != Course::Fails;
      if ((mayGoOn && out.status == 0) || expected.course == Course::Recovers) {
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.output, clean.output);
        EXPECT_EQ(out.errors, "");
        EXPECT_EQ(out.files, clean.files);
        EXPECT_EQ(out.index, clean.index);
        continue;
      }
      const bool statusRight = expected.course == Course::FallsBack
                                   ? out.status == 70 || out.status == 75
                                   : out.status == expected.failure;
      if (!statusRight) {
        ADD_FAILURE() << "exit status " << out.status << ", expected "
                      << (expected.course == Course::FallsBack ? std::string("0, 70 or 75")
                                                               : std::to_string(expected.failure))
                      << "; output: " << out.output.substr(kStatusText.size());
        continue;
      }
      EXPECT_TRUE(out.output.starts_with(std::string(kStatusText))) << out.output;
      EXPECT_TRUE(endsWithReport(out.output, out.status)) << out.output;
      EXPECT_TRUE(isOneExplainingLine(out.errors)) << out.errors;

      // What the failure leaves: the job file until its delete has been done, the work file once
      // it has been created and until its delete, the index changed only once the merge began;
      // a read of the work file in the merge finds every index record chosen before it written.
      const bool jobKept = k <= m.jobDeleted;
      const bool workLeft = k > m.workCreated && k <= m.workDeleted;
      const bool indexLeft = out.files.count("SRTDLIST.ZKL") == 1;
      EXPECT_EQ(out.files.count(kDataName), 1u);
      EXPECT_EQ(out.files.count("SORTJOB.ZKL"), jobKept ? 1u : 0u);
      if (expected.course == Course::FallsBack) {
        // The failure comes at a later call on the file that was opened with less access.
        EXPECT_EQ(out.files.size(), 1u + jobKept + out.files.count("RUNSPOOL.IC") + indexLeft);
        EXPECT_TRUE(isPartialIndex(out.index, clean.index, job.oldIndex));
        continue;
      }
      EXPECT_EQ(out.files.count("RUNSPOOL.IC"), workLeft ? 1u : 0u);
      EXPECT_EQ(out.files.size(), 1u + jobKept + workLeft + indexLeft);
      if (k < m.indexOpened) {
        EXPECT_EQ(indexLeft, !job.oldIndex.empty());
        EXPECT_EQ(out.index, job.oldIndex);
      } else if (k > m.indexOpened) {
        EXPECT_TRUE(indexLeft);
        EXPECT_TRUE(isPartialIndex(out.index, clean.index, job.oldIndex));
        if (call.call == FsCall::Read && call.absolute == kWorkPath) {
          ++count.mergeReads;
          const std::string written =
              indexBeforeFailedRead(clean.index, job.oldIndex, call.offset, job.workRecordLength);
          const auto differ =
              std::mismatch(out.index.begin(), out.index.end(), written.begin(), written.end());
          EXPECT_TRUE(out.index == written)
              << "the index of " << out.index.size() << " bytes differs from byte "
              << differ.first - out.index.begin() << " on from the " << written.size()
              << " bytes of the clean result up to the last record chosen, over the old index";
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The run's directory moved before any call: a whole job run in /base/jobs, beside a decoy
// /decoy/jobs that holds files of the same names, with /base exchanged for a link to /decoy, or
// renamed and the decoy moved to its name, just before the k-th call, for every k. The job ends as
// the clean run, its files (the job file deleted, the index made, the work file deleted) in the
// directory it was started in, wherever that is now; the decoy byte for byte as it was.

enum class Move : std::uint8_t { ExchangedForALink, RenamedWithADecoyInItsPlace };

struct MovedRun {
  testing::FakeRun run;
  std::vector<std::string> runDirectory;  // its names afterwards
  std::string index;
  std::string data;
  std::map<std::string, std::string> decoy;  // its names and their bytes afterwards
};

MovedRun runMoved(const SweepJob& job, std::optional<std::pair<FsCall, long>> before, Move move,
                  std::vector<FsCallRecord>* calls = nullptr) {
  MemoryFileSystem fs;
  for (const std::string top : {"/base", "/decoy"}) {
    fs.addFile(top + "/jobs/SORTJOB.ZKL", job.jobFile);
    fs.addFile(top + "/jobs/" + kDataName, top == "/base" ? job.data : job.data.substr(12));
    fs.addFile(top + "/jobs/SRTDLIST.ZKL", "an old index of " + top);
    fs.addFile(top + "/jobs/RUNSPOOL.IC", "");
  }
  fs.addSymlink("/link", "/decoy");
  fs.setCurrentDirectory("/base/jobs");
  fs.setRecording(calls != nullptr);
  std::string runAt = "/base/jobs";  // where the run's directory is afterwards
  std::string decoyAt = "/decoy/jobs";
  if (before) {
    if (move == Move::ExchangedForALink) {
      runAt = "/link/jobs";
      fs.beforeCall(before->first, before->second,
                    [](MemoryFileSystem& tree) { tree.exchangeEntries("/base", "/link"); });
    } else {
      runAt = "/moved/jobs";
      decoyAt = "/base/jobs";
      fs.beforeCall(before->first, before->second, [](MemoryFileSystem& tree) {
        tree.renameEntry("/base", "/moved");
        tree.renameEntry("/decoy", "/base");
      });
    }
  }
  MovedRun moved{testing::runOnFakes(fs), fs.names(runAt), {}, {}, {}};
  if (fs.exists(runAt + "/SRTDLIST.ZKL")) moved.index = fs.contents(runAt + "/SRTDLIST.ZKL");
  moved.data = fs.contents(runAt + "/" + kDataName);
  for (const std::string& name : fs.names(decoyAt))
    moved.decoy[name] = fs.contents(decoyAt + "/" + name);
  if (calls != nullptr) *calls = fs.calls();
  return moved;
}

void sweepMoves(const SweepJob& job, Move move) {
  std::vector<FsCallRecord> calls;
  const MovedRun clean = runMoved(job, std::nullopt, move, &calls);
  ASSERT_EQ(clean.run.status, 0) << clean.run.errors;
  ASSERT_EQ(clean.runDirectory, (std::vector<std::string>{kDataName, "SRTDLIST.ZKL"}));
  const std::map<std::string, std::string> decoy = clean.decoy;
  std::vector<long> counts(testing::kFsCallKinds, 0);
  for (const FsCallRecord& call : calls) {
    const long nth = ++counts[static_cast<std::size_t>(call.call)];
    SCOPED_TRACE(std::string(kindName(call.call)) + " " + std::to_string(nth) + " (" + call.path +
                 ")");
    const MovedRun moved = runMoved(job, std::pair{call.call, nth}, move);
    EXPECT_EQ(moved.run.status, 0) << moved.run.errors;
    EXPECT_EQ(moved.run.output, clean.run.output);
    EXPECT_EQ(moved.run.errors, "");
    EXPECT_EQ(moved.runDirectory, clean.runDirectory);
    EXPECT_EQ(moved.index, clean.index);
    EXPECT_EQ(moved.data, job.data);
    EXPECT_EQ(moved.decoy, decoy);
  }
}

TEST(FaultSweepTest, TheRunsDirectoryExchangedForALinkBeforeAnyCallKeepsTheRunsFiles) {
  sweepMoves(textJob(), Move::ExchangedForALink);
}

TEST(FaultSweepTest, TheRunsDirectoryRenamedBeforeAnyCallKeepsTheRunsFiles) {
  sweepMoves(numericJob(), Move::RenamedWithADecoyInItsPlace);
}

TEST(FaultSweepTest, EveryFailingCallOfATextJobOfThreeRunsEndsAsTheRulesSay) {
  SweepCount count;
  sweep(textJob(), count);
  std::printf("text job: %d cases, %d of them a fall-back open, %d a read of the merge\n",
              count.cases, count.fallBacks, count.mergeReads);
  EXPECT_GT(count.cases, 0);
  EXPECT_GT(count.mergeReads, 0);
}

TEST(FaultSweepTest, EveryFailingCallOfANumericJobOfThreeRunsEndsAsTheRulesSay) {
  SweepCount count;
  sweep(numericJob(), count);
  std::printf("numeric job: %d cases, %d of them a fall-back open, %d a read of the merge\n",
              count.cases, count.fallBacks, count.mergeReads);
  EXPECT_GT(count.cases, 0);
  EXPECT_GT(count.mergeReads, 0);
}

}  // namespace
}  // namespace zkl
