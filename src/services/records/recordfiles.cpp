// Record files: the file table, open and close, record transfers, record fields and the byte
// stream, each operation raising its failures where it meets them (recordfiles.h lists them).
//
// Sections, in this order:
//   The file table: the slots, the open file's state, finding an open file, closing one.
//   Open, close and delete: openFile (its checks in order, and the files it must not be),
//     closeFiles, closeAll, deleteFile.
//   Record transfers: readRecord, writeRecord, heldRecords, writeRecords; the one write of bytes
//     and its failure.
//   Batched writes and block reads: batchWrites, flushWrites; when records are held or served from
//     memory, and how they are written out.
//   Length and truncation: fileVersion, identityOf, fileLength, truncateFile.
//   Record fields: startFieldLayout, mapField, assignLeft.
//   The byte stream: readByte, skipRepeats, putBack, and pathOf.
//
// Beside it: services/records/filenames.h makes names full and finds them,
// services/records/fileerrors.h turns the file system's errors into failure numbers,
// services/records/recordcache.h keeps held records and read blocks.
#include "services/records/recordfiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "services/records/fileerrors.h"
#include "services/records/filenames.h"
#include "services/records/recordcache.h"

namespace zkl {

using platform::Access;
using platform::FileHandle;

// =============================================================================================
// The file table

namespace {

constexpr int kDefaultRecordLength = 128;
constexpr int kDefaultInputBufferSize = 512;
constexpr int kEndOfText = 26;  // Ctrl-Z ends a sequential-input stream
// A record's byte offset in its file is a 32-bit unsigned number: a record that would begin past
// this offset cannot be reached (63).
constexpr std::uint64_t kMaxRecordOffset = 0xFFFFFFFFU;

// The table slot of a file number: the numbers 1..255 are their own slots. -1 passes the number
// check too and is read as the byte it is in two's complement, 255, so it names the same file as
// 255 in every operation. Every other number has no slot: -1.
int slotOf(int fileNumber) {
  if (fileNumber == -1) return 255;
  return fileNumber >= 1 && fileNumber <= 255 ? fileNumber : -1;
}

// Where record n of length `recordLength` begins; beyond kMaxRecordOffset when it cannot be
// reached.
std::uint64_t positionOf(std::int32_t recordNumber, int recordLength) {
  return static_cast<std::uint64_t>(recordNumber - 1) * static_cast<std::uint64_t>(recordLength);
}

// The operation whose row says what a failed write gives: writes to a file the open found
// write-protected are refused as the medium's.
FileOperation writeOperation(bool writeProtected) {
  return writeProtected ? FileOperation::WriteProtectedRecordWrite : FileOperation::RecordWrite;
}

// Closes a handle on the way out unless it was released.
class HandleGuard {
 public:
  HandleGuard(platform::FileSystem& fs, FileHandle handle) noexcept : fs_(fs), handle_(handle) {}
  ~HandleGuard() {
    if (armed_) fs_.close(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  FileHandle release() noexcept {
    armed_ = false;
    return handle_;
  }

 private:
  platform::FileSystem& fs_;
  FileHandle handle_;
  bool armed_ = true;
};

}  // namespace

struct RecordFiles::OpenFile {
  FileMode mode;
  FileTag tag = FileTag::None;  // its opener's, for the details of failures about it
  int recordLength;       // L for random access; for sequential input the buffer the store counts
  std::string fullName;   // "C:\...", as the program shows and counts it
  std::string path;       // where the file was found on the platform, as an absolute path
  FileIdentity identity;  // the file opened, as the open saw it
  // Its length as the open saw it, where reads of a file opened for reading only expect its end.
  std::uint64_t length = 0;
  FileHandle handle;
  bool writeProtected = false;  // opened for reading only because the medium refused writing
  // The error that refused reading and writing, when the open fell back to a narrower access: a
  // write that the narrower access refuses is explained by it.
  int refusedAccess = 0;
  StoreBlock block;
  // Random access: the record buffer, shared with the fields mapped onto it.
  std::shared_ptr<RecordBuffer> record;
  // Sequential input: the read buffer (inputSize bytes, from the first refill on), the
  // bytes it holds, the next of them, where the next refill reads, whether the stream has ended,
  // and the byte last read for put-back.
  std::unique_ptr<char[]> input;
  std::size_t inputSize = 0;
  std::size_t held = 0;
  std::size_t next = 0;
  std::uint64_t refillOffset = 0;
  bool ended = false;
  int lastByte = kEndOfStream;
  bool putBack = false;
  // Batched writes (after batchWrites): the records held; none when the writes are not batched.
  std::unique_ptr<HeldRecords> batch;
  // Reading only: the block of records read last.
  ReadBlock lastBlock;
};

RecordFiles::RecordFiles(platform::FileSystem& fs, TextStore& store) : fs_(fs), store_(store) {}

RecordFiles::~RecordFiles() {
  closeAll();
}

RecordFiles::OpenFile& RecordFiles::openedFile(int fileNumber) {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) raise(FailureNumber::BadFileNameOrNumber);
  return *files_[slot];
}

RecordFiles::OpenFile& RecordFiles::randomAccessFile(int fileNumber, FailureNumber whenNotOpen) {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) raise(whenNotOpen);
  OpenFile& file = *files_[slot];
  if (file.mode == FileMode::SequentialInput) raise(FailureNumber::BadFileMode);
  return file;
}

RecordFiles::OpenFile* RecordFiles::randomAccessFileOrNull(int fileNumber) noexcept {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot] || files_[slot]->mode == FileMode::SequentialInput) return nullptr;
  return files_[slot].get();
}

