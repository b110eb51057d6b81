/*
 * Builds arrays from an upper bound and checks that positions 0 to that bound exist, starting at
 * zero or at a given value, with -1 giving no positions. Where NDEBUG is not defined, positions
 * outside the bounds must end the process.
 */
#include "services/texts/positionarray.h"

#include <gtest/gtest.h>

#include <string>

namespace zkl {
namespace {

TEST(PositionArrayTest, HoldsPositionsZeroToUpper) {
  PositionArray<double> values(3);
  EXPECT_EQ(values.upper(), 3);
  for (int n = 0; n <= 3; ++n)
    EXPECT_EQ(values[n], 0.0) << n;
  values[3] = 7.5;
  values[0] = -1;
  EXPECT_EQ(values.data()[3], 7.5);
  EXPECT_EQ(values.data()[0], -1);

  const PositionArray<std::string> texts(2, "ab");
  EXPECT_EQ(texts.upper(), 2);
  EXPECT_EQ(texts[0], "ab");
  EXPECT_EQ(texts[2], "ab");

  EXPECT_EQ(PositionArray<int>(-1).upper(), -1) << "no positions at all";
  EXPECT_EQ(PositionArray<int>().upper(), -1);
}

TEST(PositionArrayTest, APositionOutsideTheBoundsStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "optimised builds do not check positions";
#else
  PositionArray<int> values(3);
  EXPECT_DEATH(values[4] = 1, "position");
  EXPECT_DEATH(values[-1] = 1, "position");
  // With no positions, even 0 is outside the bounds.
  const PositionArray<int> none;
  EXPECT_DEATH((void)none[0], "position");
#endif
}

}  // namespace
}  // namespace zkl
