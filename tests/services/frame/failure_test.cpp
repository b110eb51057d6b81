#include "services/frame/failure.h"

#include <gtest/gtest.h>

#include <new>
#include <variant>

namespace zkl {
namespace {

TEST(FailureTable, MessagesOfEveryNumberAndUnprintableOthers) {
  struct Row {
    int number;
    const char* message;
  };
  const Row rows[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {16, "String formula too complex"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {50, "FIELD overflow"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {0, "Unprintable error"},
      {1, "Unprintable error"},
      {51, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(failureMessage(row.number), row.message) << row.number;
}

TEST(Failure, KindsAndExitStatuses) {
  const Failure numbered(FailureNumber::FileNotFound);
  EXPECT_EQ(numbered.kind(), FailureKind::Numbered);
  EXPECT_EQ(numbered.number(), 53);
  EXPECT_EQ(numbered.message(), "File not found");
  EXPECT_EQ(numbered.exitStatus(), 53);

  const Failure internal = Failure::internal(messages::kStringSpaceCorrupt);
  EXPECT_EQ(internal.kind(), FailureKind::Internal);
  EXPECT_EQ(internal.number(), 0);
  EXPECT_EQ(internal.exitStatus(), 1);

  const Failure environment = Failure::environment(messages::kRequiresDos);
  EXPECT_EQ(environment.message(), "Requires DOS 2.10 or later");
  EXPECT_EQ(environment.exitStatus(), 1);

  const Failure lowLevel = Failure::lowLevel(LowLevelFailure::FloatingPointNotLoaded);
  EXPECT_EQ(lowLevel.code(), "R6002");
  EXPECT_EQ(lowLevel.message(), "- floating point not loaded");
  EXPECT_EQ(lowLevel.exitStatus(), 255);
}

TEST(Failure, RaiseThrowsTheNumberedFailure) {
  try {
    raise(FailureNumber::DiskFull);
    FAIL() << "raise returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 61);
    EXPECT_EQ(failure.message(), "Disk full");
  }
}

// A failure raised with a detail carries it; one whose detail cannot be made (memory runs out on
// the way) is raised all the same, with its own number and no detail: what it carries for the
// line on standard error never turns it into another failure.
TEST(Failure, RaiseCarriesTheDetailOrNoneButNeverAnotherFailure) {
  try {
    raise(FailureNumber::FileNotFound, [] {
      return FailureDetail{FileTag{3}, cause::FileMissing{.path = "/srv/shop/customers.dat"}};
    });
    FAIL() << "raise returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 53);
    ASSERT_NE(failure.detail(), nullptr);
    EXPECT_EQ(failure.detail()->file, FileTag{3});
    const auto* missing = std::get_if<cause::FileMissing>(&failure.detail()->cause);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->path, "/srv/shop/customers.dat");
  }
  try {
    raise(FailureNumber::FileNotFound, []() -> FailureDetail { throw std::bad_alloc(); });
    FAIL() << "raise returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 53);
    EXPECT_EQ(failure.detail(), nullptr);
  }
  EXPECT_EQ(Failure(FailureNumber::DiskFull).detail(), nullptr);
}

// Each module of the sort job states its own number in its call sites; the tests of the modules
// check them (driver 1, job file 2, runs 3, quicksort 4, merge 5).
TEST(CallSites, KeepsOnlySortJobSitesAndFormatsThem) {
  CallSites sites;
  sites.note(CallSite{});  // no call of the sort job
  EXPECT_EQ(formatLocation(sites.last()), "0000:0000");
  sites.note(CallSite{0x0003, 0x01AF});
  sites.note(CallSite{0, 7});
  EXPECT_EQ(formatLocation(sites.last()), "0003:01AF");
  sites.note(CallSite{0x0005, 0xFFFF});
  EXPECT_EQ(formatLocation(sites.last()), "0005:FFFF");
}

}  // namespace
}  // namespace zkl
