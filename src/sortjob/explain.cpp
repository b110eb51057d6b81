// The line that explains a failure (explain.h): what failed, in the user's terms; the operating
// system's word for the error that caused it, where one did; and a hint where the user can fix the
// cause.
//
// The line reads what the raise knew, never works it out again: the failure's number and its
// detail (failure.h), whose cause has its own fields and whose file is named by the tag of its
// role (files.h). Beside them it reads what the job was doing (JobNotes), the job as read, the
// batch and its counters, and the text store and the record files as the failure left them. Each
// cause has its own line; a failure whose cause says too little is explained by its number and
// the job's step; one that nothing explains gets the generic line: its message, what the job was
// doing and its number.
//
// Sections, in this order:
//   Where the job was: what it was doing, as the end of a line.
//   Failures of the operating system's calls: the verb of each action, the hint of each error
//     class, the line of a call that failed.
//   Names, files and fields: the lines of the causes about a name, a file, a record field or a
//     block of the store, one per cause (lineOf).
//   Failures of the job's own steps: the job file's items, the count, the numeric keys, the room
//     of a batch and of the merge.
//   The line: the cause's line, else the number's, else the generic one.
#include "sortjob/explain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext.h"
#include "services/records/fileerrors.h"
#include "services/records/filenames.h"
#include "sortjob/files.h"
#include "sortjob/jobfile.h"
#include "sortjob/linewords.h"
#include "sortjob/sortrecord.h"

