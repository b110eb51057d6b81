// File errors: what an error the file system reports becomes, operation by operation.
//
// Every errno value falls into one error class (an errno the class table does not name is Other);
// the classes are the program's only groups of errno values, for the failure numbers and for what
// a person is told alike. One table gives, for each operation of the record files and each class,
// the failure number the operation fails with, or that the operation goes on: the entry does not
// exist, or a narrower access is to be tried (each FileOperation says which). Nothing else in the
// record files turns an error into a failure number.
//
// The numbers that no operation's own rule decides are the same everywhere: a device failure by
// its number (write-protected 70, I/O error 57, no such device 68), a sharing conflict 70, and a
// lack of memory for the call 7, as any other lack of memory. A lack of free handles keeps the
// failure of the open it shows in, on its way included: 53 for the sequential-input open (the job
// file), 75 for the random-access opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "services/frame/failure.h"

namespace zkl {

// The groups of errno values: every errno value that the program tells apart, from the others, by
// what it fails with or by what a person can do about it, is in one class.
enum class FileErrorClass : std::uint8_t {
  WriteProtected,    // EROFS: the medium refuses every change
  DeviceIo,          // EIO: the device failed
  DeviceMissing,     // ENXIO, ENODEV: there is no such device
  DiskFull,          // ENOSPC: no room on the disk, or in the directory
  QuotaUsedUp,       // EDQUOT: the user's disk quota is used up
  FileTooLarge,      // EFBIG: the file would pass the size limit of the process or the system
  Sharing,           // EBUSY, ETXTBSY, EAGAIN: another program holds the file shared or locked
  PermissionDenied,  // EACCES, EPERM: the permissions refuse the access
  Refused,           // EISDIR, EBADF: the file refuses the access otherwise (a directory, or a
                     // handle opened for less)
  NotFound,          // ENOENT: the entry does not exist
  PathNotFound,      // ENOTDIR: a directory on the way does not exist
  BadPosition,       // EINVAL, EOVERFLOW, ESPIPE: the file cannot be positioned there
  Link,              // ELOOP: a symbolic link opened where none is followed, or a loop of links
  NoProcessHandle,   // EMFILE: the process has no free handle (file descriptor) for an open or a
                     // listing
  NoSystemHandle,    // ENFILE: the system has none
  NoMemory,  // ENOMEM: the system found no memory for the call (an open, a listing's buffer)
  Other,     // every other errno value
  // No errno: a write that stopped short of its bytes for lack of room, or naming no error at all.
  ShortWrite,
};
inline constexpr std::size_t kFileErrorClasses = 18;

// Whether `kind` is a lack of room: on the disk, in the quota or in the file's size limit.
constexpr bool isLackOfRoom(FileErrorClass kind) {
  return kind == FileErrorClass::DiskFull || kind == FileErrorClass::QuotaUsedUp ||
         kind == FileErrorClass::FileTooLarge;
}

// The class of errno value `error` (not 0).
FileErrorClass fileErrorClass(int error);
// The class of a write that reported `error` (0: none) and stopped short of its bytes or not.
// A write that stopped short for lack of room or naming no error is a ShortWrite; any other write
// error is classed by its errno, even when every byte went.
FileErrorClass writeErrorClass(int error, bool stoppedShort);

enum class FileOperation : std::uint8_t {
  // The look-up of a name (services/records/filenames.h) to open for random access, either mode:
  // the
  // current directory, the listing of a directory.
  LookUp,
  // The same, for the open for sequential input: no free handle is a missing file there.
  LookUpForInput,
  // The same, for a delete: no free handle fails as the delete's other failures do.
  LookUpForDelete,
  // The entry spelt as a looked-up component is spelt, or as its upper-cased form (a link not
  // followed); goes on to the next spelling and the listing when the probe finds nothing or is
  // refused.
  ProbeEntry,
  // An entry found (a link not followed), or what a link leads to: the kind of the file a name
  // leads to; goes on when there is none (a missing file, a link that leads nowhere).
  EntryStatus,
  // What a symbolic link on the way leads to; goes on (no directory there) when it leads nowhere
  // or into a loop.
  DirectoryStatus,
  // The open for sequential input.
  OpenForInput,
  // The open for random access, reading only.
  OpenReadOnly,
  // Creating a missing file for random access (EEXIST is no failure: the file is opened).
  Create,
  // One access tried by the random-access open; a refusal goes on to the next, narrower access
  // (reading and writing, then writing only, then reading only).
  OpenRandomAccess,
  // The random-access open when all three accesses were refused: the class is Sharing when any
  // refusal was a sharing conflict, Refused otherwise.
  EveryAccessRefused,
  // Reading a record, or a block of records.
  RecordRead,
  // Writing a record, or held records.
  RecordWrite,
  // The same, to a file the open found write-protected: it was opened for reading only, and its
  // writes are refused as the medium's.
  WriteProtectedRecordWrite,
  // The file's length, a truncation, a read of the byte stream, a close, the status of an open
  // file.
  Transfer,
  // A truncation of a file the open found write-protected: whatever the error, the medium's.
  WriteProtectedTruncate,
  // Deleting a file.
  Remove,
};
inline constexpr std::size_t kFileOperations = 17;

// The failure that an error of class `kind` gives in `operation`; nothing where the operation
// goes on.
std::optional<FailureNumber> fileFailure(FileOperation operation, FileErrorClass kind);
// The same for errno value `error` (not 0).
std::optional<FailureNumber> fileFailure(FileOperation operation, int error);

// The call of the file system that failed, for the failure's detail (cause::SystemError): what
// was done, to which path, for the file of which tag (None for none), and for a write the length
// of the file's bytes it had reached. `refusedAccess`, when not 0, is the errno value that refused
// reading and writing at the file's open, which fell back to a narrower access: a transfer that
// access refuses (EBADF; for a cut, EINVAL too) is explained by it instead (cause::AccessRefused).
struct FileCall {
  FileAction action = FileAction::None;
  std::string_view path;
  FileTag file = FileTag::None;
  int refusedAccess = 0;
  std::int64_t reached = 0;
};

// Raises the failure that errno value `error` gives in `operation`, which must be one in which
// every class fails (an internal failure otherwise), with `call` and `error` as its detail.
[[noreturn]] void raiseFileError(FileOperation operation, int error, FileCall call = {});
// The same for an error of class `kind`; `error` is the errno value behind it (0 for none).
[[noreturn]] void raiseFileError(FileOperation operation, FileErrorClass kind, int error = 0,
                                 FileCall call = {});
// Raises as raiseFileError when errno value `error` fails `operation`; returns when the operation
// goes on.
void checkFileError(FileOperation operation, int error, FileCall call);

}  // namespace zkl
