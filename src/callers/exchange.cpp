/*
 * Carries one sort job through a directory shared with other callers: the constructor takes the
 * directory's lock, writeJob puts the job file there, run starts the sort, and readIndex returns
 * the checked record numbers. The calls must come in that order, because job_ and sorted_ record
 * how far the exchange has got and readIndex refuses unless a job was written and the latest run
 * after it ended with 0. The lock is given up only in the destructor, so the exchange must live
 * until the index has been read. Failures leave as CallerError.
 */
#include "callers/exchange.h"

#include <cerrno>

#include "callers/callererror.h"
#include "services/frame/failure.h"
#include "services/records/filenames.h"
#include "services/records/recordfiles.h"

namespace zkl::callers {
namespace {

constexpr const char* kJobFileName = "SORTJOB.ZKL";
constexpr const char* kIndexFileName = "SRTDLIST.ZKL";

// The path of the run's directory, for messages; "the job's directory" when it cannot be found.
std::string directoryOf(platform::FileSystem& files) {
  std::string path;
  if (files.currentDirectory(path) != 0) return "the job's directory";
  return path;
}

// Where `name` leads from the run's directory, as zklsort finds it; a look-up that fails is a
// system error.
Location located(platform::FileSystem& files, const std::string& name) {
  try {
    return locate(files, fullNameOf(files, name, FileOperation::LookUp, FileTag::None),
                  FileOperation::LookUp, FileTag::None);
  } catch (const Failure& failure) {
    raiseSystemError("cannot look up " + name + " in " + directoryOf(files), failure);
  }
}

// The whole of the regular file at `where`, never through a symbolic link.
std::string readWhole(platform::FileSystem& files, const Location& where) {
  platform::FileHandle handle = -1;
  int error =
      files.open(where.path(), platform::Access::ReadOnly, platform::Links::NoFollow, handle);
  if (error != 0) raiseSystemError("cannot open " + where.shownPath(), error);
  std::string bytes;
  platform::FileStatus status;
  error = files.statusOf(handle, status);
  // The kind is asked of the open handle, not of the path, so the file checked is the one read
  // below.
  if (error == 0 && status.kind != platform::EntryKind::Regular) error = EINVAL;
  // Starting `got` at 1 lets the loop begin; a read that gives 0 bytes ends it. The bytes
  // collected so far are the next offset, so short reads leave no gap.
  for (std::size_t got = 1; error == 0 && got > 0;) {
    char buffer[65536];
    error = files.readAt(handle, bytes.size(), buffer, sizeof buffer, got);
    if (error == 0) bytes.append(buffer, got);
  }
  // Closed before the error is raised, because the handle is a plain value that no destructor
  // closes.
  files.close(handle);
  if (error != 0) raiseSystemError("cannot read " + where.shownPath(), error);
  return bytes;
}

}  // namespace

Exchange::Exchange(platform::FileSystem& files, platform::Children& children)
    : files_(files), children_(children) {
  if (const int error = files_.openCurrentDirectory(); error != 0) {
    raiseSystemError("cannot open the directory of the exchange", error);
  }
  files_.waitForCurrentDirectoryLock();  // Unavailable: on without the lock, as zklsort goes on
}

Exchange::~Exchange() {
  files_.unlockCurrentDirectory();
}

void Exchange::writeJob(const Job& job) {
  checkJob(files_, job);
  // A job that checkJob refuses leaves the former job readable. From here on the old job file may
  // be gone, so the former job is forgotten first and a failure below leaves readIndex refusing.
  job_.reset();
  sorted_ = false;
  const std::string text = jobFileText(job);
  const std::string shown = joinPath(directoryOf(files_), kJobFileName);
  platform::FileStatus status;
  int error = files_.status(kJobFileName, platform::Links::NoFollow, status);
  // The old entry is removed, not overwritten, so a symbolic link of this name goes and its target
  // keeps its contents.
  if (error == 0) {
    if (status.kind == platform::EntryKind::Directory) error = EISDIR;
    if (error == 0) error = files_.remove(kJobFileName);
  } else if (error == ENOENT) {
    error = 0;
  }
  if (error != 0) raiseSystemError("cannot replace the job file " + shown, error);
  platform::FileHandle handle = -1;
  error = files_.createNew(kJobFileName, handle);
  if (error != 0) raiseSystemError("cannot create the job file " + shown, error);
  std::size_t written = 0;
  error = files_.writeAt(handle, 0, text.data(), text.size(), written);
  // A short write without an error would leave a cut job file, so it is reported as a full disk.
  if (error == 0 && written != text.size()) error = ENOSPC;
  // Closed even after a failed write; the earlier error wins over one from closing.
  const int closed = files_.close(handle);
  if (error == 0) error = closed;
  if (error != 0) raiseSystemError("cannot write the job file " + shown, error);
  job_ = job;
}

platform::ChildEnd Exchange::run(const std::string& program) {
  // Cleared before the start, so a run that cannot be started does not leave an earlier success
  // standing.
  sorted_ = false;
  platform::ChildProgram child{program, {}, files_.runDirectoryHandle()};
  platform::ChildEnd end;
  if (const int error = children_.run(child, end); error != 0) {
    raiseSystemError("cannot run " + program, error);
  }
  sorted_ = end.exitStatus == 0 && job_.has_value();
  return end;
}

std::vector<std::uint16_t> Exchange::readIndex() {
  if (!job_ || !sorted_) {
    throw CallerError(ZKL_ERROR_ARGUMENT,
                      "no run of a job written in this exchange has ended with exit status 0");
  }
  const Location data = located(files_, job_->dataFile);
  std::optional<platform::FileStatus> target;
  try {
    target = targetOf(files_, data, FileTag::None);
  } catch (const Failure& failure) {
    raiseSystemError("cannot look at the data file " + data.shownPath(), failure);
  }
  if (!target) raiseSystemError("cannot look at the data file " + data.shownPath(), ENOENT);
  const std::int32_t records = recordCountOf(target->size, job_->recordLength);
  const Location index = located(files_, kIndexFileName);
  if (!index.exists) {
    raiseSystemError("cannot open the index file " + index.shownPath(), ENOENT);
  }
  return checkedIndex(readWhole(files_, index), records);
}

std::vector<std::uint16_t> checkedIndex(const std::string& bytes, std::int32_t records) {
  const auto count = static_cast<std::size_t>(records);
  // With the size exact and each number in range and new, no record can be missing: 3 records need
  // 6 bytes and must give 1, 2 and 3 in some order.
  if (bytes.size() != 2 * count) {
    throw CallerError(ZKL_ERROR_INDEX, "the index file holds " + std::to_string(bytes.size()) +
                                           " bytes, not 2 for each of the data file's " +
                                           std::to_string(count) + " records");
  }
  std::vector<std::uint16_t> index(count);
  // One slot more than the records, since record numbers start at 1; slot 0 stays unused.
  std::vector<bool> seen(count + 1, false);
  for (std::size_t k = 0; k < count; ++k) {
    // Bytes 2C 01 give 44 + 256 = 300. Without the unsigned casts, a byte from 80 up could turn
    // negative and spoil the high byte.
    const auto number =
        static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                   static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
    // The range tests come first, so `seen` is not read past its end.
    if (number < 1 || number > count || seen[number]) {
      throw CallerError(ZKL_ERROR_INDEX,
                        "record " + std::to_string(k + 1) + " of the index file holds " +
                            std::to_string(number) + ", which is " +
                            (number < 1 || number > count ? "no record of the data file"
                                                          : "a record the index holds before"));
    }
    seen[number] = true;
    index[k] = number;
  }
  return index;
}

std::int32_t recordCountOf(std::uint64_t length, int recordLength) {
  // Halves go to the even count: 25 bytes in records of 10 count as 2, 35 bytes as 4.
  const std::int64_t count = countedRecords(static_cast<std::int64_t>(length), recordLength);
  if (count > kMaxCountedRecords) {  // the sort refuses such a file as well
    throw CallerError(ZKL_ERROR_INDEX, "the data file of " + std::to_string(length) +
                                           " bytes holds more than 32,767 records of " +
                                           std::to_string(recordLength) + " bytes");
  }
  return static_cast<std::int32_t>(count);
}

// Line ends at the close are skipped first, so trailing empty lines do not count, and output of
// nothing else gives an empty text. For "a\r\nbc\r\n", `end` is 4 and `start` is 2, which gives
// the 2 bytes "bc".
std::string lastLineOf(const std::string& output) {
  std::size_t end = output.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  const std::size_t start = output.find_last_of("\r\n", end);
  return output.substr(start == std::string::npos ? 0 : start + 1,
                       start == std::string::npos ? end + 1 : end - start);
}

}  // namespace zkl::callers
