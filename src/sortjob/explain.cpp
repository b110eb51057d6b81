#include "sortjob/explain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "services/filenames.h"
#include "services/numerickeytext.h"
#include "services/numtext.h"
#include "sortjob/files.h"

namespace zkl {
namespace {

constexpr std::string_view kLead = "zklsort: ";
constexpr std::string_view kWarning = "zklsort: warning: ";
// A name, a key or an item shown in a line keeps at most this many bytes.
constexpr std::size_t kShownBytes = 60;
// The largest key length the work file's records leave, and the most records a job counts.
constexpr int kMaxKeyLength = kMaxRecordLength - 2;
constexpr int kMaxRecords = 32767;
constexpr std::string_view kForbiddenBytes = "\" + , : ; < = > [ ] |";

// ---------------------------------------------------------------------------------------------
// The words of a line.

// `n` in digits, grouped by thousands with commas.
std::string grouped(std::int64_t n) {
  const bool negative = n < 0;
  std::string digits =
      std::to_string(negative ? -static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n));
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, 1, ',');
  return negative ? "-" + digits : digits;
}

// Bytes as a line shows them: control bytes as "?", so that no byte of a name can move the
// cursor or end the line.
std::string printable(std::string_view bytes) {
  std::string shown(bytes);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

// Bytes given by the user, in double quotes, cut to kShownBytes.
std::string quoted(std::string_view bytes) {
  if (bytes.size() > kShownBytes) return "\"" + printable(bytes.substr(0, kShownBytes)) + "...\"";
  return "\"" + printable(bytes) + "\"";
}

// The operating system's text for errno value `error`.
std::string systemText(int error) {
  return std::strerror(error);
}

// The directory of an absolute path; "/" for a file in the root.
std::string_view directoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

std::string_view finalNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto up = [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
           return up(x) == up(y);
         });
}

// The names of the job file's items, by number.
std::string_view itemName(int item) {
  switch (item) {
    case 1:
      return "data file name";
    case 2:
      return "record length";
    case 3:
      return "key type";
    case 4:
      return "key length";
    case 5:
      return "key offset";
  }
  return "item";
}

// An integer item as lines show it: "key length 30 (item 4)".
std::string item(int number, std::int64_t value) {
  return std::string(itemName(number)) + " " + std::to_string(value) + " (item " +
         std::to_string(number) + ")";
}

// ---------------------------------------------------------------------------------------------
// Where the job was.

bool jobRead(const JobNotes& notes) {
  return notes.step > JobStep::DeletingJobFile;
}

enum class Role : std::uint8_t { None, JobFile, DataFile, WorkFile, IndexFile };

std::string_view roleName(Role role) {
  switch (role) {
    case Role::None:
      return "file";
    case Role::JobFile:
      return "job file";
    case Role::DataFile:
      return "data file";
    case Role::WorkFile:
      return "work file";
    case Role::IndexFile:
      return "index file";
  }
  return "file";
}

// The file the job was at in `step`, given the file number the failed operation named (0 for
// none): file 2 is always the work file, file 1 the job file, the data file or the index file,
// one after another (sortjob/files.h).
Role roleOf(JobStep step, int fileNumber) {
  if (fileNumber == kWorkFileNumber) return Role::WorkFile;
  switch (step) {
    case JobStep::ReadingJobFile:
    case JobStep::DeletingJobFile:
      return Role::JobFile;
    case JobStep::OpeningWorkFile:
      return fileNumber == 0 ? Role::WorkFile : Role::None;
    case JobStep::OpeningDataFile:
    case JobStep::CountingRecords:
    case JobStep::ReadingBatch:
    case JobStep::ClosingDataFile:
      return Role::DataFile;
    case JobStep::WritingRun:
    case JobStep::DeletingWorkFile:
      return Role::WorkFile;
    case JobStep::OpeningIndexFile:
    case JobStep::Merging:
    case JobStep::CuttingIndexFile:
      return Role::IndexFile;
    case JobStep::ClosingFiles:
      return fileNumber == kIndexFileNumber ? Role::IndexFile : Role::None;
    default:
      return Role::None;
  }
}

// The file a name is of: the job file, the work file or the index file by their fixed names (the
// data file's open looks the index file's name up too), else `role`.
Role roleOfName(std::string_view name, Role role) {
  if (name == kJobFileName) return Role::JobFile;
  if (name == kWorkFileName) return Role::WorkFile;
  if (name == kIndexFileName) return Role::IndexFile;
  return role;
}

// "the data file /srv/data/X.DAT", or "the data file" when the path is not known.
std::string theFile(Role role, std::string_view path) {
  std::string words = "the " + std::string(roleName(role));
  if (!path.empty()) words += " " + printable(path);
  return words;
}

