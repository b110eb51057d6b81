#include "services/numbers/numtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext_powers.h"

namespace zkl {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// The power-of-ten factors, recomputed exactly.

// Just enough of an unsigned big integer to compare a long double with a power of ten exactly.
class BigUnsigned {
 public:
  explicit BigUnsigned(std::uint64_t v) {
    limbs_ = {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
    trim();
  }
  void multiplyBy(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }
  void multiplyByTenTo(int power) {
    for (int i = 0; i < power; ++i)
      multiplyBy(10);
  }
  void shiftLeft(int bits) {
    for (int i = 0; i < bits; ++i)
      multiplyBy(2);
  }
  // *this - smaller, which must not be larger.
  BigUnsigned minus(const BigUnsigned& smaller) const {
    BigUnsigned result = *this;
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < result.limbs_.size(); ++i) {
      std::int64_t d = std::int64_t{result.limbs_[i]} - borrow -
                       (i < smaller.limbs_.size() ? std::int64_t{smaller.limbs_[i]} : 0);
      borrow = d < 0 ? 1 : 0;
      if (d < 0) d += std::int64_t{1} << 32;
      result.limbs_[i] = static_cast<std::uint32_t>(d);
    }
    result.trim();
    return result;
  }
  friend std::strong_ordering operator<=>(const BigUnsigned& a, const BigUnsigned& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() <=> b.limbs_.size();
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
  }
  // Divides by `divisor` (not 0) and returns the remainder.
  std::uint32_t divideBy(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      const std::uint64_t part = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(part / divisor);
      remainder = part % divisor;
    }
    trim();
    return static_cast<std::uint32_t>(remainder);
  }
  // The decimal digits, without leading zeros ("0" for zero).
  std::string decimal() const {
    BigUnsigned rest = *this;
    std::string digits;
    while (!rest.limbs_.empty()) {
      std::uint32_t group = rest.divideBy(1000000000);
      for (int i = 0; i < 9; ++i, group /= 10)
        digits.push_back(static_cast<char>('0' + group % 10));
    }
    while (digits.size() > 1 && digits.back() == '0')
      digits.pop_back();
    if (digits.empty()) digits = "0";
    return {digits.rbegin(), digits.rend()};
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0)
      limbs_.pop_back();
  }
  std::vector<std::uint32_t> limbs_;
};

// Whether c is the long double nearest to 10^power, decided exactly: with c = m x 2^e, both c and
// 10^power are scaled by 2^max(-e, 0) x 10^max(-power, 0) to integers.
::testing::AssertionResult isNearestToTenTo(long double c, int power) {
  int e = 0;
  const auto m = static_cast<std::uint64_t>(std::ldexp(std::frexp(c, &e), 64));
  e -= 64;
  BigUnsigned scaledC(m);
  scaledC.shiftLeft(std::max(e, 0));
  scaledC.multiplyByTenTo(std::max(-power, 0));
  BigUnsigned scaledPower(1);
  scaledPower.multiplyByTenTo(std::max(power, 0));
  scaledPower.shiftLeft(std::max(-e, 0));
  BigUnsigned ulp(1);  // the spacing of long doubles at c, scaled the same way
  ulp.shiftLeft(std::max(e, 0));
  ulp.multiplyByTenTo(std::max(-power, 0));

  const bool above = scaledC > scaledPower;
  BigUnsigned twiceError = above ? scaledC.minus(scaledPower) : scaledPower.minus(scaledC);
  twiceError.multiplyBy(2);
  // Just above a power of two the spacing below c is half as wide.
  if (above && m == std::uint64_t{1} << 63) twiceError.multiplyBy(2);
  if (twiceError < ulp) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not the nearest long double to 1e" << power;
}

TEST(PowersOfTen, EachFactorIsTheNearestLongDoubleToItsPower) {
  namespace p = numtext_powers;
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(isNearestToTenTo(p::kTenTo[i], i));
    EXPECT_TRUE(isNearestToTenTo(p::kTenToMinus[i], -i));
    EXPECT_TRUE(isNearestToTenTo(p::kTenTo8[i], 8 * i));
    EXPECT_TRUE(isNearestToTenTo(p::kTenToMinus8[i], -8 * i));
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(isNearestToTenTo(p::kTenTo64[i], 64 * i));
    EXPECT_TRUE(isNearestToTenTo(p::kTenToMinus64[i], -64 * i));
  }
}

TEST(PowersOfTen, TheCheckRejectsANeighbour) {
  EXPECT_FALSE(isNearestToTenTo(std::nextafter(numtext_powers::kTenTo8[4], 0.0L), 32));
  EXPECT_FALSE(isNearestToTenTo(std::nextafter(numtext_powers::kTenToMinus[1], 1.0L), -1));
  EXPECT_FALSE(isNearestToTenTo(std::nextafter(numtext_powers::kTenToMinus64[5], 0.0L), -320));
}

// ---------------------------------------------------------------------------------------------
// Numeric value of a text.

struct ValueCase {
  std::string text;
  double value;
};