int RecordFiles::closeSlot(int slot) noexcept {
  std::unique_ptr<OpenFile> file = std::move(files_[slot]);
  if (!file) return 0;
  if (file->record) file->record->open = false;
  if (layout_.buffer == file->record) layout_ = Layout{};
  std::erase(batchedSlots_, slot);
  return fs_.close(file->handle);
}

// =============================================================================================
// Open, close and delete

namespace {

using platform::EntryKind;
using platform::FileStatus;
using platform::Links;

// The operation whose row says what the look-up of a name to open in `mode` fails with.
FileOperation lookUpFor(FileMode mode) {
  return mode == FileMode::SequentialInput ? FileOperation::LookUpForInput : FileOperation::LookUp;
}

// Raises `number` about the file tagged `file`, with the cause `makeCause()` returns (made where
// a lack of memory cannot change the failure, see Failure::describe).
template <typename MakeCause>
[[noreturn]] void raiseAbout(FailureNumber number, FileTag file, MakeCause&& makeCause) {
  raise(number, [&] { return FailureDetail{file, makeCause()}; });
}

// 75: `path` (reached through a link when `throughLink`) is no regular file but `kind`.
[[noreturn]] void raiseNotRegular(const std::string& path, FileTag file, EntryKind kind,
                                  bool throughLink) {
  raiseAbout(FailureNumber::PathFileAccessError, file, [&] {
    return cause::NotRegularFile{
        .path = path, .directory = kind == EntryKind::Directory, .throughLink = throughLink};
  });
}

// 75: `path` is a symbolic link, through which no file is opened for random access.
[[noreturn]] void raiseLinkRefused(const std::string& path, FileTag file) {
  raiseAbout(FailureNumber::PathFileAccessError, file, [&] { return cause::LinkRefused{path}; });
}

// 53: `path` does not exist, or (`throughLink`) is a link that leads nowhere, when it is to be
// opened or deleted (`action`).
[[noreturn]] void raiseMissing(const std::string& path, FileTag file, FileAction action,
                               bool throughLink = false) {
  raiseAbout(FailureNumber::FileNotFound, file, [&] {
    return cause::FileMissing{.path = path, .action = action, .throughLink = throughLink};
  });
}

// The kind of file, looked at without opening it (step 3 of openFile). A file opened for reading
// only, links followed, must be a regular file: 53 when it leads nowhere, 75 when it is anything
// else. A file opened for random access must be a regular file or missing, and no link: 75.
// `spelt` is the name of the final component as the name spells it (for a missing file's detail).
void checkKind(platform::FileSystem& fs, const Location& where, FileMode mode,
               std::string_view spelt, FileTag file) {
  const std::string path = where.shownPath();
  if (mode == FileMode::RandomAccess) {
    if (where.exists && where.entry.kind == EntryKind::Link) raiseLinkRefused(path, file);
    if (where.exists && where.entry.kind != EntryKind::Regular) {
      raiseNotRegular(path, file, where.entry.kind, false);
    }
    return;
  }
  if (!where.exists) raiseMissing(joinPath(where.shownDirectory, spelt), file, FileAction::Open);
  const std::optional<FileStatus> target = targetOf(fs, where, file);
  const bool throughLink = where.entry.kind == EntryKind::Link;
  if (!target) raiseMissing(path, file, FileAction::Open, true);
  if (target->kind != EntryKind::Regular) raiseNotRegular(path, file, target->kind, throughLink);
}

// Opens the existing file `where` found for reading, links followed, as `operation` says its
// failures.
FileHandle openForReading(platform::FileSystem& fs, const Location& where, FileOperation operation,
                          FileTag file) {
  FileHandle handle = 0;
  const int error = fs.open(where.path(), Access::ReadOnly, Links::Follow, handle);
  if (error != 0) raiseFileError(operation, error, {FileAction::Open, where.shownPath(), file});
  return handle;
}

// What the file open as `handle` (found at `path`) is; it must be a regular file (75), whatever was
// swapped in since the look at its name.
FileStatus checkOpened(platform::FileSystem& fs, FileHandle handle, const std::string& path,
                       FileTag file) {
  FileStatus opened;
  if (const int error = fs.statusOf(handle, opened); error != 0) {
    raiseFileError(FileOperation::Transfer, error, {FileAction::LookAt, path, file});
  }
  if (opened.kind != EntryKind::Regular) raiseNotRegular(path, file, opened.kind, false);
  return opened;
}

// Whether the handle that created a file, open for reading and writing, serves as the open that
// the steps make after closing it: the file's permissions let its owner, who created it, read and
// write it, so that open too would be for reading and writing.
bool createdHandleServes(const FileStatus& created) {
  return created.kind == EntryKind::Regular && created.ownerReadsAndWrites;
}

// Opens a file for random access, never through a link, creating it empty when it is missing.
// Refused access falls back to writing only, then to reading only; `writeProtected` says whether a
// refusal was the medium's (its writes then fail as write-protected), `refusedAccess` what refused
// reading and writing when a narrower access was opened (0 when none was refused). `opened` is
// what the file opened is, when this has looked at it already (checkOpened).
FileHandle openReadWrite(platform::FileSystem& fs, const Location& where, FileTag file,
                         bool& writeProtected, int& refusedAccess,
                         std::optional<FileStatus>& opened) {
  const std::string& at = where.path();
  const std::string path = where.shownPath();
  writeProtected = false;
  refusedAccess = 0;
  if (!where.exists) {
    FileHandle created = 0;
    const int error = fs.createNew(at, created);
    if (error == 0) {
      HandleGuard guard(fs, created);
      const FileStatus status = checkOpened(fs, created, path, file);
      if (createdHandleServes(status)) {
        opened = status;
        return guard.release();
      }
      if (const int closed = fs.close(guard.release()); closed != 0) {
        raiseFileError(FileOperation::Transfer, closed, {FileAction::Close, path, file});
      }
    } else if (error != EEXIST) {  // an entry made since the look-up is opened as it is
      raiseFileError(FileOperation::Create, error, {FileAction::Create, path, file});
    }
  }
  bool sharing = false;
  for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
    FileHandle handle = 0;
    const int error = fs.open(at, access, Links::NoFollow, handle);
    if (error == 0) return handle;
    if (fileFailure(FileOperation::OpenRandomAccess, error)) {
      if (fileErrorClass(error) == FileErrorClass::Link) {  // a link swapped in since the look
        raiseLinkRefused(path, file);
      }
      raiseFileError(FileOperation::OpenRandomAccess, error, {FileAction::Open, path, file});
    }
    const FileErrorClass kind = fileErrorClass(error);
    sharing = sharing || kind == FileErrorClass::Sharing;
    writeProtected = writeProtected || kind == FileErrorClass::WriteProtected;
    if (refusedAccess == 0) refusedAccess = error;
  }
  raiseFileError(FileOperation::EveryAccessRefused,
                 sharing ? FileErrorClass::Sharing : FileErrorClass::Refused, refusedAccess,
                 {FileAction::Open, path, file});
}

}  // namespace