// The records of the batch the job was at: "records 1 to 2,000".
std::string batchRecords(const BatchStore& batch) {
  if (batch.batchCount <= 0) return "an empty batch";
  const std::int32_t first = batch.recordsRead - batch.batchCount + 1;
  return "records " + grouped(first) + " to " + grouped(batch.recordsRead);
}

// What the job was doing, as the end of a line: "while reading record 12 of the data file ...".
std::string doing(const JobAccount& a) {
  const BatchStore* batch = a.batch;
  const std::string_view data = a.notes.dataFilePath;
  switch (a.notes.step) {
    case JobStep::Starting:
      return "while starting";
    case JobStep::ReadingJobFile:
      return "while reading " + theFile(Role::JobFile, a.files.pathOf(kJobFileNumber));
    case JobStep::DeletingJobFile:
      return "while deleting the job file";
    case JobStep::OpeningWorkFile:
      return "while opening the work file";
    case JobStep::OpeningDataFile:
      return "while opening the data file";
    case JobStep::CountingRecords:
      return "while counting the records of " + theFile(Role::DataFile, data);
    case JobStep::ReadingBatch:
      if (batch == nullptr) break;
      return "while reading record " + grouped(batch->recordsRead) + " of " +
             theFile(Role::DataFile, data);
    case JobStep::ReadingKeyValues:
      if (batch == nullptr) break;
      return "while reading the numeric keys of " + batchRecords(*batch);
    case JobStep::SortingBatch:
      if (batch == nullptr) break;
      return "while sorting " + batchRecords(*batch);
    case JobStep::WritingKeyTexts:
      if (batch == nullptr) break;
      return "while writing back the numeric keys of " + batchRecords(*batch);
    case JobStep::WritingRun:
      if (batch == nullptr) break;
      return "while writing run " + grouped(batch->runCount + 1) + " (" + batchRecords(*batch) +
             ") to " + theFile(Role::WorkFile, a.files.pathOf(kWorkFileNumber));
    case JobStep::ClosingDataFile:
      return "while closing the data file";
    case JobStep::StartingMerge:
      return "while starting the merge";
    case JobStep::OpeningIndexFile:
      return "while opening the index file";
    case JobStep::Merging:
      if (batch == nullptr) break;
      return "while merging " + grouped(batch->runCount) +
             (batch->runCount == 1 ? " run" : " runs") + " into " +
             theFile(Role::IndexFile, a.files.pathOf(kIndexFileNumber));
    case JobStep::CuttingIndexFile:
      return "while cutting the index file to its length";
    case JobStep::ClosingFiles:
      return "while closing the work file and the index file";
    case JobStep::DeletingWorkFile:
      return "while deleting the work file";
    case JobStep::Ending:
      return "at the end of the run";
  }
  return "while sorting";
}

// ---------------------------------------------------------------------------------------------
// Failures of the operating system's calls.

std::string_view verbOf(FileAction action) {
  switch (action) {
    case FileAction::None:
      return "use";
    case FileAction::FindWorkingDirectory:
      return "find the working directory";
    case FileAction::ListDirectory:
      return "read the directory";
    case FileAction::LookAt:
      return "look at";
    case FileAction::Open:
      return "open";
    case FileAction::Create:
      return "create";
    case FileAction::Read:
      return "read";
    case FileAction::Write:
      return "write";
    case FileAction::FindLength:
      return "find the length of";
    case FileAction::Truncate:
      return "cut";
    case FileAction::Close:
      return "close";
    case FileAction::Delete:
      return "delete";
  }
  return "use";
}

// The hint for errno value `error` met while doing `action` to a file of `role` at `path`; empty
// when there is none.
std::string hintFor(int error, FileAction action, Role role, std::string_view path) {
  switch (error) {
    case EACCES:
    case EPERM:
      switch (action) {
        case FileAction::Open:
          return role == Role::JobFile || role == Role::DataFile
                     ? "zklsort needs permission to read it"
                     : "zklsort needs permission to read and write it";
        case FileAction::Create:
          return "zklsort needs permission to create files in " + printable(directoryOf(path));
        case FileAction::Delete:
          return "zklsort needs permission to delete files in " + printable(directoryOf(path));
        case FileAction::Write:
        case FileAction::Truncate:
          return "zklsort needs permission to write it";
        case FileAction::ListDirectory:
          return "zklsort needs permission to read that directory";
        default:
          return "zklsort needs permission to search the directories on the way";
      }
    case EROFS:
      return "its file system is mounted read-only";
    case ENOSPC:
      return action == FileAction::Create ? "its file system has no room for another file"
                                          : "free some room on its file system";
    case EDQUOT:
      return "the disk quota of the user is used up";
    case EFBIG:
      return "the file size limit of the process (ulimit -f) is lower than the file needs";
    case EMFILE:
      return "the process has no free file descriptor: the calling program should leave some "
             "free, or raise the limit (ulimit -n)";
    case ENFILE:
      return "the system has no free file descriptor";
    case EIO:
      return "the device reports a failure: check the disk";
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return "another program holds the file";
    case ELOOP:
      return "the symbolic links on its way form a loop";
    default:
      return {};
  }
}