TEST(NumericValue, DecimalNumbers) {
  const ValueCase cases[] = {
      {"123", 123},
      {"  -12.5", -12.5},
      {"\t\n 42", 42},
      {"- 5", -5},
      {"1 234", 1234},
      {"12,345", 12},
      {"1.5E3", 1500},
      {"1.5e3", 1500},
      {"1.5D+3", 1500},
      {"1.5 E 3", 1500},
      {"1.5d-3", 0.0015},
      {"5E", 5},
      {"5E+", 5},
      {"5EX", 5},
      {"E5", 0},
      {".", 0},
      {"-", 0},
      {"+-5", 0},
      {"ABC", 0},
      {"", 0},
      {".5", 0.5},
      {"5.", 5},
      {"1.2.3", 1.2},
      {"1+2", 1},
      {"-0.05", -0.05},
      {"\r 7", 7},
      {"1\r\n2", 12},
      {"0.1234567890123456789", 0.123456789012345678},
      {"12345678901234567890", 12345678901234567800.0},
      {"00000000000000000000000000000012", 12},
      {"0.00000000000000000000000000000012", 1.2e-31},
      {"9999999999999999", 1e16},
      {"1.7976931348623158E308", 1.7976931348623157e308},
      {"2.2250738585072014E-308", 2.2250738585072014e-308},
      {"5E-324", 0x1p-1074},
      {"2E-324", 0},
      {"1E-400", 0},
      {"0E99999", 0},
      {"1E-0000000000000000000000000001", 0.1},
      {"1E-99999999999999999999999", 0},
      // Rare large exponents where the stepwise scaling lands next to the nearest double
      // (0x1.5a62ede5b7629p-772 and 0x1.4c5598c831ab5p+942).
      {"5.44708644549834229D-233", 0x1.5a62ede5b7628p-772},
      {"4.82604312825285232D+283", 0x1.4c5598c831ab6p+942},
      {"12.5  7\0"s, 12.57},
      {"12.5  7\0009"s, 12.57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(numericValueOf(c.text), c.value);
  }
}

TEST(NumericValue, OnlyTheFirst255BytesOfADecimalNumberAreExamined) {
  const std::string zeros(254, '0');
  EXPECT_EQ(numericValueOf(zeros + "15"), 1);
  EXPECT_EQ(numericValueOf("  \t" + zeros + "15"), 1);  // counted from the number's first byte
  EXPECT_EQ(numericValueOf(std::string(253, ' ') + "-12"), -12);
  EXPECT_EQ(numericValueOf("-" + std::string(252, ' ') + "12"), -12);
  EXPECT_EQ(numericValueOf("-" + std::string(253, ' ') + "12"), -1);
  // The window holds the type mark too.
  EXPECT_EQ(numericValueOf(std::string(253, '0') + "1.%"), 1);
  EXPECT_THROW(numericValueOf(std::string(252, '0') + "1.%"), Failure);
}

TEST(NumericValue, RadixNumbers) {
  const ValueCase cases[] = {
      {"&H1F", 31},
      {"&h1f", 31},
      {"&17", 15},
      {"&O17", 15},
      {"&o17", 15},
      {"&HFFFF", -1},
      {"&HFFFF&", 65535},
      {"&H8000", -32768},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H80000000", -2147483648.0},
      {"&H-1", -1},
      {"&H-8000", -32768},
      {"&H-8001", -32769},
      {"&H-FFFF", -65535},
      {"&H-FFFFFFFF", 1},  // negated modulo 2^32: 1, which fits in 16 bits
      {"&-5", -5},
      {"&8", 0},
      {"&H", 0},
      {"&", 0},
      {"&H 1F", 0},
      {" \t\n&H1F", 31},
      {"&HFFFF#", -1},
      {"&HFFFF%", -1},
      {"&H7FFFFFFF&", 2147483647},
      {"&H123456789", 0x12345678},    // the digit that passes 32 bits ends the number
      {"&37777777777", -1},           // octal, 32 bits exactly
      {"&777777777777", 0x3FFFFFFF},  // the eleventh digit would pass 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(numericValueOf(c.text), c.value);
  }
}

// A radix number's % holds for its value in -32768..32767, its 16-bit or 32-bit reading (&H8000
// is -32768, &H-8000 too); its & for its digits with their sign in the 32-bit range.
TEST(NumericValue, TypeMarksThatHold) {
  const ValueCase cases[] = {
      {"50%", 50},
      {"-32768%", -32768},
      {"32767%", 32767},
      {"0%", 0},
      {"5 %", 5},
      {"5&", 5},
      {"5#", 5},
      {"5!", 5},
      {"5!%", 5},
      {"-2147483648&", -2147483648.0},
      {"1.5#", 1.5},
      {"1E2!", 100},
      {"&H1F!", 31},
      {"2147483647&", 2147483647},
      {"&H7FFF%", 32767},
      {"&H8000%", -32768},
      {"&H-8000%", -32768},
      {"&H-80000000&", -2147483648.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(numericValueOf(c.text), c.value);
  }
}

void expectFailure(const std::string& text, FailureNumber expected) {
  SCOPED_TRACE("text \"" + text + "\"");
  try {
    const double value = numericValueOf(text);
    ADD_FAILURE() << "gave " << value;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), static_cast<int>(expected));
  }
}

// The neighbours of the radix numbers above: -32769 (&H-8001) for %; the digits -4294967295,
// whose value is 1, outside the 32-bit range for % as for &; 2147483648 for &.
TEST(NumericValue, TypeMarksThatBreakTheirRuleFailWithTypeMismatch) {
  for (const char* text :
       {"12.5%",       "40000%", "1E2%",   "%",           "32768%",       "-32769%",
        "5.%",         ".%",     "1.5&",   "2147483648&", "-2147483649&", "1E1&",
        "-&H1F",       "%5",     "\r&H1F", "&H10000%",    "&HFFFFFFFF&",  "&H-80000001&",
        "&H80000000%", "&H%",    "&&",     "&H-8001%",    "&H-FFFFFFFF%", "&H80000000&"}) {
    expectFailure(text, FailureNumber::TypeMismatch);
  }
}

TEST(NumericValue, MagnitudesFromTwoToThe1024LessTwoToThe970Overflow) {
  for (const char* text :
       {"1E309", "-1E309", "1.7976931348623159E308", "1E99999999999999999999", "1E309%"}) {
    expectFailure(text, FailureNumber::Overflow);
  }
}

// ---------------------------------------------------------------------------------------------
// Text of a number.

TEST(TextOfNumber, CanonicalTexts) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, " 0"},
      {-0.0, " 0"},
      {1, " 1"},
      {-1, "-1"},
      {0.5, " .5"},
      {-0.5, "-.5"},
      {100, " 100"},
      {123.45, " 123.45"},
      {32767.5, " 32767.5"},
      {1.0 / 3, " .3333333333333333"},
      {0.01234567890123, " .01234567890123"},
      {0.012345678901234567, " 1.234567890123457D-02"},
      {2.0 / 3, " .6666666666666666"},
      {1e-5, " .00001"},
      {1e-16, " .0000000000000001"},
      {1e-17, " 1D-17"},
      {1.5e-16, " 1.5D-16"},
      {-1.5e-16, "-1.5D-16"},
      {1e15, " 1000000000000000"},
      {9999999999999998.0, " 9999999999999998"},
      {1e16, " 1D+16"},
      {1e17, " 1D+17"},
      {12345678901234567.0, " 1.234567890123457D+16"},
      {1e100, " 1D+100"},
      {1.7976931348623157e308, " 1.797693134862316D+308"},
      {-1.7976931348623157e308, "-1.797693134862316D+308"},  // the longest text, 23 bytes
      {1000000000000000.5, " 1000000000000000"},
      {100000000000000.75, " 100000000000000.7"},
      {0x1p-1074, " 4.940656458412465D-324"},
      {2.2250738585072014e-308, " 2.225073858507201D-308"},
      {-1234.5, "-1234.5"},
      {65535, " 65535"},
      {12345678, " 12345678"},
      {123456789, " 123456789"},
      {1234567890123456, " 1234567890123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numberBytesOf(c.value).view(), c.text);
  }
}