void RecordFiles::openFile(TextArg name, int fileNumber, int recordLength, FileMode mode,
                           FileTag tag, CallSite site) {
  openFile(name, fileNumber, recordLength, mode, {}, tag, site);
}

void RecordFiles::openFile(TextArg name, int fileNumber, int recordLength, FileMode mode,
                           std::initializer_list<DistinctFile> distinctFrom, FileTag tag,
                           CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  // 1. The name, the file number, the record length.
  if (name.length() == 0) {
    raiseAbout(FailureNumber::BadFileNameOrNumber, tag, [] { return cause::EmptyName{}; });
  }
  const FileOperation lookUp = lookUpFor(mode);
  FullName full = fullNameOf(fs_, name.view(), lookUp, tag);
  if (full.wildcard) {
    raiseAbout(FailureNumber::BadFileName, tag,
               [&] { return cause::Wildcard{std::string(name.view())}; });
  }

  const int slot = slotOf(fileNumber);
  if (slot < 0) raise(FailureNumber::BadFileNameOrNumber);
  if (files_[slot]) raise(FailureNumber::FileAlreadyOpen);

  const bool sequential = mode == FileMode::SequentialInput;
  if (recordLength == -1)
    recordLength = sequential ? kDefaultInputBufferSize : kDefaultRecordLength;
  if (recordLength <= 0 || recordLength > kMaxRecordLength) {
    raiseAbout(FailureNumber::IllegalFunctionCall, tag,
               [&] { return cause::RecordLengthOutOfRange{recordLength}; });
  }

  // 2. The directory, and for reading only a missing file; 3. the kind of file.
  const Location where = locate(fs_, full, lookUp, tag);
  if (!where.directoryFound && full.otherDrive) {
    raiseAbout(FailureNumber::PathNotFound, tag,
               [&] { return cause::OtherDrive{std::string(name.view())}; });
  }
  if (!where.directoryFound) {
    raiseAbout(FailureNumber::PathNotFound, tag, [&] {
      return cause::DirectoryMissing{.name = std::string(name.view()),
                                     .path = where.stoppedAt,
                                     .notADirectory = where.stoppedAtFile};
    });
  }
  checkKind(fs_, where, mode, full.components.empty() ? "" : full.components.back().name, tag);

  // 4. The open, never blocking, and the file opened looked at again.
  const std::string path = where.shownPath();
  FileHandle handle = 0;
  bool writeProtected = false;
  int refusedAccess = 0;
  std::optional<FileStatus> looked;
  switch (mode) {
    case FileMode::SequentialInput:
      handle = openForReading(fs_, where, FileOperation::OpenForInput, tag);
      break;
    case FileMode::RandomAccess:
      handle = openReadWrite(fs_, where, tag, writeProtected, refusedAccess, looked);
      break;
    case FileMode::RandomAccessReadOnly:
      handle = openForReading(fs_, where, FileOperation::OpenReadOnly, tag);
      break;
  }
  HandleGuard guard(fs_, handle);
  const FileStatus opened = looked ? *looked : checkOpened(fs_, handle, path, tag);
  const FileIdentity identity{opened.device, opened.inode};

  // 5. The files it must not be; a file to write that has other names.
  for (const DistinctFile& other : distinctFrom) {
    std::string otherPath;
    FileTag otherTag = FileTag::None;
    if (const auto file = fileOf(other, otherPath, otherTag); file && *file == identity) {
      raiseAbout(other.failure, tag, [&] {
        return cause::SameFile{.path = path,
                               .otherPath = otherPath,
                               .other = otherTag,
                               .names = static_cast<std::int64_t>(opened.links)};
      });
    }
  }
  if (mode == FileMode::RandomAccess && opened.links > 1) {
    raiseAbout(FailureNumber::PathFileAccessError, tag, [&] {
      return cause::SeveralNames{.path = path, .names = static_cast<std::int64_t>(opened.links)};
    });
  }

  // 6. The file block.
  auto file = std::make_unique<OpenFile>();
  file->block = store_.takeBlock(
      TextStore::roomOfFileBlock(recordLength, static_cast<std::int32_t>(full.text.size())), tag,
      site);
  file->mode = mode;
  file->tag = tag;
  file->recordLength = recordLength;
  file->fullName = std::move(full.text);
  file->path = path;
  file->identity = identity;
  file->length = opened.size;
  file->writeProtected = writeProtected;
  file->refusedAccess = refusedAccess;
  if (!sequential) {
    file->record = std::make_shared<RecordBuffer>();
    file->record->bytes.assign(static_cast<std::size_t>(recordLength), '\0');
  }
  file->handle = guard.release();
  files_[slot] = std::move(file);
}