std::string withHint(std::string facts, const std::string& hint) {
  if (!hint.empty()) facts += "; " + hint;
  return facts;
}

// A call of the operating system that failed (FailureCause::SystemError).
std::string systemErrorLine(const Failure& failure, const FailureDetail& d, const JobAccount& a) {
  const Role role = roleOf(a.notes.step, d.fileNumber);
  const std::string what =
      d.error == 0 ? std::string("the system took no more bytes") : systemText(d.error);
  const std::string hint = hintFor(d.error, d.action, role, d.path);
  if (failure.number() == static_cast<int>(FailureNumber::DiskFull)) {
    return withHint("disk full: writing " + theFile(role, d.path) + " stopped at " +
                        grouped(d.size) + " bytes: " + what,
                    d.error == 0 ? "free some room on its file system" : hint);
  }
  switch (d.action) {
    case FileAction::FindWorkingDirectory:
      return withHint("cannot find the working directory " + doing(a) + ": " + what, hint);
    case FileAction::ListDirectory:
    case FileAction::LookAt:
    case FileAction::None:
      return withHint("cannot " + std::string(verbOf(d.action)) + " " + printable(d.path) + " " +
                          doing(a) + ": " + what,
                      hint);
    default:
      return withHint(
          "cannot " + std::string(verbOf(d.action)) + " " + theFile(role, d.path) + ": " + what,
          hint);
  }
}

// ---------------------------------------------------------------------------------------------
// Names, files and fields.

// The name a failure's detail is about, as lines show it: the data file's name as item 1, or the
// fixed name of another file.
std::string nameWords(Role role, std::string_view name) {
  if (role == Role::DataFile) return "the data file name " + quoted(name) + " (item 1)";
  return "the " + std::string(roleName(role)) + " name " + quoted(name);
}

std::string nameTooLongLine(Role role, const FailureDetail& d) {
  const std::string limit =
      "more than the " + std::to_string(kMaxFullNameLength) + " a full name may have";
  const std::int64_t left = static_cast<std::int64_t>(kMaxFullNameLength) - d.offset - 1;
  if (role != Role::DataFile) {
    return "the full name of " + theFile(role, "") + " " + std::string(finalNameOf(d.name)) +
           " in the working directory " + printable(d.otherPath) + " has " + grouped(d.size) +
           " characters, " + limit + "; the working directory takes " + grouped(d.offset) +
           " of them (as C: and its path); run zklsort in a directory whose path has at most " +
           std::to_string(kMaxFullNameLength - 2 - 1 - kIndexFileName.size()) + " characters";
  }
  std::string line = nameWords(role, d.name) + " makes a full name of " + grouped(d.size) +
                     " characters, " + limit;
  if (d.offset == 0) return line + "; use a shorter path";
  line += "; the working directory " + printable(d.otherPath) + " takes " + grouped(d.offset) +
          " of them (as C: and its path), leaving " + grouped(std::max<std::int64_t>(left, 0)) +
          " for the name";
  return line + "; use a shorter name, or a directory with a shorter path";
}

// A byte of a name as lines show it: "+", or "byte 9" for a control byte.
std::string byteWords(std::int64_t byte) {
  if (byte < 32 || byte == 127) return "byte " + std::to_string(byte);
  return "\"" + std::string(1, static_cast<char>(byte)) + "\"";
}

// What a file that is no regular file is.
std::string notRegularWords(const FailureDetail& d) {
  const std::string what = d.kind == 1 ? "a directory" : "a FIFO, a device or a socket";
  if (d.throughLink) return "is a symbolic link to " + what + ", not to a regular file";
  return d.kind == 1 ? "is a directory, not a regular file"
                     : "is not a regular file but a FIFO, a device or a socket";
}

std::string notRegularHint(Role role) {
  switch (role) {
    case Role::JobFile:
      return "the calling program writes the job as a regular file";
    case Role::DataFile:
      return "zklsort reads its data only from a regular file";
    case Role::WorkFile:
    case Role::IndexFile:
      return "remove it or move it away, and zklsort makes the file anew";
    default:
      return {};
  }
}