// The decimal exponent E of a positive finite x, exactly: no double lies within 10^-40 of a power
// of ten without being one, so rounding to 41 digits never carries into the exponent.
int decimalExponentOf(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.40e", x);
  return std::atoi(std::strchr(text, 'e') + 1) + 1;
}

TEST(TextOfNumber, TheDecimalExponentEstimateIsEOrEMinusOne) {
  // The estimate depends only on the power of two and the leading 8 bits: the least and the
  // greatest double of each such group, for every power of two a normal double has.
  int failures = 0;
  for (std::uint64_t biased = 1; biased <= 2046; ++biased) {
    for (std::uint64_t leading = 0; leading < 128; ++leading) {
      const std::uint64_t least = (biased << 52) | (leading << 45);
      for (const std::uint64_t bits : {least, least | ((std::uint64_t{1} << 45) - 1)}) {
        const double x = std::bit_cast<double>(bits);
        const int e = decimalExponentOf(x);
        const int g = estimateDecimalExponent(x);
        if ((g != e && g != e - 1) && ++failures <= 10) {
          ADD_FAILURE() << std::hexfloat << x << ": E " << e << ", estimate " << g;
        }
      }
    }
  }
  for (std::uint64_t bits = 1; bits < (std::uint64_t{1} << 52); bits = bits * 3 + 1) {
    const double x = std::bit_cast<double>(bits);  // subnormals
    const int g = estimateDecimalExponent(x);
    EXPECT_TRUE(g == decimalExponentOf(x) || g == decimalExponentOf(x) - 1) << std::hexfloat << x;
  }
  EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------------------------
// Rounding to a 16-bit integer, widening, numeric comparison.

TEST(RoundToInt16, NearestWithHalvesToEven) {
  const struct {
    long double x;
    int expected;
  } cases[] = {
      {0.5L, 0},
      {1.5L, 2},
      {2.5L, 2},
      {-0.5L, 0},
      {-1.5L, -2},
      {32767.49L, 32767},
      {-32768.5L, -32768},
      {std::nextafter(0.5L, 0.0L), 0},
      {-std::nextafter(0.5L, 0.0L), 0},
      {std::nextafter(2.5L, 3.0L), 3},
      {std::nextafter(32767.5L, 0.0L), 32767},
      {-2.5L, -2},
      {3.5L, 4},
      {-7.25L, -7},
      {0.0L, 0},
      {widen(1050) / widen(100), 10},  // a file of 1,050 bytes with records of 100 bytes
      {widen(1150) / widen(100), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.x));
    EXPECT_EQ(roundedInt16Of(c.x), c.expected);
  }
}

TEST(RoundToInt16, OutsideTheRangeOverflows) {
  for (long double x : {32767.5L, -32768.51L, 40000.0L, -1e30L, 1e4000L}) {
    SCOPED_TRACE(static_cast<double>(x));
    try {
      const int rounded = roundedInt16Of(x);
      ADD_FAILURE() << "gave " << rounded;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), static_cast<int>(FailureNumber::Overflow));
    }
  }
}

TEST(Widen, IntegersBecomeExtendedExactly) {
  EXPECT_EQ(widen(2147483647), 2147483647.0L);
  EXPECT_EQ(widen(-2147483647 - 1), -2147483648.0L);
  EXPECT_EQ(widen(std::int16_t{-32768}), -32768.0L);
}

TEST(CompareNumbers, ExactWithNegativeZeroEqualToZero) {
  EXPECT_EQ(compareNumbers(-0.0, 0.0), std::strong_ordering::equal);
  EXPECT_EQ(compareNumbers(1.0, 2.0), std::strong_ordering::less);
  EXPECT_EQ(compareNumbers(2.0, 1.0), std::strong_ordering::greater);
  EXPECT_EQ(compareNumbers(-1.0, -0.0), std::strong_ordering::less);
  EXPECT_EQ(compareNumbers(0x1p-1074, 0.0), std::strong_ordering::greater);
  const double sentinel = numericValueOf("9999999999999999");
  EXPECT_EQ(compareNumbers(1e16, sentinel), std::strong_ordering::equal);
  EXPECT_EQ(compareNumbers(2e16, sentinel), std::strong_ordering::greater);
  EXPECT_EQ(compareNumbers(9999999999999998.0, sentinel), std::strong_ordering::less);
}

// ---------------------------------------------------------------------------------------------
// Property sweep over many doubles v (fixed seed). The C library's conversions, which are exact,
// serve as the reference.

// The digits d1 ... dn (no trailing zeros) and the exponent q of d1 of a decimal text: the
// texts of numbers (D for the exponent) and those of printf's %e alike.
struct Decimal {
  std::string digits;
  int exponent;
  bool operator==(const Decimal&) const = default;
};

Decimal decimalOf(std::string_view text) {
  std::string digits;
  int point = -1;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'D' && text[i] != 'e'; ++i) {
    if (text[i] == '.') point = static_cast<int>(digits.size());
    if (text[i] >= '0' && text[i] <= '9') digits.push_back(text[i]);
  }
  const int exponent = i < text.size() ? std::atoi(std::string(text.substr(i + 1)).c_str()) : 0;
  if (point < 0) point = static_cast<int>(digits.size());
  const std::size_t lead = digits.find_first_not_of('0');
  Decimal d{digits.substr(lead), point - static_cast<int>(lead) - 1 + exponent};
  while (d.digits.size() > 1 && d.digits.back() == '0')
    d.digits.pop_back();
  return d;
}

// The first 16 significant digits of |v| rounded to nearest, and whether what follows them lies
// within a thousandth of a unit of a half, where the text's own rounding may go either way.
struct Reference {
  Decimal rounded;
  bool nearHalf;
};

Reference referenceOf(double v) {
  char rounded[48];
  char exact[80];
  std::snprintf(rounded, sizeof rounded, "%.15e", std::fabs(v));
  std::snprintf(exact, sizeof exact, "%.40e", std::fabs(v));
  const int following = std::atoi(std::string(exact + 17, 4).c_str());  // digits 17 to 20
  return {decimalOf(rounded), following >= 4990 && following <= 5010};
}

// Calls `f` with the positive `value` and with its `steps` - 1 nearest doubles on either side: at
// each step one below and one above (at the first, `value` twice).
template <typename F>
void withNeighbours(double value, int steps, F&& f) {
  double below = value;
  double above = value;
  for (int step = 0; step < steps; ++step) {
    f(below);
    f(above);
    below = std::nextafter(below, 0.0);
    above = std::nextafter(above, std::numeric_limits<double>::infinity());
  }
}

