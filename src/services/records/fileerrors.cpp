#include "services/records/fileerrors.h"

#include <algorithm>

#include <cerrno>
#include <iterator>
#include <string>

namespace zkl {

namespace {

using Op = FileOperation;

struct ErrnoClass {
  int error;
  FileErrorClass kind;
};

constexpr ErrnoClass kErrnoClasses[] = {
    {EROFS, FileErrorClass::WriteProtected},    {EIO, FileErrorClass::DeviceIo},
    {ENXIO, FileErrorClass::DeviceMissing},     {ENODEV, FileErrorClass::DeviceMissing},
    {ENOSPC, FileErrorClass::DiskFull},         {EDQUOT, FileErrorClass::QuotaUsedUp},
    {EFBIG, FileErrorClass::FileTooLarge},      {EBUSY, FileErrorClass::Sharing},
    {ETXTBSY, FileErrorClass::Sharing},         {EAGAIN, FileErrorClass::Sharing},
    {EACCES, FileErrorClass::PermissionDenied}, {EPERM, FileErrorClass::PermissionDenied},
    {EISDIR, FileErrorClass::Refused},          {EBADF, FileErrorClass::Refused},
    {ENOENT, FileErrorClass::NotFound},         {ENOTDIR, FileErrorClass::PathNotFound},
    {EINVAL, FileErrorClass::BadPosition},      {EOVERFLOW, FileErrorClass::BadPosition},
    {ESPIPE, FileErrorClass::BadPosition},      {ELOOP, FileErrorClass::Link},
    {EMFILE, FileErrorClass::NoProcessHandle},  {ENFILE, FileErrorClass::NoSystemHandle},
    {ENOMEM, FileErrorClass::NoMemory},
};

// The failure numbers of the table; `go` where the operation goes on (FileOperation says how).
constexpr std::uint8_t go = 0;

struct OperationRow {
  FileOperation operation;
  std::uint8_t failure[kFileErrorClasses];  // by FileErrorClass
};

// The failure number of each error class in each operation. A ShortWrite arises in the write rows
// only; the other rows give it what they give Other. Only the open and create rows and the
// listings of the look-up rows meet a lack of handles: the other calls need no handle. The three
// lacks of room (Dsk, Quo, Big) fail alike in every operation, and so do the two refusals (Prm,
// Ref) and the two lacks of handles (Prc, Sys): the program tells them apart only to a person.
// clang-format off
constexpr OperationRow kFailureTable[] = {
    //                               WrP DIO NDv Dsk Quo Big Shr Prm Ref NoE NoP Pos Lnk Prc Sys Mem Oth Sht
    {Op::LookUp,                    {70, 57, 68, 76, 76, 76, 70, 75, 75, 76, 76, 76, 76, 75, 75,  7, 76, 76}},
    {Op::LookUpForInput,            {70, 57, 68, 76, 76, 76, 70, 75, 75, 76, 76, 76, 76, 53, 53,  7, 76, 76}},
    {Op::LookUpForDelete,           {70, 57, 68, 76, 76, 76, 70, 75, 75, 76, 76, 76, 76, 53, 53,  7, 76, 76}},
    {Op::ProbeEntry,                {70, 57, 68, 76, 76, 76, 70, go, go, go, go, 76, 76, go, go,  7, 76, 76}},
    // A loop of links, or a link that loops on the way, is no regular file.
    {Op::EntryStatus,               {70, 57, 68, 76, 76, 76, 70, 75, 75, go, go, 76, 75, 75, 75,  7, 76, 76}},
    {Op::DirectoryStatus,           {70, 57, 68, 76, 76, 76, 70, 75, 75, go, go, 76, go, 76, 76,  7, 76, 76}},
    {Op::OpenForInput,              {70, 57, 68, 53, 53, 53, 70, 75, 75, 53, 76, 53, 75, 53, 53,  7, 53, 53}},
    {Op::OpenReadOnly,              {70, 57, 68, 75, 75, 75, 70, 75, 75, 53, 76, 75, 75, 75, 75,  7, 75, 75}},
    {Op::Create,                    {70, 57, 68, 67, 67, 67, 75, 75, 75, 75, 75, 75, 75, 75, 75,  7, 75, 75}},
    // A link met by an open that follows none (O_NOFOLLOW) was swapped in since the look: 75.
    {Op::OpenRandomAccess,          {go, 57, 68, 75, 75, 75, go, go, go, 75, 76, 75, 75, 75, 75,  7, 75, 75}},
    // Only Sharing and Refused reach this row; the other columns give what Transfer gives.
    {Op::EveryAccessRefused,        {70, 57, 68, 75, 75, 75, 70, 75, 75, 75, 75, 75, 75, 75, 75,  7, 75, 75}},
    {Op::RecordRead,                {70, 57, 68, 75, 75, 75, 70, 75, 75, 75, 75, 63, 75, 75, 75,  7, 75, 75}},
    // A write names a lack of room only with a short write (FileSystem::writeAt): a ShortWrite.
    // Nothing reaches the room columns of the write rows but a lack of room named after every
    // byte went, which the platform's file systems never report; it fails as in RecordRead.
    {Op::RecordWrite,               {70, 57, 68, 75, 75, 75, 70, 75, 75, 75, 75, 63, 75, 75, 75,  7, 75, 61}},
    {Op::WriteProtectedRecordWrite, {70, 57, 68, 75, 75, 75, 70, 70, 70, 75, 75, 63, 75, 75, 75,  7, 75, 61}},
    {Op::Transfer,                  {70, 57, 68, 75, 75, 75, 70, 75, 75, 75, 75, 75, 75, 75, 75,  7, 75, 75}},
    {Op::WriteProtectedTruncate,    {70, 70, 70, 70, 70, 70, 70, 70, 70, 70, 70, 70, 70, 70, 70,  7, 70, 70}},
    {Op::Remove,                    {70, 57, 68, 53, 53, 53, 70, 75, 75, 53, 53, 53, 53, 53, 53,  7, 53, 53}},
};
// clang-format on

constexpr bool rowsInOperationOrder() {
  if (std::size(kFailureTable) != kFileOperations) return false;
  for (std::size_t n = 0; n < kFileOperations; ++n) {
    if (static_cast<std::size_t>(kFailureTable[n].operation) != n) return false;
  }
  return true;
}
static_assert(rowsInOperationOrder(), "one row per FileOperation, in its order");
static_assert(static_cast<std::size_t>(FileErrorClass::ShortWrite) + 1 == kFileErrorClasses);

// Whether classes `a` and `b` give the same failure in every operation.
constexpr bool failAlike(FileErrorClass a, FileErrorClass b) {
  return std::ranges::all_of(kFailureTable, [a, b](const OperationRow& row) {
    return row.failure[static_cast<std::size_t>(a)] == row.failure[static_cast<std::size_t>(b)];
  });
}
static_assert(failAlike(FileErrorClass::DiskFull, FileErrorClass::QuotaUsedUp) &&
                  failAlike(FileErrorClass::DiskFull, FileErrorClass::FileTooLarge) &&
                  failAlike(FileErrorClass::PermissionDenied, FileErrorClass::Refused) &&
                  failAlike(FileErrorClass::NoProcessHandle, FileErrorClass::NoSystemHandle),
              "the classes told apart only to a person fail alike");

}  // namespace

FileErrorClass fileErrorClass(int error) {
  for (const ErrnoClass& row : kErrnoClasses) {
    if (row.error == error) return row.kind;
  }
  return FileErrorClass::Other;
}

FileErrorClass writeErrorClass(int error, bool stoppedShort) {
  if (error == 0) return FileErrorClass::ShortWrite;
  const FileErrorClass kind = fileErrorClass(error);
  return stoppedShort && isLackOfRoom(kind) ? FileErrorClass::ShortWrite : kind;
}

std::optional<FailureNumber> fileFailure(FileOperation operation, FileErrorClass kind) {
  const std::uint8_t number =
      kFailureTable[static_cast<std::size_t>(operation)].failure[static_cast<std::size_t>(kind)];
  if (number == go) return std::nullopt;
  return static_cast<FailureNumber>(number);
}

std::optional<FailureNumber> fileFailure(FileOperation operation, int error) {
  return fileFailure(operation, fileErrorClass(error));
}

void raiseFileError(FileOperation operation, int error, FileCall call) {
  raiseFileError(operation, fileErrorClass(error), error, call);
}

void raiseFileError(FileOperation operation, FileErrorClass kind, int error, FileCall call) {
  const auto failure = fileFailure(operation, kind);
  if (!failure)
    throw Failure::internal("File error: an error that goes on was raised as a failure");
  const bool refused = call.refusedAccess != 0 &&
                       (error == EBADF || (call.action == FileAction::Truncate && error == EINVAL));
  raise(*failure, [&] {
    if (refused) {
      return FailureDetail{call.file, cause::AccessRefused{.action = call.action,
                                                           .error = call.refusedAccess,
                                                           .path = std::string(call.path)}};
    }
    return FailureDetail{call.file, cause::SystemError{.action = call.action,
                                                       .error = error,
                                                       .path = std::string(call.path),
                                                       .reached = call.reached}};
  });
}

void checkFileError(FileOperation operation, int error, FileCall call) {
  if (fileFailure(operation, error)) raiseFileError(operation, error, call);
}

}  // namespace zkl