// " (item 1 of the job file: "data.dat")" after the data file, when the job names it.
std::string dataItem(const JobAccount& a, Role role) {
  if (role != Role::DataFile || !jobRead(a.notes)) return {};
  return " (item 1 of the job file: " + quoted(a.job.dataFileName.view()) + ")";
}

std::string fileMissingLine(const FailureDetail& d, const JobAccount& a) {
  const Role role = roleOf(a.notes.step, d.fileNumber);
  if (a.notes.step == JobStep::DeletingJobFile || a.notes.step == JobStep::DeletingWorkFile) {
    return theFile(role, d.path) + " was gone when it was to be deleted";
  }
  if (role == Role::JobFile && !d.throughLink) {
    return "no job file " + std::string(kJobFileName) + " in " + printable(directoryOf(d.path)) +
           "; the calling program writes it there before it runs zklsort";
  }
  if (d.throughLink) {
    return theFile(role, d.path) + dataItem(a, role) +
           " is a symbolic link to a file that does not exist";
  }
  return withHint(theFile(role, d.path) + dataItem(a, role) + " does not exist",
                  role == Role::DataFile ? "check the data file name in the job file" : "");
}

// "2 names" for a file's count of hard links.
std::string namesWords(std::int64_t names) {
  return grouped(names) + (names == 1 ? " name" : " names");
}

std::string sameFileLine(const FailureDetail& d, const JobAccount& a) {
  if (a.notes.step == JobStep::OpeningIndexFile) {
    // The index file's name leads to the data file, given that name during the run.
    const std::string facts = theFile(Role::IndexFile, d.path) + " is " +
                              (d.size > 1 ? "another name (a hard link) of " : "") +
                              theFile(Role::DataFile, d.otherPath) + dataItem(a, Role::DataFile) +
                              ", which zklsort never writes: ";
    if (d.size > 1) {
      return facts + "that name was given to it while the run went on; remove the name " +
             std::string(kIndexFileName) + " (the data file keeps its own), and run the job again";
    }
    return facts +
           "the data file was moved to that name while the run went on; give it its own "
           "name back, and run the job again";
  }
  const bool work = sameNameIgnoringCase(finalNameOf(d.otherPath), kWorkFileName);
  const Role other = work ? Role::WorkFile : Role::IndexFile;
  return theFile(Role::DataFile, d.path) + dataItem(a, Role::DataFile) + " is " +
         theFile(other, d.otherPath == d.path ? std::string_view() : d.otherPath) +
         ", which the sort writes; sort a copy of it under another name";
}

// 57 once the data file's last record is read: its length or times are not those of the count.
std::string fileChangedLine(const FailureDetail& d, const JobAccount& a) {
  std::string line = theFile(Role::DataFile, d.path) + dataItem(a, Role::DataFile) +
                     " changed while it was being sorted: ";
  if (d.size != d.offset) {
    line += "it held " + grouped(d.size) + " bytes when its records were counted and holds " +
            grouped(d.offset) + " now";
  } else {
    line += "it was written to, or given or deprived of a name, after its " + grouped(d.size) +
            " bytes were counted";
  }
  return line +
         ", so an index would not describe it and none was written; let no program change "
         "the data file until zklsort has ended, and run the job again";
}

// A record length out of range: the data file's (item 2) or the work file's, the key length + 2.
std::string recordLengthLine(const FailureDetail& d, const JobAccount& a, Role role) {
  if (role == Role::WorkFile && jobRead(a.notes)) {
    const int keyLength = a.job.keyLength;
    if (keyLength > kMaxKeyLength) {
      return item(4, keyLength) +
             " is too large: the work file's records, 2 bytes longer than the key, hold at most " +
             std::to_string(kMaxRecordLength) + " bytes, so the key length may be at most " +
             std::to_string(kMaxKeyLength);
    }
    return item(4, keyLength) + " is negative; the key length counts the bytes of the key, 0 to " +
           std::to_string(kMaxKeyLength);
  }
  if (role == Role::DataFile && jobRead(a.notes)) {
    return item(2, a.job.recordLength) + " is out of range; a record holds 1 to " +
           std::to_string(kMaxRecordLength) + " bytes";
  }
  return "the record length " + std::to_string(d.size) + " of " + theFile(role, "") +
         " is out of range";
}

