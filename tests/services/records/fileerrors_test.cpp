// What an error of the file system gives in each operation of the record files, errno by errno:
// the numbers every operation shares, and the rules of each operation that come before them.
#include "services/records/fileerrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "services/frame/failure.h"

namespace zkl {
namespace {

using Op = FileOperation;

constexpr int kGoesOn = 0;

struct Row {
  Op operation;
  int error;
  int failure;  // kGoesOn: the operation goes on
};

// An errno value outside the class table: it is Other everywhere.
constexpr int kUnclassed = EMLINK;

// The rules of each operation. Every operation also gives the numbers of kShared below for the
// errors it has no row for here.
constexpr Row kOwnRules[] = {
    {Op::LookUp, EACCES, 75},
    {Op::LookUp, ENOENT, 76},
    {Op::LookUp, ENOTDIR, 76},
    {Op::LookUp, ENOSPC, 76},
    {Op::LookUp, EINVAL, 76},
    {Op::LookUp, kUnclassed, 76},
    {Op::LookUp, ELOOP, 76},
    {Op::LookUpForInput, EACCES, 75},
    {Op::LookUpForInput, ENOENT, 76},
    {Op::LookUpForInput, kUnclassed, 76},
    {Op::LookUpForDelete, EACCES, 75},
    {Op::LookUpForDelete, ENOTDIR, 76},
    {Op::LookUpForDelete, kUnclassed, 76},
    // The probe of the upper-cased name leaves a missing or refused entry to the listing.
    {Op::ProbeEntry, ENOENT, kGoesOn},
    {Op::ProbeEntry, ENOTDIR, kGoesOn},
    {Op::ProbeEntry, EACCES, kGoesOn},
    {Op::ProbeEntry, EPERM, kGoesOn},
    {Op::ProbeEntry, kUnclassed, 76},
    {Op::ProbeEntry, ELOOP, 76},  // a loop on the way: no directory there
    // An entry found, or what a link leads to: missing is no failure, refused is, and a loop of
    // links is no regular file.
    {Op::EntryStatus, ENOENT, kGoesOn},
    {Op::EntryStatus, ENOTDIR, kGoesOn},
    {Op::EntryStatus, EACCES, 75},
    {Op::EntryStatus, ELOOP, 75},
    {Op::EntryStatus, kUnclassed, 76},
    // What a link on the way leads to: nowhere, or into a loop, is no directory.
    {Op::DirectoryStatus, ENOENT, kGoesOn},
    {Op::DirectoryStatus, ENOTDIR, kGoesOn},
    {Op::DirectoryStatus, ELOOP, kGoesOn},
    {Op::DirectoryStatus, EACCES, 75},
    {Op::DirectoryStatus, kUnclassed, 76},
    {Op::OpenForInput, EACCES, 75},
    {Op::OpenForInput, EISDIR, 75},
    {Op::OpenForInput, ENOENT, 53},
    {Op::OpenForInput, ENOTDIR, 76},
    {Op::OpenForInput, ENOSPC, 53},
    {Op::OpenForInput, kUnclassed, 53},
    {Op::OpenForInput, ELOOP, 75},  // a loop of links is no regular file
    {Op::OpenReadOnly, EACCES, 75},
    {Op::OpenReadOnly, ENOENT, 53},
    {Op::OpenReadOnly, ENOTDIR, 76},
    {Op::OpenReadOnly, kUnclassed, 75},
    {Op::OpenReadOnly, ELOOP, 75},
    {Op::Create, ENOSPC, 67},
    {Op::Create, EDQUOT, 67},
    {Op::Create, EACCES, 75},
    {Op::Create, EBUSY, 75},  // a sharing conflict is a refusal here
    {Op::Create, ETXTBSY, 75},
    {Op::Create, EAGAIN, 75},
    {Op::Create, ENOTDIR, 75},
    {Op::Create, kUnclassed, 75},
    // Each access of the random-access open: a refusal of any kind tries the next.
    {Op::OpenRandomAccess, EROFS, kGoesOn},
    {Op::OpenRandomAccess, EACCES, kGoesOn},
    {Op::OpenRandomAccess, EPERM, kGoesOn},
    {Op::OpenRandomAccess, EBUSY, kGoesOn},
    {Op::OpenRandomAccess, ETXTBSY, kGoesOn},
    {Op::OpenRandomAccess, EAGAIN, kGoesOn},
    {Op::OpenRandomAccess, ENOTDIR, 76},
    {Op::OpenRandomAccess, ENOENT, 75},
    {Op::OpenRandomAccess, kUnclassed, 75},
    {Op::OpenRandomAccess, ELOOP, 75},  // a link swapped in, opened without following links
    // After three refusals: 70 when one was a sharing conflict, else 75 (the open passes
    // Refused for the medium's refusals too).
    {Op::EveryAccessRefused, EBUSY, 70},
    {Op::EveryAccessRefused, EACCES, 75},
    {Op::RecordRead, EINVAL, 63},
    {Op::RecordRead, EOVERFLOW, 63},
    {Op::RecordRead, ESPIPE, 63},
    {Op::RecordRead, EACCES, 75},
    {Op::RecordRead, ENOSPC, 75},
    {Op::RecordRead, kUnclassed, 75},
    {Op::RecordWrite, EINVAL, 63},
    {Op::RecordWrite, EACCES, 75},
    {Op::RecordWrite, EBADF, 75},
    {Op::RecordWrite, kUnclassed, 75},
    {Op::WriteProtectedRecordWrite, EACCES, 70},
    {Op::WriteProtectedRecordWrite, EBADF, 70},
    {Op::WriteProtectedRecordWrite, EINVAL, 63},
    {Op::WriteProtectedRecordWrite, kUnclassed, 75},
    {Op::Transfer, EINVAL, 75},
    {Op::Transfer, EACCES, 75},
    {Op::Transfer, ENOSPC, 75},
    {Op::Transfer, kUnclassed, 75},
    // A truncation refused on a write-protected medium is the medium's refusal, whatever the error.
    {Op::WriteProtectedTruncate, EIO, 70},
    {Op::WriteProtectedTruncate, ENXIO, 70},
    {Op::WriteProtectedTruncate, ENODEV, 70},
    {Op::WriteProtectedTruncate, EINVAL, 70},
    {Op::WriteProtectedTruncate, EBADF, 70},
    {Op::WriteProtectedTruncate, kUnclassed, 70},
    {Op::Remove, EACCES, 75},
    {Op::Remove, EPERM, 75},
    {Op::Remove, EISDIR, 75},
    {Op::Remove, ENOENT, 53},
    {Op::Remove, ENOTDIR, 53},
    {Op::Remove, ENAMETOOLONG, 53},
};

// Device failures, sharing conflicts, and a call for which the system found no memory (out of
// memory, as anywhere).
struct SharedRow {
  int error;
  int failure;
};
constexpr SharedRow kShared[] = {
    {EIO, 57},   {ENXIO, 68},   {ENODEV, 68}, {EROFS, 70},
    {EBUSY, 70}, {ETXTBSY, 70}, {EAGAIN, 70}, {ENOMEM, 7},
};

int failureOf(Op operation, int error) {
  const std::optional<FailureNumber> failure = fileFailure(operation, error);
  return failure ? static_cast<int>(*failure) : kGoesOn;
}

TEST(FileErrorsTest, EachOperationGivesItsOwnNumbers) {
  for (const Row& row : kOwnRules) {
    SCOPED_TRACE(::testing::Message()
                 << "operation " << static_cast<int>(row.operation) << ", errno " << row.error);
    EXPECT_EQ(failureOf(row.operation, row.error), row.failure);
  }
}

TEST(FileErrorsTest, DeviceFailuresAndSharingConflictsGiveOneNumberWhereNoRuleSaysOtherwise) {
  for (std::size_t n = 0; n < kFileOperations; ++n) {
    const auto operation = static_cast<Op>(n);
    for (const SharedRow& shared : kShared) {
      bool ownRule = false;
      for (const Row& row : kOwnRules)
        ownRule = ownRule || (row.operation == operation && row.error == shared.error);
      if (ownRule) continue;
      SCOPED_TRACE(::testing::Message() << "operation " << n << ", errno " << shared.error);
      EXPECT_EQ(failureOf(operation, shared.error), shared.failure);
    }
  }
}

// A lack of free handles keeps the failure of the open it shows in, on the open's way too: 53 for
// the sequential-input open and its look-up, 75 for the random-access opens and theirs; a delete
// fails as its other failures do.
TEST(FileErrorsTest, ALackOfFreeHandlesKeepsTheFailureOfItsOpen) {
  struct Case {
    Op operation;
    int failure;
  };
  const Case cases[] = {
      {Op::LookUpForInput, 53},  {Op::OpenForInput, 53},    {Op::LookUp, 75},
      {Op::OpenReadOnly, 75},    {Op::Create, 75},          {Op::OpenRandomAccess, 75},
      {Op::LookUpForDelete, 53}, {Op::ProbeEntry, kGoesOn},  // the listing after it decides
  };
  for (const Case& c : cases) {
    for (const int error : {EMFILE, ENFILE}) {
      SCOPED_TRACE(::testing::Message()
                   << "operation " << static_cast<int>(c.operation) << ", errno " << error);
      EXPECT_EQ(failureOf(c.operation, error), c.failure);
    }
  }
}

// A write that stops short for lack of room, or naming no error, gives 61, also on a
// write-protected medium; an error that came with every byte written is classed by its errno.
TEST(FileErrorsTest, AWriteThatStopsShortForLackOfRoomIsDiskFull) {
  struct Case {
    int error;
    bool stoppedShort;
    int failure;                // in a record write
    int writeProtectedFailure;  // in a record write to a write-protected medium
  };
  const Case cases[] = {
      {0, true, 61, 61},      {ENOSPC, true, 61, 61},  {EDQUOT, true, 61, 61},
      {EFBIG, true, 61, 61},  {ENOSPC, false, 75, 75}, {EIO, true, 57, 57},
      {EACCES, true, 75, 70}, {EINVAL, true, 63, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "errno " << c.error << (c.stoppedShort ? ", short" : ""));
    const FileErrorClass kind = writeErrorClass(c.error, c.stoppedShort);
    EXPECT_EQ(fileFailure(Op::RecordWrite, kind), static_cast<FailureNumber>(c.failure));
    EXPECT_EQ(fileFailure(Op::WriteProtectedRecordWrite, kind),
              static_cast<FailureNumber>(c.writeProtectedFailure));
  }
}

// Raising is for the failures only: an error with which the operation goes on is a fault of the
// caller.
TEST(FileErrorsTest, RaisingAnErrorThatGoesOnIsAnInternalFailure) {
  const auto kindRaised = [](Op operation, int error) {
    try {
      raiseFileError(operation, error);
    } catch (const Failure& failure) {
      return failure.kind();
    }
    return FailureKind::LowLevel;  // (raiseFileError never returns)
  };
  EXPECT_EQ(kindRaised(Op::ProbeEntry, ENOENT), FailureKind::Internal);
  EXPECT_EQ(kindRaised(Op::Remove, EACCES), FailureKind::Numbered);
}

}  // namespace
}  // namespace zkl