std::optional<FileIdentity> RecordFiles::fileOf(const DistinctFile& other, std::string& path,
                                                FileTag& tag) {
  tag = other.tag;
  if (other.fileNumber == -1) {
    path = other.name;
    return other.identity;
  }
  if (other.fileNumber != 0) {
    const int slot = slotOf(other.fileNumber);
    if (slot < 0 || !files_[slot]) return std::nullopt;
    path = files_[slot]->path;
    tag = files_[slot]->tag;
    return files_[slot]->identity;
  }
  const FullName full = fullNameOf(fs_, other.name, FileOperation::LookUp, other.tag);
  if (full.wildcard) raise(FailureNumber::BadFileName);
  const Location where = locate(fs_, full, FileOperation::LookUp, other.tag);
  if (!where.directoryFound) return std::nullopt;
  path = where.shownPath();
  const auto target = targetOf(fs_, where, other.tag);
  if (!target) return std::nullopt;
  return FileIdentity{target->device, target->inode};
}

void RecordFiles::closeFiles(std::initializer_list<int> fileNumbers, CallSite site) {
  store_.sites().note(site);
  // Every named file is closed whatever fails on the way, and the first failure is raised once
  // they all are: a held record that could not be written (at its own call site, as batchWrites
  // says), or an error a close reports (the platform gives the handle up even then).
  struct FirstFailure {
    bool met = false;
    FileOperation operation = FileOperation::Transfer;
    FileErrorClass kind = FileErrorClass::Other;
    WriteFault fault;  // what a write met, or the error of a close
    FileAction action = FileAction::None;
    std::string path;
    FileTag file = FileTag::None;
    int refusedAccess = 0;
  } first;
  const auto writeOut = [&](int slot) {
    OpenFile& file = *files_[slot];
    const auto fault = writeOutHeld(file);
    if (!fault) return;
    if (first.met) {
      file.batch.reset();
      return;
    }
    first = {true,
             writeOperation(file.writeProtected),
             *fault,
             lastWriteFault_,
             FileAction::Write,
             file.path,
             file.tag,
             file.refusedAccess};
    giveUpHeld(file);
  };
  const auto close = [&](int slot) {
    if (!files_[slot]) return;
    std::string path = files_[slot]->path;
    const FileTag tag = files_[slot]->tag;
    const int error = closeSlot(slot);
    if (error != 0 && !first.met) {
      first = {true,
               FileOperation::Transfer,
               fileErrorClass(error),
               {error, 0},
               FileAction::Close,
               std::move(path),
               tag,
               0};
    }
  };
  if (fileNumbers.size() == 0) {
    for (const int slot : batchedSlots_)
      writeOut(slot);
    for (int slot = 0; slot < 256; ++slot)
      close(slot);
  } else {
    for (const int fileNumber : fileNumbers) {
      const int slot = slotOf(fileNumber);
      if (slot < 0 || !files_[slot]) continue;
      writeOut(slot);
      close(slot);
    }
  }
  if (!first.met) return;
  raiseFileError(first.operation, first.kind, first.fault.error,
                 {first.action, first.path, first.file, first.refusedAccess,
                  static_cast<std::int64_t>(first.fault.reached)});
}