namespace zkl {
namespace {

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

std::string withHint(std::string facts, const std::string& hint) {
  if (!hint.empty()) facts += "; " + hint;
  return facts;
}

// The name of the item numbered `number` (1 to 5); "item" for any other number.
std::string_view itemNameAt(int number) {
  if (number < 1 || number > kJobItemCount) return "item";
  return jobItemName(static_cast<JobItem>(number));
}

// =============================================================================================
// Where the job was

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
      return "while reading " + theFile(FileRole::JobFile, a.files.pathOf(kJobFileNumber));
    case JobStep::DeletingJobFile:
      return "while deleting the job file";
    case JobStep::OpeningWorkFile:
      return "while opening the work file";
    case JobStep::OpeningDataFile:
      return "while opening the data file";
    case JobStep::CountingRecords:
      return "while counting the records of " + theFile(FileRole::DataFile, data);
    case JobStep::ReadingBatch:
      if (batch == nullptr) break;
      return "while reading record " + grouped(batch->recordsRead) + " of " +
             theFile(FileRole::DataFile, data);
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
             ") to " + theFile(FileRole::WorkFile, a.files.pathOf(kWorkFileNumber));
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
             theFile(FileRole::IndexFile, a.files.pathOf(kIndexFileNumber));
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

std::string outOfMemoryLine(const JobAccount& a) {
  return "out of memory " + doing(a) +
         ": the memory of the process is exhausted; raise its memory limit (ulimit -v) if one is "
         "set";
}

// What a cause's line is made of beside the cause: the failure, the role of the file the failure
// is about (from its detail's tag), and where the job was.
struct Context {
  const Failure& failure;
  FileRole role;
  const JobAccount& a;
};

// =============================================================================================
// Failures of the operating system's calls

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

// The hint for an error of class `kind` met while doing `action` to a file of `role` at `path`;
// empty when there is none.
std::string hintFor(FileErrorClass kind, FileAction action, FileRole role, std::string_view path) {
  switch (kind) {
    case FileErrorClass::PermissionDenied:
      switch (action) {
        case FileAction::Open:
          return role == FileRole::JobFile || role == FileRole::DataFile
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
    case FileErrorClass::WriteProtected:
      return "its file system is mounted read-only";
    case FileErrorClass::DiskFull:
      return action == FileAction::Create ? "its file system has no room for another file"
                                          : "free some room on its file system";
    case FileErrorClass::QuotaUsedUp:
      return "the disk quota of the user is used up";
    case FileErrorClass::FileTooLarge:
      return "the file size limit of the process (ulimit -f) is lower than the file needs";
    case FileErrorClass::NoProcessHandle:
      return "the process has no free file descriptor: the calling program should leave some "
             "free, or raise the limit (ulimit -n)";
    case FileErrorClass::NoSystemHandle:
      return "the system has no free file descriptor";
    case FileErrorClass::DeviceIo:
      return "the device reports a failure: check the disk";
    case FileErrorClass::Sharing:
      return "another program holds the file";
    case FileErrorClass::Link:
      return "the symbolic links on its way form a loop";
    default:
      return {};
  }
}

// The hint for errno value `error` (0: none, and no hint), by its class.
std::string hintForError(int error, FileAction action, FileRole role, std::string_view path) {
  if (error == 0) return {};
  return hintFor(fileErrorClass(error), action, role, path);
}

// A call of the operating system that failed.
std::string lineOf(const cause::SystemError& c, const Context& x) {
  const JobAccount& a = x.a;
  // A call the system found no memory for: what the user can change is the memory.
  if (x.failure.number() == static_cast<int>(FailureNumber::OutOfMemory)) {
    return outOfMemoryLine(a);
  }
  const std::string what =
      c.error == 0 ? std::string("the system took no more bytes") : systemText(c.error);
  const std::string hint = hintForError(c.error, c.action, x.role, c.path);
  if (x.failure.number() == static_cast<int>(FailureNumber::DiskFull)) {
    return withHint("disk full: writing " + theFile(x.role, c.path) + " stopped at " +
                        grouped(c.reached) + " bytes: " + what,
                    c.error == 0 ? "free some room on its file system" : hint);
  }
  switch (c.action) {
    case FileAction::FindWorkingDirectory:
      return withHint("cannot find the working directory " + doing(a) + ": " + what, hint);
    case FileAction::ListDirectory:
    case FileAction::LookAt:
    case FileAction::None:
      return withHint("cannot " + std::string(verbOf(c.action)) + " " + printable(c.path) + " " +
                          doing(a) + ": " + what,
                      hint);
    default:
      return withHint(
          "cannot " + std::string(verbOf(c.action)) + " " + theFile(x.role, c.path) + ": " + what,
          hint);
  }
}

// A transfer that the narrower access of its file's open refuses.
std::string lineOf(const cause::AccessRefused& c, const Context& x) {
  const bool read = c.action == FileAction::Read;
  return withHint(
      "cannot " + std::string(verbOf(c.action)) + " " + theFile(x.role, c.path) +
          ": it could be opened for " + (read ? "writing" : "reading") + " only (" +
          systemText(c.error) + ")",
      hintForError(c.error, read ? FileAction::Open : FileAction::Write, x.role, c.path));
}

// =============================================================================================
// Names, files and fields

// The name a failure's detail is about, as lines show it: the data file's name as its item, or
// the fixed name of another file.
std::string nameWords(FileRole role, std::string_view name) {
  if (role == FileRole::DataFile) {
    return "the " + std::string(jobItemName(JobItem::DataFileName)) + " " + quoted(name) + " " +
           itemMark(JobItem::DataFileName);
  }
  return "the " + std::string(roleName(role)) + " name " + quoted(name);
}

// " (item 1 of the job file: "data.dat")" after the data file, when the job names it.
std::string dataItem(const JobAccount& a, FileRole role) {
  if (role != FileRole::DataFile || !a.notes.jobRead()) return {};
  return " (item " + std::to_string(jobItemNumber(JobItem::DataFileName)) +
         " of the job file: " + quoted(a.job.dataFileName.view()) + ")";
}

std::string lineOf(const cause::EmptyName& /*cause*/, const Context& /*context*/) {
  return "the " + std::string(jobItemName(JobItem::DataFileName)) + " (item " +
         std::to_string(jobItemNumber(JobItem::DataFileName)) +
         " of the job file) is empty; the job file must name the data file";
}

// A byte of a name as lines show it: "+", or "byte 9" for a control byte.
std::string byteWords(unsigned char byte) {
  if (byte < 32 || byte == 127) return "byte " + std::to_string(byte);
  return "\"" + std::string(1, static_cast<char>(byte)) + "\"";
}

std::string lineOf(const cause::ForbiddenByte& c, const Context& x) {
  std::string bytes;  // the forbidden bytes, one after another with a blank between
  for (const char forbidden : kForbiddenNameBytes) {
    if (!bytes.empty()) bytes += ' ';
    bytes += forbidden;
  }
  return nameWords(x.role, c.name) + " holds " + byteWords(c.byte) +
         ", which a file name may not hold; a name holds no control byte and none of these: " +
         bytes;
}

std::string lineOf(const cause::SecondDot& c, const Context& x) {
  return nameWords(x.role, c.name) + " has more than one dot in " + quoted(c.component) +
         "; each part of a name may hold one dot";
}

std::string lineOf(const cause::Wildcard& c, const Context& x) {
  return nameWords(x.role, c.name) +
         " holds a wildcard, * or ?; the job must name the data file exactly";
}

std::string lineOf(const cause::NameTooLong& c, const Context& x) {
  const std::string limit =
      "more than the " + std::to_string(kMaxFullNameLength) + " a full name may have";
  const std::int64_t left = static_cast<std::int64_t>(kMaxFullNameLength) - c.directoryLength - 1;
  if (x.role != FileRole::DataFile) {
    return "the full name of " + theFile(x.role, "") + " " + std::string(finalNameOf(c.name)) +
           " in the working directory " + printable(c.workingDirectory) + " has " +
           grouped(c.length) + " characters, " + limit + "; the working directory takes " +
           grouped(c.directoryLength) +
           " of them (as C: and its path); run zklsort in a directory whose path has at most " +
           std::to_string(kMaxFullNameLength - 2 - 1 - kIndexFileName.size()) + " characters";
  }
  std::string line = nameWords(x.role, c.name) + " makes a full name of " + grouped(c.length) +
                     " characters, " + limit;
  if (c.directoryLength == 0) return line + "; use a shorter path";
  line += "; the working directory " + printable(c.workingDirectory) + " takes " +
          grouped(c.directoryLength) + " of them (as C: and its path), leaving " +
          grouped(std::max<std::int64_t>(left, 0)) + " for the name";
  return line + "; use a shorter name, or a directory with a shorter path";
}

std::string lineOf(const cause::OtherDrive& c, const Context& x) {
  return nameWords(x.role, c.name) + " names drive " + quoted(c.name.substr(0, 2)) +
         ", but the only drive is C:, the root of the file system";
}

std::string lineOf(const cause::DirectoryMissing& c, const Context& x) {
  return "the directory " + printable(c.path) + " on the way to the " +
         std::string(roleName(x.role)) + " " + quoted(c.name) +
         (x.role == FileRole::DataFile ? " " + itemMark(JobItem::DataFileName) : "") +
         (c.notADirectory ? " is not a directory" : " does not exist");
}

std::string lineOf(const cause::FileMissing& c, const Context& x) {
  const FileRole role = x.role;
  if (c.action == FileAction::Delete) {
    return theFile(role, c.path) + " was gone when it was to be deleted";
  }
  if (role == FileRole::JobFile && !c.throughLink) {
    return "no job file " + std::string(kJobFileName) + " in " + printable(directoryOf(c.path)) +
           "; the calling program writes it there before it runs zklsort";
  }
  if (c.throughLink) {
    return theFile(role, c.path) + dataItem(x.a, role) +
           " is a symbolic link to a file that does not exist";
  }
  return withHint(theFile(role, c.path) + dataItem(x.a, role) + " does not exist",
                  role == FileRole::DataFile ? "check the data file name in the job file" : "");
}

// What a file that is no regular file is.
std::string notRegularWords(const cause::NotRegularFile& c) {
  const std::string what = c.directory ? "a directory" : "a FIFO, a device or a socket";
  if (c.throughLink) return "is a symbolic link to " + what + ", not to a regular file";
  return c.directory ? "is a directory, not a regular file"
                     : "is not a regular file but a FIFO, a device or a socket";
}

std::string notRegularHint(FileRole role) {
  switch (role) {
    case FileRole::JobFile:
      return "the calling program writes the job as a regular file";
    case FileRole::DataFile:
      return "zklsort reads its data only from a regular file";
    case FileRole::WorkFile:
    case FileRole::IndexFile:
      return "remove it or move it away, and zklsort makes the file anew";
    default:
      return {};
  }
}

std::string lineOf(const cause::NotRegularFile& c, const Context& x) {
  return withHint(theFile(x.role, c.path) + dataItem(x.a, x.role) + " " + notRegularWords(c),
                  notRegularHint(x.role));
}

std::string lineOf(const cause::LinkRefused& c, const Context& x) {
  return theFile(x.role, c.path) +
         " is a symbolic link, and zklsort never writes through one; remove the link, and "
         "zklsort makes the file anew";
}

// "2 names" for a file's count of hard links.
std::string namesWords(std::int64_t names) {
  return grouped(names) + (names == 1 ? " name" : " names");
}

// The file just opened is a file it must not be: the index file the data file, or the data file
// the work file or the index file.
std::string lineOf(const cause::SameFile& c, const Context& x) {
  const JobAccount& a = x.a;
  if (x.role == FileRole::IndexFile) {
    // The index file's name leads to the data file, given that name during the run.
    const FileRole data = roleOfTag(c.other);
    const std::string facts =
        theFile(x.role, c.path) + " is " + (c.names > 1 ? "another name (a hard link) of " : "") +
        theFile(data, c.otherPath) + dataItem(a, data) + ", which zklsort never writes: ";
    if (c.names > 1) {
      return facts + "that name was given to it while the run went on; remove the name " +
             std::string(kIndexFileName) + " (the data file keeps its own), and run the job again";
    }
    return facts +
           "the data file was moved to that name while the run went on; give it its own "
           "name back, and run the job again";
  }
  return theFile(x.role, c.path) + dataItem(a, x.role) + " is " +
         theFile(roleOfTag(c.other), c.otherPath == c.path ? std::string_view() : c.otherPath) +
         ", which the sort writes; sort a copy of it under another name";
}

std::string lineOf(const cause::SeveralNames& c, const Context& x) {
  return theFile(x.role, c.path) + " has " + namesWords(c.names) +
         " (hard links), and zklsort never writes a file that has another name, which would "
         "change with it; remove the name " +
         std::string(finalNameOf(c.path)) +
         " (the file keeps its other names), and zklsort makes the file anew";
}

std::string lineOf(const cause::FileOpen& c, const Context& x) {
  return theFile(x.role, c.path) + " is open still when it is to be deleted";
}

std::string lineOf(const cause::NameTaken& c, const Context& x) {
  return "another file has taken the name of " + theFile(x.role, c.path) +
         " while the run went on, and zklsort deletes only the file it made, so that file is "
         "left as it is; let no other program use that name while zklsort runs";
}

// 57 once the data file's last record is read: its length or times are not those of the count.
std::string lineOf(const cause::FileChanged& c, const Context& x) {
  std::string line =
      theFile(x.role, c.path) + dataItem(x.a, x.role) + " changed while it was being sorted: ";
  if (c.countedLength != c.length) {
    line += "it held " + grouped(c.countedLength) +
            " bytes when its records were counted and holds " + grouped(c.length) + " now";
  } else {
    line += "it was written to, or given or deprived of a name, after its " +
            grouped(c.countedLength) + " bytes were counted";
  }
  return line +
         ", so an index would not describe it and none was written; let no program change "
         "the data file until zklsort has ended, and run the job again";
}

// A record length out of range: the data file's (item 2) or the work file's, the key length + 2.
std::string lineOf(const cause::RecordLengthOutOfRange& c, const Context& x) {
  const JobAccount& a = x.a;
  if (x.role == FileRole::WorkFile && a.notes.jobRead()) {
    const int keyLength = a.job.keyLength;
    if (keyLength > kMaxKeyLength) {
      return item(JobItem::KeyLength, keyLength) +
             " is too large: the work file's records, 2 bytes longer than the key, hold at most " +
             std::to_string(kMaxRecordLength) + " bytes, so the key length may be at most " +
             std::to_string(kMaxKeyLength);
    }
    return item(JobItem::KeyLength, keyLength) +
           " is negative; the key length counts the bytes of the key, 0 to " +
           std::to_string(kMaxKeyLength);
  }
  if (x.role == FileRole::DataFile && a.notes.jobRead()) {
    return item(JobItem::RecordLength, a.job.recordLength) +
           " is out of range; a record holds 1 to " + std::to_string(kMaxRecordLength) + " bytes";
  }
  return "the record length " + std::to_string(c.recordLength) + " of " + theFile(x.role, "") +
         " is out of range";
}

// A field of the data file's layout, or of the work file's record, that does not fit: negative
// (`beyond` none), or beyond the record. Empty for another file's field.
std::string fieldLine(const Context& x, const cause::FieldBeyondRecord* beyond) {
  if (!x.a.notes.jobRead()) return {};
  const SortJob& job = x.a.job;
  const std::string keyRange =
      "the key length counts the bytes of the key, 0 to " + std::to_string(kMaxKeyLength);
  if (x.role == FileRole::WorkFile) {
    return item(JobItem::KeyLength, job.keyLength) + " is negative; " + keyRange;
  }
  if (x.role != FileRole::DataFile) return {};
  if (beyond != nullptr) {
    const std::int64_t record = beyond->offset + beyond->roomLeft;  // the layout's whole record
    std::string line = item(JobItem::KeyOffset, job.keyOffset) + " plus " +
                       item(JobItem::KeyLength, job.keyLength) + " is " +
                       grouped(static_cast<std::int64_t>(job.keyOffset) + job.keyLength) +
                       ", more than ";
    line += job.recordLength == -1 ? "the " + grouped(record) + " bytes that record length -1 " +
                                         itemMark(JobItem::RecordLength) + " stands for"
                                   : item(JobItem::RecordLength, job.recordLength);
    return line + "; the key must lie within the record";
  }
  if (job.keyOffset < 0) {
    return item(JobItem::KeyOffset, job.keyOffset) +
           " is negative; the key offset counts the bytes of the record ahead of the key, 0 or "
           "more";
  }
  if (job.keyLength < 0) {
    return item(JobItem::KeyLength, job.keyLength) + " is negative; " + keyRange;
  }
  // The rest of the record: negative only with record length -1, which stands for 128 bytes.
  return item(JobItem::RecordLength, job.recordLength) +
         " makes the rest of the record, record length - key length - key offset, " +
         grouped(static_cast<std::int64_t>(job.recordLength) - job.keyLength - job.keyOffset) +
         " bytes long; give the record length in bytes, 1 to " + std::to_string(kMaxRecordLength);
}

std::string lineOf(const cause::FieldNegative& /*cause*/, const Context& x) {
  return fieldLine(x, nullptr);
}

std::string lineOf(const cause::FieldBeyondRecord& c, const Context& x) {
  return fieldLine(x, &c);
}

// A file's record buffer, or a table of the sort, for which the store had no room.
std::string lineOf(const cause::NoRoomForBlock& c, const Context& x) {
  std::string what;
  std::string hint;
  switch (x.role) {
    case FileRole::JobFile:
      what = "the record buffer of the job file";
      break;
    case FileRole::WorkFile:
      what = "the record buffer of the work file (key length + 2 bytes, and its name)";
      hint = "use a shorter key";
      break;
    case FileRole::DataFile:
      what = "the record buffer of the data file (a record, and its name)";
      hint = "use shorter records";
      break;
    case FileRole::IndexFile:
      what = "the record buffer of the index file";
      hint = "use shorter records or a shorter key";
      break;
    case FileRole::None:
      what = "a table of the sort";
      break;
  }
  return withHint("no room for " + what + ": its " + grouped(c.room) + " bytes do not fit in the " +
                      grouped(c.freeRoom) + " bytes left of the sort's " +
                      grouped(x.a.texts.capacity()) + "-byte store",
                  hint);
}

// =============================================================================================
// Failures of the job's own steps

// The names of the items, as a list in words: "the data file name, ... and key offset".
std::string itemList() {
  std::string list;
  for (std::size_t n = 0; n < kJobItemNames.size(); ++n) {
    if (n > 0) list += n + 1 == kJobItemNames.size() ? " and " : ", ";
    list += kJobItemNames[n];
  }
  return list;
}

// 62 while reading the job file.
std::string jobFileEndsLine(const JobAccount& a) {
  const std::string file = theFile(FileRole::JobFile, a.files.pathOf(kJobFileNumber));
  const std::string ended = file + " ends after " + std::to_string(a.notes.itemsRead) + " of its " +
                            std::to_string(kJobItemCount) + " items";
  if (a.notes.loneLineFeed) {
    return ended +
           ": its lines end with LF alone, which ends no item; end them with CR LF, or separate "
           "the items with commas";
  }
  return ended + "; it needs the " + itemList();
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
  const std::string words = std::string(itemNameAt(at)) + " " + quoted(a.notes.itemText) +
                            " (item " + std::to_string(at) + " of " +
                            theFile(FileRole::JobFile, a.files.pathOf(kJobFileNumber)) + ")";
  if (number == static_cast<int>(FailureNumber::TypeMismatch)) {
    return words + " breaks its type mark " + typeMarkRule(typeMarkIn(a.notes.itemText));
  }
  return words + " is outside -32768 to 32767";
}

// 6 at the count: too many records.
std::string tooManyRecordsLine(const JobAccount& a) {
  const std::int64_t length = a.notes.dataFileLength;
  const int recordLength = a.job.recordLength;
  if (length < 0 || recordLength <= 0) return {};
  return theFile(FileRole::DataFile, a.notes.dataFilePath) + " holds " + grouped(length) +
         " bytes, which at " + item(JobItem::RecordLength, recordLength) + " make " +
         grouped(countedRecords(length, recordLength)) + " records, more than the " +
         grouped(kMaxCountedRecords) +
         " a sort can take; sort a smaller file, or check the record length";
}

// 6 or 13 while the numeric keys of a batch are read: the key that failed is the first one not
// yet read (its sort record still holds it) whose text does not read as a number.
std::string unreadableKeyLine(int number, const JobAccount& a) {
  const BatchStore& batch = *a.batch;
  const std::size_t keyWidth = a.job.keyWidth();
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    const std::string_view record = batch.sortRecords[n];
    if (record.size() != static_cast<std::size_t>(a.job.sortRecordLength())) continue;
    std::string_view key = record.substr(0, keyWidth);
    if (numericValueIfReadable(key)) continue;
    while (!key.empty() && key.back() == ' ')
      key.remove_suffix(1);
    const std::string words = "the numeric key " + quoted(key) + " of record " +
                              grouped(recordNumberOf(record)) + " in " +
                              theFile(FileRole::DataFile, a.notes.dataFilePath);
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
           theFile(FileRole::DataFile, a.notes.dataFilePath) + ", " + text + ", needs " +
           std::to_string(needed.size()) + " bytes to be written back (" + quoted(needed) +
           "), more than " + item(JobItem::KeyLength, keyLength) +
           "; widen the key field to at least " + std::to_string(needed.size()) + " bytes";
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
            theFile(FileRole::DataFile, a.notes.dataFilePath);
  } else {
    line += doing(a);
  }
  line += ": " + grouped(records) + " sort records of " + item(JobItem::KeyLength, job.keyLength) +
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

// 14 while the merge starts, opens the index file or merges.
std::string mergeRoomLine(const JobAccount& a) {
  return "out of string space " + doing(a) + ": the merge's copies of sort records of " +
         item(JobItem::KeyLength, a.job.keyLength) + " + 2 bytes do not fit in the sort's " +
         grouped(a.texts.capacity()) + "-byte store beside the run tables; use a shorter key";
}

// The line of a failure by its number and the job's step; empty when none fits.
std::string lineOfNumber(const Failure& failure, const JobAccount& a) {
  const JobStep step = a.notes.step;
  switch (static_cast<FailureNumber>(failure.number())) {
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
      if (a.notes.jobRead() && (step == JobStep::StartingMerge ||
                                step == JobStep::OpeningIndexFile || step == JobStep::Merging)) {
        return mergeRoomLine(a);
      }
      break;
    case FailureNumber::OutOfMemory:
      return outOfMemoryLine(a);
    default:
      break;
  }
  return {};
}

// The line without its lead, or empty when nothing fits better than the generic line.
std::string explained(const Failure& failure, const JobAccount& a) {
  if (failure.kind() == FailureKind::Internal) {
    return "internal error (" + std::string(failure.message()) + ") " + doing(a) +
           "; this is a fault of zklsort itself";
  }
  if (failure.kind() != FailureKind::Numbered) return std::string(failure.message());
  if (const FailureDetail* detail = failure.detail()) {
    const Context context{failure, roleOfTag(detail->file), a};
    std::string line =
        std::visit([&](const auto& cause) { return lineOf(cause, context); }, detail->cause);
    if (!line.empty()) return line;
  }
  return lineOfNumber(failure, a);
}

}  // namespace

// =============================================================================================
// The line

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

}  // namespace zkl