std::vector<double> sweepValues() {
  std::mt19937_64 random(20261222);
  std::vector<double> values;
  auto add = [&values](double v) {
    if (v == 0) return;
    values.push_back(v);
    values.push_back(-v);
  };
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 60000; ++i) {  // finite doubles with any exponent
    const std::uint64_t pattern = bits(random) & 0x7FFFFFFFFFFFFFFFULL;
    if ((pattern >> 52) == 0x7FF || pattern == 0) continue;
    add(std::bit_cast<double>(pattern));
  }
  for (int i = 0; i < 10000; ++i) {  // subnormals
    const std::uint64_t pattern = bits(random) & 0x000FFFFFFFFFFFFFULL;
    if (pattern != 0) add(std::bit_cast<double>(pattern));
  }
  std::uniform_int_distribution<std::int64_t> integers(1, std::int64_t{1} << 54);
  for (int i = 0; i < 10000; ++i) {  // integers, small ones too
    add(static_cast<double>(std::max<std::int64_t>(integers(random) >> (i % 54), 1)));
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 10000; ++i) {  // moderate numbers with two decimals, as keys hold them
    add((std::round(unit(random) * 1e6) + 1) / 100);
  }
  for (int k = -323; k <= 308; ++k) {  // powers of ten and their neighbours
    const double power = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    withNeighbours(power, 4, add);
  }
  return values;
}

TEST(NumericTextSweep, TextsHoldTheFirst16DigitsRoundedAndReadBackToThemselves) {
  const std::vector<double> values = sweepValues();
  int failures = 0;
  int notNearest = 0;
  auto fail = [&failures](double v, std::string_view text, double back, std::string_view why) {
    if (++failures <= 10) {
      ADD_FAILURE() << why << ": " << std::hexfloat << v << " -> \"" << text << "\" -> " << back;
    }
  };
  for (const double v : values) {
    const NumberBytes text = numberBytesOf(v);
    const Decimal written = decimalOf(text.view());
    const Reference reference = referenceOf(v);
    if (text.length < 2 || text.length > 23 || text.bytes[0] != (v < 0 ? '-' : ' ')) {
      fail(v, text.view(), 0, "malformed text");
      continue;
    }
    if (written != reference.rounded && !reference.nearHalf) {
      fail(v, text.view(), 0, "not the first 16 digits rounded");
    }

    // Read back: the nearest double to the text, or now and then one of its neighbours.
    const double back = numericValueOf(text.view());
    std::string cText(text.view());
    std::replace(cText.begin(), cText.end(), 'D', 'e');
    const double nearest = std::copysign(std::strtod(cText.c_str() + 1, nullptr), v);
    if (back != nearest) {
      ++notNearest;
      if (back != std::nextafter(nearest, 0.0) && back != std::nextafter(nearest, 2 * nearest)) {
        fail(v, text.view(), back, "not the nearest double nor a neighbour");
      }
      continue;  // a neighbour may have a text of its own
    }
    // The nearest double to a power of ten may lie below it by more than half a unit of the 16th
    // digit of the decade below, whose text it then has.
    const Decimal again = decimalOf(numberBytesOf(back).view());
    const bool decadeBelow =
        written.digits == "1" && again == Decimal{"9999999999999999", written.exponent - 1};
    if (again != written && !decadeBelow) fail(v, text.view(), back, "text does not read back");
  }
  EXPECT_EQ(failures, 0);
  EXPECT_LT(notNearest, static_cast<int>(values.size() / 1000));
  RecordProperty("values", static_cast<int>(values.size()));
  RecordProperty("readBackToANeighbour", notNearest);
}

TEST(NumericTextSweep, NumericValueIsNeverInfiniteOrNaN) {
  std::mt19937_64 random(7);
  const std::string alphabet = "0123456789+-.eEdD &HhOo%#!\t\r\n9";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n)
      text.push_back(alphabet[pick(random)]);
    try {
      const double value = numericValueOf(text);
      ASSERT_TRUE(std::isfinite(value)) << '"' << text << '"';
    } catch (const Failure& failure) {
      ASSERT_TRUE(failure.number() == 6 || failure.number() == 13) << '"' << text << '"';
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The operations on the text store.

class NumTextStore : public ::testing::Test {
 protected:
  CallSites sites;
};

TEST_F(NumTextStore, NumericValueChargesACopyOneByteLongerWhileItReads) {
  {
    TextStore store(sites, TextStore::roomOfText(3));  // "12" and its terminating byte
    NumText num(store);
    EXPECT_EQ(num.numericValue("12"), 12);
    EXPECT_EQ(store.used(), 0);
    EXPECT_EQ(store.intermediateCount(), 0);
  }
  {
    TextStore store(sites, TextStore::roomOfText(3) - 1);
    NumText num(store);
    try {
      num.numericValue("12");
      ADD_FAILURE() << "the copy fitted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), static_cast<int>(FailureNumber::OutOfStringSpace));
    }
  }
  {
    TextStore store(sites, TextStore::roomOfText(1));  // the empty text still needs its copy
    NumText num(store);
    EXPECT_EQ(num.numericValue(""), 0);
  }
}

TEST_F(NumTextStore, NumericValueConsumesAnIntermediateAndReleasesItsCopyOnFailure) {
  TextStore store(sites);
  NumText num(store);
  EXPECT_EQ(num.numericValue(store.makeText("-42")), -42);
  EXPECT_EQ(store.used(), 0);
  EXPECT_EQ(store.intermediateCount(), 0);

  Text variable(store);
  store.assign(variable, "7%x");
  const std::int32_t held = store.used();
  EXPECT_EQ(num.numericValue(variable), 7);
  EXPECT_EQ(variable.view(), "7%x");
  EXPECT_THROW(num.numericValue(store.makeText("1E400")), Failure);
  EXPECT_THROW(num.numericValue("1.5%"), Failure);
  EXPECT_EQ(store.used(), held);
  EXPECT_EQ(store.intermediateCount(), 0);
}

TEST_F(NumTextStore, TheCopyTakesAnIntermediatePlaceBeforeTheArgumentIsConsumed) {
  TextStore store(sites);
  NumText num(store);
  std::vector<Text> pending;
  for (int i = 0; i < kMaxIntermediateTexts - 1; ++i)
    pending.push_back(store.makeText("1"));
  EXPECT_EQ(num.numericValue("5"), 5);  // the copy is the 20th
  try {
    num.numericValue(store.makeText("5"));  // the 20th, and its copy would be the 21st
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), static_cast<int>(FailureNumber::StringFormulaTooComplex));
  }
}