void RecordFiles::closeAll() noexcept {
  for (int slot = 0; slot < 256; ++slot) {
    if (files_[slot]) writeOutHeld(*files_[slot]);
    closeSlot(slot);
  }
}

void RecordFiles::deleteFile(TextArg name, FileTag tag, CallSite site) {
  deleteFile(name, std::nullopt, tag, site);
}

void RecordFiles::deleteFile(TextArg name, const std::optional<FileIdentity>& only, FileTag tag,
                             CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  const FullName full = fullNameOf(fs_, name.view(), FileOperation::LookUpForDelete, tag);
  const auto missing = [&](const std::string& path) {
    raiseMissing(path, tag, FileAction::Delete);
  };
  if (full.components.empty()) missing("/");
  const Location where = locate(fs_, full, FileOperation::LookUpForDelete, tag);
  if (!where.directoryFound) missing(where.stoppedAt);
  const std::vector<std::string> matches = matchingFiles(fs_, full, where, tag);
  if (matches.empty()) missing(joinPath(where.shownDirectory, full.components.back().name));

  std::string takenBy;  // an entry that another file has taken, when one is met
  bool deleted = false;
  for (const std::string& match : matches) {
    const std::string at = joinPath(where.directory, match);
    const std::string path = joinPath(where.shownDirectory, match);
    for (const auto& file : files_) {
      if (file && file->path == path) {
        raiseAbout(FailureNumber::FileAlreadyOpen, tag, [&] { return cause::FileOpen{path}; });
      }
    }
    if (only) {
      // Just before the delete: the entry must still be the file itself.
      FileStatus entry;
      const int error = fs_.status(at, Links::NoFollow, entry);
      if (error == ENOENT || error == ENOTDIR) continue;
      if (error != 0) raiseFileError(FileOperation::Remove, error, {FileAction::LookAt, path, tag});
      if (FileIdentity{entry.device, entry.inode} != *only) {
        takenBy = path;
        continue;
      }
    }
    if (const int error = fs_.remove(at); error != 0) {
      raiseFileError(FileOperation::Remove, error, {FileAction::Delete, path, tag});
    }
    deleted = true;
  }
  if (only && !deleted) {
    if (!takenBy.empty()) {
      raiseAbout(FailureNumber::FileNotFound, tag, [&] { return cause::NameTaken{takenBy}; });
    }
    missing(joinPath(where.shownDirectory, matches.front()));
  }
}

// =============================================================================================
// Record transfers

void RecordFiles::readRecord(int fileNumber, std::int32_t recordNumber, CallSite site) {
  store_.sites().note(site);
  if (recordNumber > 0) {
    if (OpenFile* file = randomAccessFileOrNull(fileNumber)) {
      const std::uint64_t position = positionOf(recordNumber, file->recordLength);
      if (position <= kMaxRecordOffset && readHeld(*file, position)) return;
      if (position <= kMaxRecordOffset && file->batch && file->batch->wroteOut(position)) {
        return readWrittenOut(*file, position);
      }
    }
  }
  writeAllHeld();
  if (recordNumber <= 0) raise(FailureNumber::BadRecordNumber);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileNameOrNumber);
  const std::uint64_t position = positionOf(recordNumber, file.recordLength);
  if (position > kMaxRecordOffset) raise(FailureNumber::BadRecordNumber);
  if (file.mode == FileMode::RandomAccessReadOnly) {
    readBlock(file, position);
    return;
  }
  std::vector<char>& bytes = file.record->bytes;
  std::size_t got = 0;
  const int error = fs_.readAt(file.handle, position, bytes.data(), bytes.size(), got);
  if (error != 0) {
    raiseFileError(FileOperation::RecordRead, error,
                   {FileAction::Read, file.path, file.tag, file.refusedAccess});
  }
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), '\0');
}

void RecordFiles::readWrittenOut(OpenFile& file, std::uint64_t position) {
  std::vector<char>& bytes = file.record->bytes;
  int error = 0;
  if (file.batch->fills(position)) {
    error = file.batch->fill(fs_, file.handle, position, bytes.data());
  } else {
    std::size_t got = 0;
    error = fs_.readAt(file.handle, position, bytes.data(), bytes.size(), got);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), '\0');
  }
  if (error == 0) return;
  // The steps would have written out what is held before this read: a write that fails then fails
  // first.
  writeAllHeld();
  raiseFileError(FileOperation::RecordRead, error,
                 {FileAction::Read, file.path, file.tag, file.refusedAccess});
}