// A field of the data file's layout, or of the work file's record, that does not fit.
std::string fieldLine(const FailureDetail& d, const JobAccount& a, Role role) {
  if (!jobRead(a.notes)) return {};
  const SortJob& job = a.job;
  const std::string keyRange =
      "the key length counts the bytes of the key, 0 to " + std::to_string(kMaxKeyLength);
  if (role == Role::WorkFile) return item(4, job.keyLength) + " is negative; " + keyRange;
  if (role != Role::DataFile) return {};
  if (d.cause == FailureCause::FieldBeyondRecord) {
    const std::int64_t record = d.offset + d.room;  // the layout's whole record
    std::string line = item(5, job.keyOffset) + " plus " + item(4, job.keyLength) + " is " +
                       grouped(static_cast<std::int64_t>(job.keyOffset) + job.keyLength) +
                       ", more than ";
    line += job.recordLength == -1
                ? "the " + grouped(record) + " bytes that record length -1 (item 2) stands for"
                : item(2, job.recordLength);
    return line + "; the key must lie within the record";
  }
  if (job.keyOffset < 0) {
    return item(5, job.keyOffset) +
           " is negative; the key offset counts the bytes of the record ahead of the key, 0 or "
           "more";
  }
  if (job.keyLength < 0) return item(4, job.keyLength) + " is negative; " + keyRange;
  // The rest of the record: negative only with record length -1, which stands for 128 bytes.
  return item(2, job.recordLength) +
         " makes the rest of the record, record length - key length - key offset, " +
         grouped(static_cast<std::int64_t>(job.recordLength) - job.keyLength - job.keyOffset) +
         " bytes long; give the record length in bytes, 1 to " + std::to_string(kMaxRecordLength);
}

std::string noRoomForBlockLine(const FailureDetail& d, const JobAccount& a) {
  const JobStep step = a.notes.step;
  std::string what;
  std::string hint;
  switch (step) {
    case JobStep::ReadingJobFile:
      what = "the record buffer of the job file";
      break;
    case JobStep::OpeningWorkFile:
      what = "the record buffer of the work file (key length + 2 bytes, and its name)";
      hint = "use a shorter key";
      break;
    case JobStep::OpeningDataFile:
      what = "the record buffer of the data file (a record, and its name)";
      hint = "use shorter records";
      break;
    case JobStep::OpeningIndexFile:
      what = "the record buffer of the index file";
      hint = "use shorter records or a shorter key";
      break;
    default:
      what = "a table of the sort";
      break;
  }
  return withHint("no room for " + what + ": its " + grouped(d.size) + " bytes do not fit in the " +
                      grouped(d.room) + " bytes left of the sort's " + grouped(a.texts.capacity()) +
                      "-byte store",
                  hint);
}

// ---------------------------------------------------------------------------------------------
// Failures of the job's own steps.

// 62 while reading the job file.
std::string jobFileEndsLine(const JobAccount& a) {
  const std::string file = theFile(Role::JobFile, a.files.pathOf(kJobFileNumber));
  const std::string ended =
      file + " ends after " + std::to_string(a.notes.itemsRead) + " of its 5 items";
  if (a.notes.loneLineFeed) {
    return ended +
           ": its lines end with LF alone, which ends no item; end them with CR LF, or separate "
           "the items with commas";
  }
  return ended +
         "; it needs the data file name, record length, key type, key length and key "
         "offset";
}

// The type mark in a number's text that breaks its rule: % or &, not the & that begins a radix
// number.
char typeMarkIn(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  for (std::size_t i = start == std::string_view::npos ? 0 : start + 1; i < text.size(); ++i) {
    if (text[i] == '%' || text[i] == '&') return text[i];
  }
  return '%';
}

std::string typeMarkRule(char mark) {
  return std::string("\"") + mark +
         "\": % follows a whole number of -32768 to 32767, & one of -2147483648 to 2147483647";
}

// 6 or 13 while reading an integer item of the job file.
std::string jobItemLine(int number, const JobAccount& a) {
  const int at = a.notes.itemsRead + 1;
  const std::string words = std::string(itemName(at)) + " " + quoted(a.notes.itemText) + " (item " +
                            std::to_string(at) + " of " +
                            theFile(Role::JobFile, a.files.pathOf(kJobFileNumber)) + ")";
  if (number == static_cast<int>(FailureNumber::TypeMismatch)) {
    return words + " breaks its type mark " + typeMarkRule(typeMarkIn(a.notes.itemText));
  }
  return words + " is outside -32768 to 32767";
}

// The records the run formation counts in a data file of `length` bytes (0 or more) with records
// of `recordLength` bytes (1 or more): the length over the record length, rounded half to even.
std::int64_t countedRecords(std::int64_t length, int recordLength) {
  return static_cast<std::int64_t>(
      std::nearbyint(static_cast<long double>(length) / static_cast<long double>(recordLength)));
}