TEST_F(NumTextStore, TextOfNumberIsAnIntermediateText) {
  TextStore store(sites);
  NumText num(store);
  const Text text = num.textOfNumber(-1.5e-16);
  EXPECT_EQ(text.view(), "-1.5D-16");
  EXPECT_TRUE(text.isIntermediate());
  EXPECT_EQ(store.used(), TextStore::roomOfText(8));

  std::vector<Text> pending;
  while (store.intermediateCount() < kMaxIntermediateTexts)
    pending.push_back(store.makeText("1"));
  EXPECT_THROW(num.textOfNumber(1), Failure);
}

TEST_F(NumTextStore, RoundToInt16) {
  TextStore store(sites);
  NumText num(store);
  EXPECT_EQ(num.roundToInt16(2.5L), 2);
  EXPECT_THROW(num.roundToInt16(32767.5L), Failure);
}

// ---------------------------------------------------------------------------------------------
// Key texts: the text a sorted value is written back as. The references below are exact and apart
// from the code: a double's decimal expansion from big integers, its roundings worked out on that
// expansion, the two layouts written out as the rule states them, and every reading done by
// numericValueOf itself.

// A positive decimal number: its significant digits (no leading or trailing zeros) and the decimal
// exponent of the first.
struct ExactDecimal {
  std::string digits;
  int exponent;
  bool operator==(const ExactDecimal&) const = default;
};

// The exact value of a positive finite double: m x 2^e is m x 5^-e x 10^e for e < 0.
ExactDecimal exactDecimalOf(double magnitude) {
  int e = 0;
  const double fraction = std::frexp(magnitude, &e);
  const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  e -= 53;
  BigUnsigned n(m);
  for (int left = e; left > 0; left -= 30)
    n.multiplyBy(std::uint32_t{1} << std::min(left, 30));
  for (int left = -e; left > 0; left -= 13) {
    std::uint32_t power = 1;
    for (int i = 0; i < std::min(left, 13); ++i)
      power *= 5;
    n.multiplyBy(power);
  }
  ExactDecimal exact{n.decimal(), 0};
  exact.exponent = static_cast<int>(exact.digits.size()) - 1 + std::min(e, 0);
  exact.digits.erase(exact.digits.find_last_not_of('0') + 1);
  return exact;
}

// x rounded to n significant digits: nearest, an exact half to the even neighbour.
ExactDecimal roundedReference(const ExactDecimal& x, int n) {
  if (static_cast<int>(x.digits.size()) <= n) return x;
  std::string head = x.digits.substr(0, static_cast<std::size_t>(n));
  const std::string tail = x.digits.substr(static_cast<std::size_t>(n));
  const bool aboveHalf = tail[0] > '5' || (tail[0] == '5' && tail.size() > 1);  // no trailing 0
  const bool half = tail == "5";
  ExactDecimal rounded{head, x.exponent};
  if (aboveHalf || (half && (head.back() - '0') % 2 == 1)) {
    std::size_t i = head.size();
    while (i > 0 && head[i - 1] == '9')
      head[--i] = '0';
    if (i == 0) {
      head.insert(head.begin(), '1');
      ++rounded.exponent;
    } else {
      ++head[i - 1];
    }
    rounded.digits = head;
  }
  rounded.digits.erase(rounded.digits.find_last_not_of('0') + 1);
  return rounded;
}

// The two layouts of digits d1 ... dc with exponent q: fixed (.000ddd, ddd000, dd.ddd) and the
// compact exponent form d[.ddd]D[-]q.
std::string fixedLayout(const ExactDecimal& d) {
  const int c = static_cast<int>(d.digits.size());
  const int q = d.exponent;
  if (q < 0) return "." + std::string(static_cast<std::size_t>(-q - 1), '0') + d.digits;
  if (q >= c - 1) return d.digits + std::string(static_cast<std::size_t>(q - c + 1), '0');
  return d.digits.substr(0, static_cast<std::size_t>(q + 1)) + "." +
         d.digits.substr(static_cast<std::size_t>(q + 1));
}

std::string compactLayout(const ExactDecimal& d) {
  return d.digits.substr(0, 1) + (d.digits.size() > 1 ? "." + d.digits.substr(1) : "") + "D" +
         std::to_string(d.exponent);
}

bool readsBackTo(const std::string& text, double v) {
  try {
    return numericValueOf(text) == v;
  } catch (const Failure&) {
    return false;
  }
}

// t: the canonical text without its leading blank.
std::string canonicalKeyText(double v) {
  std::string text(numberBytesOf(v).view());
  if (text[0] == ' ') text.erase(0, 1);
  return text;
}

std::string describe(const std::optional<KeyText>& key) {
  if (!key) return "none";
  return "[" + std::string(key->view()) + "] step " + std::to_string(static_cast<int>(key->step));
}