void RecordFiles::writeRecord(int fileNumber, std::int32_t recordNumber, CallSite site) {
  store_.sites().note(site);
  if (recordNumber > 0) {
    OpenFile* file = randomAccessFileOrNull(fileNumber);
    if (file != nullptr && file->batch) {
      const std::uint64_t position = positionOf(recordNumber, file->recordLength);
      if (position <= kMaxRecordOffset && holdRecord(slotOf(fileNumber), position, site)) return;
    }
  }
  writeAllHeld();
  if (recordNumber <= 0) raise(FailureNumber::BadRecordNumber);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileNameOrNumber);
  const std::uint64_t position = positionOf(recordNumber, file.recordLength);
  if (position > kMaxRecordOffset) raise(FailureNumber::BadRecordNumber);
  const std::vector<char>& bytes = file.record->bytes;
  if (const auto fault = writeBytes(file, position, bytes.data(), bytes.size())) {
    failWrite(slotOf(fileNumber), *fault);
  }
  if (file.batch) file.batch->wroteDirectly();
}

RecordFiles::HeldSpan RecordFiles::heldRecords(int fileNumber,
                                               std::int32_t recordNumber) const noexcept {
  const int slot = slotOf(fileNumber);
  if (recordNumber <= 0 || slot < 0 || !files_[slot]) return {};
  const OpenFile& file = *files_[slot];
  if (file.mode == FileMode::SequentialInput) return {};
  const std::uint64_t position = positionOf(recordNumber, file.recordLength);
  if (position > kMaxRecordOffset) return {};
  const auto length = static_cast<std::size_t>(file.recordLength);
  std::size_t records = 0;
  const char* bytes = nullptr;
  if (file.batch) {
    bytes = file.batch->heldAt(position, records);
  } else if (file.mode == FileMode::RandomAccessReadOnly && !anythingHeld()) {
    bytes = file.lastBlock.heldAt(position, length, records);
  }
  if (bytes == nullptr) return {};
  // Records past the last that a 32-bit record number reaches are not held.
  const auto reachable = static_cast<std::size_t>(INT32_MAX - recordNumber) + 1;
  return {bytes, static_cast<std::int32_t>(std::min(records, reachable))};
}

void RecordFiles::writeRecords(int fileNumber, std::int32_t firstRecord, std::int32_t count,
                               const RecordSource& source, CallSite site) {
  store_.sites().note(site);
  std::int32_t done = 0;
  while (done < count) {
    OpenFile* const file = randomAccessFileOrNull(fileNumber);
    const std::int32_t recordNumber = firstRecord + done;
    // Records a batched file takes are held in stretches, as writeRecord would hold each of them;
    // the first of a stretch that writes out the records held from another site, and every other
    // record, goes one by one through the record buffer.
    if (file != nullptr && file->batch && recordNumber > 0) {
      const std::uint64_t position = positionOf(recordNumber, file->recordLength);
      HeldRecords& batch = *file->batch;
      const std::size_t taken =
          position > kMaxRecordOffset
              ? 0
              : batch.takesMany(position, static_cast<std::size_t>(count - done));
      if (taken > 0 && !batch.heldFromOtherSite(site)) {
        const auto length = static_cast<std::size_t>(file->recordLength);
        char* const out = batch.space();
        source.put(done, static_cast<std::int32_t>(taken), out);
        batch.holdSpace(taken, site);
        done += static_cast<std::int32_t>(taken);
        std::memcpy(file->record->bytes.data(), out + (taken - 1) * length, length);
        if (batch.due()) writeHeld(slotOf(fileNumber));
        continue;
      }
    }
    if (file != nullptr) source.put(done, 1, file->record->bytes.data());
    writeRecord(fileNumber, recordNumber, site);
    ++done;
  }
}

std::optional<FileErrorClass> RecordFiles::writeBytes(OpenFile& file, std::uint64_t offset,
                                                      const char* data, std::size_t size) noexcept {
  std::size_t went = 0;
  const int error = fs_.writeAt(file.handle, offset, data, size, went);
  dropReadBlocks();
  if (went == size && error == 0) return std::nullopt;
  lastWriteFault_ = {error, offset + went};
  return writeErrorClass(error, went < size);
}

void RecordFiles::failWrite(int slot, FileErrorClass kind) {
  OpenFile& file = *files_[slot];
  const FileOperation operation = writeOperation(file.writeProtected);
  const std::string path = file.path;
  const FileCall call{FileAction::Write, path, file.tag, file.refusedAccess,
                      static_cast<std::int64_t>(lastWriteFault_.reached)};
  if (kind == FileErrorClass::ShortWrite) closeSlot(slot);
  raiseFileError(operation, kind, lastWriteFault_.error, call);
}

// =============================================================================================
// Batched writes and block reads

void RecordFiles::batchWrites(int fileNumber, CallSite site) {
  store_.sites().note(site);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileNameOrNumber);
  if (file.mode != FileMode::RandomAccess || file.batch) return;
  file.batch = std::make_unique<HeldRecords>(static_cast<std::size_t>(file.recordLength));
  batchedSlots_.push_back(slotOf(fileNumber));
}