// 6 at the count: too many records.
std::string tooManyRecordsLine(const JobAccount& a) {
  const std::int64_t length = a.notes.dataFileLength;
  const int recordLength = a.job.recordLength;
  if (length < 0 || recordLength <= 0) return {};
  return theFile(Role::DataFile, a.notes.dataFilePath) + " holds " + grouped(length) +
         " bytes, which at " + item(2, recordLength) + " make " +
         grouped(countedRecords(length, recordLength)) + " records, more than the " +
         grouped(kMaxRecords) + " a sort can take; sort a smaller file, or check the record length";
}

// The record number a sort record ends with.
std::int32_t recordNumberOf(std::string_view sortRecord) {
  if (sortRecord.size() < 2) return 0;
  const auto low = static_cast<unsigned char>(sortRecord[sortRecord.size() - 2]);
  const auto high = static_cast<unsigned char>(sortRecord[sortRecord.size() - 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
}

// 6 or 13 while the numeric keys of a batch are read: the key that failed is the first one not
// yet read (its sort record still holds it) whose text does not read as a number.
std::string unreadableKeyLine(int number, const JobAccount& a) {
  const BatchStore& batch = *a.batch;
  const std::size_t keyWidth = a.job.keyWidth();
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    const std::string_view record = batch.sortRecords[n];
    if (record.size() != keyWidth + 2) continue;
    std::string_view key = record.substr(0, keyWidth);
    if (numericValueIfReadable(key)) continue;
    while (!key.empty() && key.back() == ' ')
      key.remove_suffix(1);
    const std::string words = "the numeric key " + quoted(key) + " of record " +
                              grouped(recordNumberOf(record)) + " in " +
                              theFile(Role::DataFile, a.notes.dataFilePath);
    if (number == static_cast<int>(FailureNumber::TypeMismatch)) {
      return words + " breaks its type mark " + typeMarkRule(typeMarkIn(key)) +
             "; correct the key or drop the mark";
    }
    return words + " is too large: numbers reach only about 1.8E308";
  }
  return {};
}

// 5 while the key texts of a batch are written back, in key order: the first value in that order
// with no key text that fits is the one that failed (its sort record, at order[n], still holds only
// its record number).
std::string keyTextTooWideLine(const JobAccount& a) {
  const BatchStore& batch = *a.batch;
  const int keyLength = a.job.keyLength;
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    const double value = batch.keyValues[n];
    if (keyTextFor(value, keyLength)) continue;
    const NumberBytes canonical = numberBytesOf(value);
    const std::string_view bytes = canonical.view();
    const std::string text(bytes.substr(bytes.find_first_not_of(' ')));
    int width = std::max(keyLength, 0) + 1;
    std::string needed = text;
    for (; width <= kMaxKeyTextLength; ++width) {
      if (const auto key = keyTextFor(value, width)) {
        needed = std::string(key->view());
        break;
      }
    }
    return "the numeric key of record " +
           grouped(recordNumberOf(batch.sortRecords[batch.order[n]])) + " in " +
           theFile(Role::DataFile, a.notes.dataFilePath) + ", " + text + ", needs " +
           std::to_string(needed.size()) + " bytes to be written back (" + quoted(needed) +
           "), more than " + item(4, keyLength) + "; widen the key field to at least " +
           std::to_string(needed.size()) + " bytes";
  }
  return {};
}

// 14 while a batch is read, sorted or its numeric keys read or written back.
std::string batchRoomLine(const JobAccount& a) {
  const BatchStore& batch = *a.batch;
  const SortJob& job = a.job;
  const TextStore& texts = a.texts;
  std::int32_t held = 0;
  for (int n = 1; n <= batch.sortRecords.upper(); ++n)
    held += TextStore::roomOfText(batch.sortRecords.length(n));
  const auto workName = static_cast<std::int32_t>(a.files.pathOf(kWorkFileNumber).size() + 2);
  const std::int32_t workBlock = TextStore::roomOfFileBlock(job.sortRecordLength(), workName);
  const std::int32_t fixed = texts.used() - held - workBlock;
  const std::int32_t records = std::clamp(batch.totalRecords, 1, kBatchSize);
  const int largest = largestKeyLengthThatFits(texts.capacity(), fixed, workName,
                                               batch.totalRecords, job.numericKeys());

  std::string line = "out of string space ";
  if (a.notes.step == JobStep::ReadingBatch) {
    line += "at record " + grouped(batch.recordsRead) + " of " +
            theFile(Role::DataFile, a.notes.dataFilePath);
  } else {
    line += doing(a);
  }
  line += ": " + grouped(records) + " sort records of " + item(4, job.keyLength) +
          " do not fit in the sort's " + grouped(texts.capacity()) + "-byte store";
  const std::string batchWords =
      records == kBatchSize ? std::string("a full batch of ") + grouped(kBatchSize) + " records"
                            : "a batch of " + grouped(records) + " records";
  if (largest < 0) {
    return line + "; no key length lets " + batchWords +
           " fit beside the data file's record buffer: use shorter records";
  }
  if (largest >= job.keyLength) return line;
  return line + "; " + batchWords + " fits a key length of at most " + std::to_string(largest) +
         " here";
}