TEST(KeyText, TheTextEachStepWrites) {
  constexpr int kNone = 4;
  const double largest = std::numeric_limits<double>::max();
  const double smallest = std::numeric_limits<double>::denorm_min();
  const struct {
    double value;
    int keyLength;
    std::string text;  // for step 4: empty
    int step;
  } cases[] = {
      // t has 17 and 21 bytes: the shortest texts that read back.
      {9.28, 10, "9.28", 2},
      {0.07, 10, ".07", 2},
      {9.28, 17, "9.279999999999999", 1},
      {0.07, 21, "7.000000000000001D-02", 1},
      {123.45, 6, "123.45", 1},
      {1e5, 3, "1D5", 2},
      {1e5, 6, "100000", 1},
      {100, 3, "100", 1},  // fixed on a tie with 1D2
      {1e-5, 6, ".00001", 1},
      {1e-5, 5, "1D-5", 2},
      {1e21, 5, "1D+21", 1},
      {1e21, 4, "1D21", 2},
      {-9.28, 4, "", kNone},
      {-9.28, 5, "-9.28", 2},
      {-0.07, 3, "", kNone},
      {-0.07, 4, "-.07", 2},
      // 0.3 and the next double: t is .3 for both; only 17 digits tell them apart.
      {0.3, 20, ".3", 1},
      {0.30000000000000004, 20, ".30000000000000004", 2},
      {0.30000000000000004, 18, ".30000000000000004", 2},
      {0.30000000000000004, 17, ".3", 3},
      {0.30000000000000004, 2, ".3", 3},
      {0.30000000000000004, 1, "", kNone},
      // t of the largest double rounds past the overflow bound; 17 digits read back.
      {largest, 22, "1.7976931348623157D308", 2},
      {largest, 21, "", kNone},
      {-largest, 23, "-1.7976931348623157D308", 2},
      {std::nextafter(largest, 0.0), 22, "1.7976931348623155D308", 2},
      {0.0, 1, "0", 1},
      {-0.0, 1, "0", 1},
      {0.0, 0, "", kNone},
      {smallest, 22, "4.940656458412465D-324", 1},
      {smallest, 6, "5D-324", 2},
      {smallest, 5, "", kNone},
      {-smallest, 7, "-5D-324", 2},
      {0x0.fffffffffffffp-1022, 22, "2.225073858507201D-308", 1},  // the largest subnormal
      {0x0.fffffffffffffp-1022, 21, "", kNone},
      // An exact half: t drops it, the rounding of 16 digits goes to the even neighbour.
      {1234567890123456.5, 18, "1234567890123456.5", 2},
      {1234567890123456.5, 17, "1234567890123456", 3},
      {1234567890123457.5, 17, "1234567890123457", 3},
      // The reader reads 3.7D47 to the double below the nearest one; that nearest double has no
      // text up to 17 digits that reads back to it.
      {3.7000000000000004e47, 7, "3.7D+47", 3},
      {3.7000000000000004e47, 22, "3.7000000000000004D47", 2},
      // Values that a field holds in a form shorter than their key texts: a mantissa of several
      // digits with an exponent, a radix number.
      {12000, 4, "", kNone},
      {1.5e-7, 5, "", kNone},
      {-2147483648.0, 10, "", kNone},
  };
  for (const auto& c : cases) {
    char what[64];
    std::snprintf(what, sizeof what, "%.17g in %d bytes", c.value, c.keyLength);
    SCOPED_TRACE(what);
    const std::optional<KeyText> key = keyTextFor(c.value, c.keyLength);
    if (c.step == kNone) {
      EXPECT_FALSE(key) << describe(key);
      continue;
    }
    ASSERT_TRUE(key);
    EXPECT_EQ(key->view(), c.text);
    EXPECT_EQ(static_cast<int>(key->step), c.step);
    if (c.step != 3) {
      EXPECT_TRUE(readsBackTo(c.text, c.value)) << "reads back";
    }
  }
  // The field texts of the last cases.
  EXPECT_EQ(numericValueOf("12E3"), 12000);
  EXPECT_EQ(numericValueOf("15E-8"), 1.5e-7);
  EXPECT_EQ(numericValueOf("&H80000000"), -2147483648.0);
  EXPECT_EQ(numericValueOf("3.7D47"), std::nextafter(3.7000000000000004e47, 0.0));
}

// The roundings of a value to 1 ... 17 digits against the exact reference, exact halves included.
TEST(RoundedDecimal, RoundsTheExactValueToNearestWithHalvesToEven) {
  std::vector<double> values = {0.125,
                                0.375,
                                2.5,
                                3.5,
                                9.5,
                                0.5,
                                1.5,
                                1234567890123456.5,
                                1234567890123457.5,
                                9007199254740993.0,
                                1e23,
                                5e-324,
                                std::numeric_limits<double>::max(),
                                0.1,
                                0.3,
                                9.28};
  std::mt19937_64 random(15);
  // Dyadic fractions m / 2^k end in the digit 5: rounding at the digit before it meets an exact
  // half. Random bit patterns cover every exponent.
  for (int i = 0; i < 3000; ++i) {
    const auto m = static_cast<double>(random() >> (11 + random() % 40) | 1);
    values.push_back(std::ldexp(m, -static_cast<int>(random() % 30)));
    const std::uint64_t bits = random() & 0x7FEFFFFFFFFFFFFFULL;
    if (bits != 0) values.push_back(std::bit_cast<double>(bits));
  }
  int halves = 0;
  for (const double v : values) {
    const ExactDecimal exact = exactDecimalOf(v);
    for (int n = 1; n <= 17; ++n) {
      const ExactDecimal expected = roundedReference(exact, n);
      const RoundedDecimal rounded = roundedDecimalOf(v, n);
      const ExactDecimal got{std::to_string(rounded.digits), rounded.exponent};
      ASSERT_EQ(got, expected) << std::hexfloat << v << " to " << n << " digits";
      ASSERT_EQ(rounded.count, static_cast<int>(got.digits.size()));
      if (static_cast<int>(exact.digits.size()) == n + 1 && exact.digits.back() == '5') ++halves;
    }
  }
  EXPECT_GT(halves, 1000) << "exact halves met";
  const RoundedDecimal tie = roundedDecimalOf(0.125, 2);
  EXPECT_EQ(tie.digits, 12u);
  EXPECT_EQ(roundedDecimalOf(0.375, 2).digits, 38u);
  EXPECT_EQ(roundedDecimalOf(2.5, 1).digits, 2u);
  const RoundedDecimal carried = roundedDecimalOf(9.5, 1);
  EXPECT_EQ(carried.digits, 1u);
  EXPECT_EQ(carried.exponent, 1);
}