void RecordFiles::flushWrites(int fileNumber, CallSite site) {
  store_.sites().note(site);
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) return;
  writeHeld(slot);
  if (files_[slot]->batch) files_[slot]->batch->endStretch();
}

bool RecordFiles::holdRecord(int slot, std::uint64_t position, CallSite site) {
  OpenFile& file = *files_[slot];
  HeldRecords& batch = *file.batch;
  if (!batch.takes(position)) return false;
  if (batch.heldFromOtherSite(site)) writeHeld(slot);
  batch.hold(file.record->bytes.data(), site);
  if (batch.due()) writeHeld(slot);
  return true;
}

bool RecordFiles::readHeld(OpenFile& file, std::uint64_t position) {
  std::vector<char>& bytes = file.record->bytes;
  if (file.batch) return file.batch->read(position, bytes.data());
  return file.mode == FileMode::RandomAccessReadOnly && !anythingHeld() &&
         file.lastBlock.read(position, bytes.data(), bytes.size());
}

void RecordFiles::readBlock(OpenFile& file, std::uint64_t position) {
  std::vector<char>& bytes = file.record->bytes;
  const int error =
      file.lastBlock.fill(fs_, file.handle, position, bytes.data(), bytes.size(), file.length);
  if (error != 0) {
    raiseFileError(FileOperation::RecordRead, error, {FileAction::Read, file.path, file.tag});
  }
}

std::optional<FileErrorClass> RecordFiles::writeOutHeld(OpenFile& file) noexcept {
  if (!file.batch) return std::nullopt;
  HeldRecords& batch = *file.batch;
  while (batch.holdsAny()) {
    std::size_t size = 0;
    const char* bytes = batch.nextStretch(size);
    if (const auto fault = writeBytes(file, batch.written(), bytes, size)) return fault;
    batch.wentOut(size);
  }
  return std::nullopt;
}

void RecordFiles::giveUpHeld(OpenFile& file) noexcept {
  store_.sites().note(file.batch->site());
  file.batch.reset();
}

void RecordFiles::writeHeld(int slot) {
  OpenFile& file = *files_[slot];
  if (const auto fault = writeOutHeld(file)) {
    giveUpHeld(file);
    failWrite(slot, *fault);
  }
}

void RecordFiles::writeAllHeld() {
  for (std::size_t n = 0; n < batchedSlots_.size(); ++n)
    writeHeld(batchedSlots_[n]);
}

bool RecordFiles::anythingHeld() const {
  for (const int slot : batchedSlots_) {
    const OpenFile& file = *files_[slot];
    if (file.batch && file.batch->holdsAny()) return true;
  }
  return false;
}

void RecordFiles::dropReadBlocks() noexcept {
  for (const auto& file : files_) {
    if (file) file->lastBlock.drop();
  }
}

// =============================================================================================
// Length and truncation

FileVersion RecordFiles::fileVersion(int fileNumber, CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  OpenFile& file = openedFile(fileNumber);
  FileStatus status;
  if (const int error = fs_.statusOf(file.handle, status); error != 0) {
    raiseFileError(FileOperation::Transfer, error, {FileAction::FindLength, file.path, file.tag});
  }
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return {static_cast<std::int64_t>(std::min(status.size, kLongest)), status.modified,
          status.changed};
}

std::optional<FileIdentity> RecordFiles::identityOf(int fileNumber) const noexcept {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) return std::nullopt;
  return files_[slot]->identity;
}

std::int64_t RecordFiles::fileLength(int fileNumber, CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  OpenFile& file = openedFile(fileNumber);
  std::uint64_t bytes = 0;
  const int error = fs_.size(file.handle, bytes);
  if (error != 0) {
    raiseFileError(FileOperation::Transfer, error, {FileAction::FindLength, file.path, file.tag});
  }
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(bytes < kLongest ? bytes : kLongest);
}

void RecordFiles::truncateFile(int fileNumber, std::int32_t length, CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  if (length < 0) raise(FailureNumber::IllegalFunctionCall);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileNameOrNumber);
  std::uint64_t bytes = 0;
  int error = fs_.size(file.handle, bytes);
  FileAction action = FileAction::FindLength;
  if (error == 0 && bytes > static_cast<std::uint64_t>(length)) {
    error = fs_.truncate(file.handle, static_cast<std::uint64_t>(length));
    action = FileAction::Truncate;
    dropReadBlocks();
    if (error != 0 && file.writeProtected) {
      raiseFileError(FileOperation::WriteProtectedTruncate, error, {action, file.path, file.tag});
    }
  }
  if (error != 0) {
    // Only the cut is refused by the narrower access of the open; finding the length is not.
    const int refusedAccess = action == FileAction::Truncate ? file.refusedAccess : 0;
    raiseFileError(FileOperation::Transfer, error, {action, file.path, file.tag, refusedAccess});
  }
  if (file.batch) file.batch->cut(static_cast<std::uint64_t>(length));
}

// =============================================================================================
// Record fields

void RecordFiles::startFieldLayout(int fileNumber, CallSite site) {
  store_.sites().note(site);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileMode);
  layout_ = Layout{file.record, 0, file.recordLength, file.tag};
}