std::string outOfMemoryLine(const JobAccount& a) {
  return "out of memory " + doing(a) +
         ": the memory of the process is exhausted; raise its memory limit (ulimit -v) if one is "
         "set";
}

// The line without its lead, or empty when nothing fits better than the generic line.
std::string explained(const Failure& failure, const JobAccount& a) {
  const FailureDetail* d = failure.detail();
  const JobStep step = a.notes.step;
  if (failure.kind() == FailureKind::Internal) {
    return "internal error (" + std::string(failure.message()) + ") " + doing(a) +
           "; this is a fault of zklsort itself";
  }
  if (failure.kind() != FailureKind::Numbered) return std::string(failure.message());
  if (d != nullptr) {
    const Role role = roleOf(step, d->fileNumber);
    switch (d->cause) {
      case FailureCause::Unexplained:
        break;
      case FailureCause::SystemError:
        // A call the system found no memory for: what the user can change is the memory.
        if (failure.number() == static_cast<int>(FailureNumber::OutOfMemory)) {
          return outOfMemoryLine(a);
        }
        return systemErrorLine(failure, *d, a);
      case FailureCause::AccessRefused: {
        const bool read = d->action == FileAction::Read;
        return withHint(
            "cannot " + std::string(verbOf(d->action)) + " " + theFile(role, d->path) +
                ": it could be opened for " + (read ? "writing" : "reading") + " only (" +
                systemText(d->error) + ")",
            hintFor(d->error, read ? FileAction::Open : FileAction::Write, role, d->path));
      }
      case FailureCause::EmptyName:
        return "the data file name (item 1 of the job file) is empty; the job file must name the "
               "data file";
      case FailureCause::ForbiddenByte:
        return nameWords(role, d->name) + " holds " + byteWords(d->size) +
               ", which a file name may not hold; a name holds no control byte and none of "
               "these: " +
               std::string(kForbiddenBytes);
      case FailureCause::SecondDot:
        return nameWords(role, d->name) + " has more than one dot in " + quoted(d->path) +
               "; each part of a name may hold one dot";
      case FailureCause::Wildcard:
        return nameWords(role, d->name) +
               " holds a wildcard, * or ?; the job must name the data file exactly";
      case FailureCause::NameTooLong:
        return nameTooLongLine(roleOfName(d->name, role), *d);
      case FailureCause::OtherDrive:
        return nameWords(role, d->name) + " names drive " + quoted(d->name.substr(0, 2)) +
               ", but the only drive is C:, the root of the file system";
      case FailureCause::DirectoryMissing:
        return "the directory " + printable(d->path) + " on the way to the " +
               std::string(roleName(role)) + " " + quoted(d->name) +
               (role == Role::DataFile ? " (item 1)" : "") +
               (d->kind == 1 ? " is not a directory" : " does not exist");
      case FailureCause::FileMissing:
        return fileMissingLine(*d, a);
      case FailureCause::NotRegularFile:
        return withHint(theFile(role, d->path) + dataItem(a, role) + " " + notRegularWords(*d),
                        notRegularHint(role));
      case FailureCause::LinkRefused:
        return theFile(role, d->path) +
               " is a symbolic link, and zklsort never writes through one; remove the link, and "
               "zklsort makes the file anew";
      case FailureCause::SameFile:
        return sameFileLine(*d, a);
      case FailureCause::SeveralNames:
        return theFile(role, d->path) + " has " + namesWords(d->size) +
               " (hard links), and zklsort never writes a file that has another name, which "
               "would change with it; remove the name " +
               std::string(finalNameOf(d->path)) +
               " (the file keeps its other names), and zklsort makes the file anew";
      case FailureCause::FileOpen:
        return theFile(role, d->path) + " is open still when it is to be deleted";
      case FailureCause::NameTaken:
        return "another file has taken the name of " + theFile(role, d->path) +
               " while the run went on, and zklsort deletes only the file it made, so that file "
               "is left as it is; let no other program use that name while zklsort runs";
      case FailureCause::FileChanged:
        return fileChangedLine(*d, a);
      case FailureCause::RecordLengthOutOfRange:
        return recordLengthLine(*d, a, role);
      case FailureCause::FieldNegative:
      case FailureCause::FieldBeyondRecord:
        if (std::string line = fieldLine(*d, a, role); !line.empty()) return line;
        break;
      case FailureCause::NoRoomForBlock:
        return noRoomForBlockLine(*d, a);
    }
  }
  const auto number = static_cast<FailureNumber>(failure.number());
  switch (number) {
    case FailureNumber::InputPastEndOfFile:
      if (step == JobStep::ReadingJobFile) return jobFileEndsLine(a);
      break;
    case FailureNumber::Overflow:
    case FailureNumber::TypeMismatch:
      if (step == JobStep::ReadingJobFile) return jobItemLine(failure.number(), a);
      if (step == JobStep::CountingRecords) return tooManyRecordsLine(a);
      if (step == JobStep::ReadingKeyValues && a.batch != nullptr) {
        return unreadableKeyLine(failure.number(), a);
      }
      break;
    case FailureNumber::IllegalFunctionCall:
      if (step == JobStep::WritingKeyTexts && a.batch != nullptr) return keyTextTooWideLine(a);
      break;
    case FailureNumber::OutOfStringSpace:
      if (a.batch != nullptr &&
          (step == JobStep::ReadingBatch || step == JobStep::SortingBatch ||
           step == JobStep::ReadingKeyValues || step == JobStep::WritingKeyTexts)) {
        return batchRoomLine(a);
      }
      if (jobRead(a.notes) && (step == JobStep::StartingMerge ||
                               step == JobStep::OpeningIndexFile || step == JobStep::Merging)) {
        return "out of string space " + doing(a) + ": the merge's copies of sort records of " +
               item(4, a.job.keyLength) + " + 2 bytes do not fit in the sort's " +
               grouped(a.texts.capacity()) + "-byte store beside the run tables; use a shorter key";
      }
      break;
    case FailureNumber::OutOfMemory:
      return outOfMemoryLine(a);
    default:
      break;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Warnings.

// A key type that selects text keys but would select numeric keys but for case or blanks.
bool nearlyNumeric(std::string_view keyType) {
  if (keyType == "N") return false;
  const std::size_t first = keyType.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::size_t last = keyType.find_last_not_of(" \t");
  const std::string_view core = keyType.substr(first, last - first + 1);
  return core == "N" || core == "n";
}

std::string partialRecordWarning(const JobAccount& a) {
  const std::int64_t length = a.notes.dataFileLength;
  const int recordLength = a.job.recordLength;
  if (length < 0 || recordLength <= 0 || length % recordLength == 0) return {};
  const std::int64_t records = countedRecords(length, recordLength);
  if (records > kMaxRecords) return {};  // the count failed
  const std::int64_t whole = length / recordLength;
  const std::int64_t partial = length - whole * recordLength;
  std::string line = std::string(kWarning) + theFile(Role::DataFile, a.notes.dataFilePath) +
                     " holds " + grouped(length) + " bytes, not a whole number of records of " +
                     item(2, recordLength) + "; rounded to the nearest whole number it holds " +
                     grouped(records) + (records == 1 ? " record" : " records") + ": the last " +
                     grouped(partial) + (partial == 1 ? " byte" : " bytes");
  if (records > whole) {
    const std::int64_t missing = recordLength - partial;
    line += " make record " + grouped(records) + ", read with " + grouped(missing) +
            (missing == 1 ? " byte 0" : " bytes 0") + " after them";
  } else {
    line += " are left out";
  }
  return line + "\n";
}

}  // namespace

std::string explainFailure(const Failure& failure, const JobAccount& account) noexcept {
  try {
    std::string line = explained(failure, account);
    if (line.empty()) {
      line = std::string(failure.message()) + " " + doing(account);
      if (failure.kind() == FailureKind::Numbered) {
        line += " (failure " + std::to_string(failure.number()) + ")";
      }
    }
    return std::string(kLead) + line + "\n";
  } catch (...) {
    return {};
  }
}

std::string jobWarnings(const JobAccount& account) noexcept {
  try {
    if (!jobRead(account.notes)) return {};
    std::string lines;
    if (nearlyNumeric(account.job.keyType.view())) {
      lines += std::string(kWarning) + "key type " + quoted(account.job.keyType.view()) +
               " (item 3) selects text keys; only a capital N alone selects numeric keys\n";
    }
    if (account.notes.step > JobStep::CountingRecords) lines += partialRecordWarning(account);
    return lines;
  } catch (...) {
    return {};
  }
}

}  // namespace zkl