// For each value and every key length 0 to 25, the key text against the rule worked out from the
// exact references: the chosen text fits; steps 1 and 2 read back exactly; step 2 is the first n
// and no text of any n in either layout that fits and reads back is shorter.
TEST(KeyTextSweep, EveryKeyLengthGetsTheTextOfTheRule) {
  std::vector<double> values;
  std::mt19937_64 random(5);
  auto add = [&values, &random](double v) { values.push_back(random() % 3 == 0 ? -v : v); };
  for (int i = 0; i < 6000; ++i) {  // any exponent
    const std::uint64_t bits = random() & 0x7FEFFFFFFFFFFFFFULL;
    if (bits != 0) add(std::bit_cast<double>(bits));
  }
  for (int i = 0; i < 1000; ++i) {  // subnormals
    const std::uint64_t bits = random() & 0x000FFFFFFFFFFFFFULL;
    if (bits != 0) add(std::bit_cast<double>(bits));
  }
  for (int i = 0; i < 8000; ++i) {  // amounts with two decimals
    add(static_cast<double>(random() % 100000000 + 1) / 100);
  }
  for (int i = 0; i < 4000; ++i) {  // short decimals and their neighbours, at any scale
    const double v = std::strtod((std::to_string(random() % 999 + 1) + "e" +
                                  std::to_string(static_cast<int>(random() % 600) - 300))
                                     .c_str(),
                                 nullptr);
    add(v);
    add(std::nextafter(v, 0.0));
    add(std::nextafter(v, 2 * v));
  }
  for (int i = 0; i < 2000; ++i) {  // integers
    add(static_cast<double>(random() >> (random() % 64) | 1));
  }
  add(std::numeric_limits<double>::max());
  add(std::nextafter(std::numeric_limits<double>::max(), 0.0));

  int failures = 0;
  int steps[5] = {};
  for (const double v : values) {
    const ExactDecimal exact = exactDecimalOf(std::fabs(v));
    const std::string sign = v < 0 ? "-" : "";
    // For each n the text in the shorter layout, and the other one (which may be long enough for
    // the reader to stop before its end).
    struct Candidate {
      std::string text;
      bool readsBack;
      std::string otherLayout;
      bool otherReadsBack;
    };
    std::vector<Candidate> candidates;
    for (int n = 1; n <= 17; ++n) {
      const ExactDecimal d = roundedReference(exact, n);
      const std::string fixed = sign + fixedLayout(d);
      const std::string compact = sign + compactLayout(d);
      const std::string& text = fixed.size() <= compact.size() ? fixed : compact;
      const std::string& other = fixed.size() <= compact.size() ? compact : fixed;
      // A text longer than every key length tried is never read.
      const auto readsBack = [v](const std::string& any) {
        return any.size() <= 25 && readsBackTo(any, v);
      };
      candidates.push_back({text, readsBack(text), other, readsBack(other)});
    }
    const std::string t = canonicalKeyText(v);
    const bool tReadsBack = readsBackTo(t, v);
    for (int keyLength = 0; keyLength <= 25; ++keyLength) {
      const auto fits = [keyLength](const std::string& text) {
        return static_cast<int>(text.size()) <= keyLength;
      };
      std::optional<std::string> text;
      int step = 4;
      if (fits(t) && tReadsBack) {
        text = t;
        step = 1;
      } else {
        for (const Candidate& c : candidates) {
          if (fits(c.text) && c.readsBack) {
            text = c.text;
            step = 2;
            break;
          }
        }
        if (!text && fits(t)) {
          text = t;
          step = 3;
        }
      }
      std::size_t shortest = 99;
      for (const Candidate& c : candidates) {
        if (fits(c.text) && c.readsBack) shortest = std::min(shortest, c.text.size());
        if (fits(c.otherLayout) && c.otherReadsBack) {
          shortest = std::min(shortest, c.otherLayout.size());
        }
      }
      const std::optional<KeyText> key = keyTextFor(v, keyLength);
      ++steps[step];
      const bool same =
          key ? text && key->view() == *text && static_cast<int>(key->step) == step : !text;
      const bool shortestOk = step != 2 || text->size() == shortest;
      if ((!same || !shortestOk) && ++failures <= 10) {
        ADD_FAILURE() << std::hexfloat << v << " in " << keyLength << " bytes: " << describe(key)
                      << ", the rule gives " << (text ? *text : "none") << " step " << step
                      << (shortestOk ? "" : ", not the shortest");
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(steps[2], 1000);
  EXPECT_GT(steps[3], 100);
  RecordProperty("values", static_cast<int>(values.size()));
}

// Step 1 takes t exactly when numericValueOf reads t back to the value, which keyTextFor decides
// mostly without reading: the values here lie near half a gap from t's value, where that decision
// is closest, and anywhere.
TEST(KeyTextSweep, TheCanonicalTextIsTakenExactlyWhenItReadsBack) {
  std::mt19937_64 random(3);
  int failures = 0;
  int taken = 0;
  auto check = [&](double v) {
    if (v == 0 || !std::isfinite(v)) return;
    const std::string t = canonicalKeyText(v);
    const std::optional<KeyText> key = keyTextFor(v, 25);
    const bool step1 = key && key->step == KeyTextStep::CanonicalExact;
    taken += step1 ? 1 : 0;
    if (step1 != readsBackTo(t, v) && ++failures <= 10) {
      ADD_FAILURE() << std::hexfloat << v << ": " << describe(key) << ", t " << t;
    }
  };
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t digits = 1000000000000000ULL + random() % 9000000000000000ULL;
    const double near = std::strtod(
        (std::to_string(digits) + "e" + std::to_string(static_cast<int>(random() % 640) - 320))
            .c_str(),
        nullptr);
    withNeighbours(near, 3, check);
    check(std::bit_cast<double>(random() & 0x7FEFFFFFFFFFFFFFULL));
    check(std::ldexp(1.0, static_cast<int>(random() % 2098) - 1074));  // powers of two
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(taken, 20000);
}

// A value read from a field text (decimal, in the layouts of the key texts, up to 17 digits, with
// E or D and a plus sign or leading zeros in the exponent, leading zeros in the mantissa) always
// has a key text of steps 1 or 2 that fits the field.
TEST(KeyTextSweep, AValueReadFromAFieldTextGetsStepOneOrTwoAtTheFieldsWidth) {
  std::mt19937_64 random(9);
  int failures = 0;
  for (int i = 0; i < 100000; ++i) {
    const int count = 1 + static_cast<int>(random() % 17);
    std::string digits(1, static_cast<char>('1' + random() % 9));
    for (int k = 1; k < count; ++k)
      digits.push_back(static_cast<char>('0' + random() % 10));
    std::string text;
    switch (random() % 4) {
      case 0: {  // d.dddEq
        const int q = static_cast<int>(random() % 660) - 340;
        const char* letters[] = {"E", "e", "D", "d"};
        std::string exponent = std::to_string(std::abs(q));
        if (random() % 4 == 0) exponent = "0" + exponent;
        text = digits.substr(0, 1) + (count > 1 ? "." + digits.substr(1) : "") +
               letters[random() % 4] + (q < 0 ? "-" : (random() % 4 == 0 ? "+" : "")) + exponent;
        break;
      }
      case 1: {  // ddd.ddd, ddd
        const auto point = static_cast<std::size_t>(random() % (digits.size() + 1));
        text = digits.substr(0, point) + (random() % 2 ? "." : "") + digits.substr(point);
        break;
      }
      case 2:  // .000ddd, 0.0ddd
        text = (random() % 2 ? "0." : ".") + std::string(random() % 20, '0') + digits;
        break;
      default:  // ddd000
        text = digits + std::string(random() % 12, '0');
        break;
    }
    if (random() % 3 == 0) text = "-" + text;
    const std::optional<double> v = numericValueIfReadable(text);
    if (!v) continue;
    const std::optional<KeyText> key = keyTextFor(*v, static_cast<int>(text.size()));
    if ((!key || key->step == KeyTextStep::CanonicalInexact) && ++failures <= 10) {
      ADD_FAILURE() << "[" << text << "] -> " << describe(key);
    }
  }
  EXPECT_EQ(failures, 0);
}

// numericValueIfReadable gives what numericValueOf gives, and nothing where it fails.
TEST(NumericValue, IfReadableAgreesWithTheReading) {
  for (const char* text : {"12.5", "  -3", "abc", "1E309", "12.5%", "&HFFFF&", "&H10000%", "",
                           "1.797693134862316D+308", "1.7976931348623157D308", "5%"}) {
    SCOPED_TRACE(text);
    const std::optional<double> value = numericValueIfReadable(text);
    try {
      const double read = numericValueOf(text);
      ASSERT_TRUE(value);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(read));
    } catch (const Failure&) {
      EXPECT_FALSE(value);
    }
  }
}

// Decimal texts of the kinds key fields hold and their near misses: digits with a point, signs,
// exponent letters, blanks around and inside, other bytes after, type marks; long runs of digits.
std::string randomNumberText(std::mt19937_64& random) {
  static const std::string pieces[] = {"0",         "1", "9", "5", "12", "000",
                                       "123456789", ".", ".", "-", "+",  "E",
                                       "e",         "D", "d", " ", "  ", "\t",
                                       "%",         "#", "&", "x", ",",  "99999999999999999999",
                                       "0000000000"};
  std::string text;
  const int parts = 1 + static_cast<int>(random() % 8);
  for (int k = 0; k < parts; ++k)
    text += pieces[random() % std::size(pieces)];
  return text;
}

// The one-pass reading of a plain decimal number gives, value bit for bit or failure, what the
// reading byte by byte gives; texts of every other form go the byte-by-byte way.
TEST(NumericValue, TheOnePassReadingIsTheReadingByteByByte) {
  std::mt19937_64 random(21);
  std::vector<std::string> texts = {"",
                                    " ",
                                    "-",
                                    "+.",
                                    "1E",
                                    "1E+",
                                    "E5",
                                    "-0.0",
                                    "12 5",
                                    "1.2.3",
                                    "1E5E",
                                    " \t1",
                                    "1e400",
                                    "-1.5D-7",
                                    "&H10",
                                    "1E999999",
                                    "1E1000000",
                                    ".000000000000000000001234",
                                    std::string(300, '1'),
                                    std::string(250, ' ') + "5"};
  for (int i = 0; i < 200000; ++i)
    texts.push_back(randomNumberText(random));
  // Every text of up to five of the bytes that decide the form, and some of them padded to lengths
  // around the 8 and 16 bytes read at a time.
  const std::string alphabet = "0159.-+Ed";
  std::vector<std::string> shortTexts = {""};
  for (std::size_t from = 0, length = 1; length <= 5; ++length) {
    const std::size_t to = shortTexts.size();
    for (std::size_t k = from; k < to; ++k) {
      for (const char c : alphabet)
        shortTexts.push_back(shortTexts[k] + c);
    }
    from = to;
  }
  for (std::size_t k = 0; k < shortTexts.size(); ++k) {
    texts.push_back(shortTexts[k]);
    if (k % 7 == 0) texts.push_back(std::string(3 + k % 12, '2') + shortTexts[k]);
    if (k % 11 == 0) texts.push_back(shortTexts[k] + std::string(k % 14, '3'));
  }
  for (const std::string& text : texts) {
    int failure = 0;
    const std::optional<double> byteByByte = numericValueByteByByte(text, failure);
    double value = 0;
    int onePassFailure = 0;
    try {
      value = numericValueOf(text);
    } catch (const Failure& f) {
      onePassFailure = f.number();
    }
    ASSERT_EQ(onePassFailure, failure) << "[" << text << "]";
    if (byteByByte) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(*byteByByte))
          << "[" << text << "]";
    }
  }
}