void RecordFiles::mapField(int width, RecordField& field, CallSite site) {
  store_.sites().note(site);
  if (width < 0) {
    raiseAbout(FailureNumber::IllegalFunctionCall, layout_.file,
               [&] { return cause::FieldNegative{.width = width, .offset = layout_.next}; });
  }
  if (!layout_.buffer || !layout_.buffer->open) raise(FailureNumber::BadFileMode);
  if (width > layout_.roomLeft) {
    raiseAbout(FailureNumber::FieldOverflow, layout_.file, [&] {
      return cause::FieldBeyondRecord{
          .width = width, .offset = layout_.next, .roomLeft = layout_.roomLeft};
    });
  }
  layout_.roomLeft -= width;
  if (width == 0) {
    field.unbind();
  } else {
    field.bind(layout_.buffer, layout_.next, width);
  }
  layout_.next += width;
}

void RecordFiles::assignLeft(TextArg t, RecordField& field) {
  const int width = field.width();
  if (width == 0) return store_.consume(t);
  char* bytes = field.data();
  const std::string_view text = t.view();
  const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(width));
  std::memmove(bytes, text.data(), copied);
  std::memset(bytes + copied, ' ', static_cast<std::size_t>(width) - copied);
  store_.consume(t);
}

// =============================================================================================
// The byte stream

namespace {

// The first byte of [begin, end) that is not `repeated`; `end` when there is none. Compares
// whole words while they match.
const char* firstOtherByte(const char* begin, const char* end, char repeated) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  const std::uint64_t pattern = 0x0101010101010101U * static_cast<unsigned char>(repeated);
  while (static_cast<std::size_t>(end - begin) >= 4 * kWord) {
    std::uint64_t words[4];
    std::memcpy(words, begin, sizeof words);
    if (((words[0] ^ pattern) | (words[1] ^ pattern) | (words[2] ^ pattern) |
         (words[3] ^ pattern)) != 0) {
      break;
    }
    begin += sizeof words;
  }
  while (begin != end && *begin == repeated)
    ++begin;
  return begin;
}

}  // namespace

bool RecordFiles::refillInput(OpenFile& file) {
  // A read that would reach past the end the open saw asks only for the bytes up to it; the
  // buffer is as large as the reads it takes.
  std::size_t wanted = kSequentialInputBlock;
  if (file.refillOffset < file.length) {
    wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted, file.length - file.refillOffset));
  }
  if (file.inputSize < wanted) {
    file.input.reset(new char[wanted]);
    file.inputSize = wanted;
  }
  std::size_t got = 0;
  const int error = fs_.readAt(file.handle, file.refillOffset, file.input.get(), wanted, got);
  if (error != 0) {
    raiseFileError(FileOperation::Transfer, error, {FileAction::Read, file.path, file.tag});
  }
  file.refillOffset += got;
  file.held = got;
  file.next = 0;
  if (got == 0) file.ended = true;
  return got != 0;
}

int RecordFiles::readByte(int fileNumber, CallSite site) {
  store_.sites().note(site);
  OpenFile& file = openedFile(fileNumber);
  if (file.mode != FileMode::SequentialInput) raise(FailureNumber::BadFileMode);
  if (file.putBack) {
    file.putBack = false;
    return file.lastByte;
  }
  file.lastByte = kEndOfStream;
  if (file.ended) return kEndOfStream;
  if (file.next == file.held && !refillInput(file)) return kEndOfStream;
  const int byte = static_cast<unsigned char>(file.input[file.next]);
  if (byte == kEndOfText) {
    file.ended = true;  // the stream stays at the Ctrl-Z
    return kEndOfStream;
  }
  ++file.next;
  file.lastByte = byte;
  return byte;
}

std::uint64_t RecordFiles::skipRepeats(int fileNumber, CallSite site) {
  store_.sites().note(site);
  OpenFile& file = openedFile(fileNumber);
  if (file.mode != FileMode::SequentialInput) raise(FailureNumber::BadFileMode);
  if (file.putBack || file.lastByte == kEndOfStream) return 0;
  // The byte last read is never the Ctrl-Z, so the first byte 26 ahead stops the skip too.
  const char repeated = static_cast<char>(file.lastByte);
  std::uint64_t skipped = 0;
  for (;;) {
    if (file.next == file.held && !refillInput(file)) return skipped;
    const char* const begin = file.input.get() + file.next;
    const char* const end = file.input.get() + file.held;
    const char* const other = firstOtherByte(begin, end, repeated);
    skipped += static_cast<std::uint64_t>(other - begin);
    file.next += static_cast<std::size_t>(other - begin);
    if (other != end) return skipped;
  }
}

void RecordFiles::putBack(int fileNumber) {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) return;
  OpenFile& file = *files_[slot];
  if (file.mode == FileMode::SequentialInput && file.lastByte != kEndOfStream) file.putBack = true;
}

std::string_view RecordFiles::pathOf(int fileNumber) const noexcept {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) return {};
  return files_[slot]->path;
}

}  // namespace zkl