// The key text found from the digits a reading kept is, for every key length, the one keyTextFor
// works out from the value: for decimal texts of 1 to 18 digits over the whole range of exponents,
// the values beside powers of ten and at the ends of decades, 9.28 and its kind among them.
TEST(KeyTextSweep, TheKeyTextFromTheDigitsReadIsTheKeyTextOfTheValue) {
  std::mt19937_64 random(23);
  std::vector<std::string> texts = {"9.28",
                                    "0.07",
                                    "1",
                                    "10",
                                    "0.001",
                                    "1E-5",
                                    "9.999999999999999",
                                    "999999999999999",
                                    "1.00000000000001",
                                    "100000000000001",
                                    "2.2250738585072014E-308",
                                    "1.7976931348623157E308",
                                    "4.9E-324",
                                    "123456789012345678",
                                    "0.30000000000000004",
                                    "5.09",
                                    "-373898.39",
                                    "13661978",
                                    "-1.443E+6"};
  for (int i = 0; i < 50000; ++i) {
    const int count = 1 + static_cast<int>(random() % 18);
    std::string digits(1, static_cast<char>('1' + random() % 9));
    for (int k = 1; k < count; ++k)
      digits.push_back(static_cast<char>(random() % 4 == 0 ? '9' : '0' + random() % 10));
    if (random() % 8 == 0) digits += std::string(random() % 5, '0');
    const auto point = static_cast<std::size_t>(random() % (digits.size() + 1));
    std::string text = digits.substr(0, point) + "." + digits.substr(point);
    const int range = random() % 4 == 0 ? 700 : 40;
    const int q = static_cast<int>(random() % static_cast<unsigned>(range)) - range / 2;
    if (q != 0) text += "E" + std::to_string(q);
    if (random() % 3 == 0) text = "-" + text;
    texts.push_back(text);
  }
  int compared = 0;
  for (const std::string& text : texts) {
    ReadDigits kept;
    double v = 0;
    try {
      v = numericValueOf(text, kept);
    } catch (const Failure&) {
      continue;
    }
    ++compared;
    for (int keyLength = 0; keyLength <= 24; ++keyLength) {
      const std::optional<KeyText> fromDigits = keyTextFor(v, keyLength, kept);
      const std::optional<KeyText> fromValue = keyTextFor(v, keyLength);
      ASSERT_EQ(describe(fromDigits), describe(fromValue))
          << "[" << text << "] key length " << keyLength;
    }
  }
  EXPECT_GT(compared, 40000);
}

}  // namespace
}  // namespace zkl
