#include "services/numtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "services/numtext_powers.h"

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
  friend bool operator==(const BigUnsigned& a, const BigUnsigned& b) = default;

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
      {"&H-FFFF", -65535},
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

TEST(NumericValue, TypeMarksThatHold) {
  const ValueCase cases[] = {
      {"50%", 50},       {"-32768%", -32768},
      {"32767%", 32767}, {"0%", 0},
      {"5 %", 5},        {"5&", 5},
      {"5#", 5},         {"5!", 5},
      {"5!%", 5},        {"-2147483648&", -2147483648.0},
      {"1.5#", 1.5},     {"1E2!", 100},
      {"&H1F!", 31},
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

TEST(NumericValue, TypeMarksThatBreakTheirRuleFailWithTypeMismatch) {
  for (const char* text :
       {"12.5%",       "40000%", "1E2%",   "%",           "32768%",       "-32769%",
        "5.%",         ".%",     "1.5&",   "2147483648&", "-2147483649&", "1E1&",
        "-&H1F",       "%5",     "\r&H1F", "&H10000%",    "&HFFFFFFFF&",  "&H-80000001&",
        "&H80000000%", "&H%",    "&&"}) {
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
    double below = power;
    double above = power;
    for (int step = 0; step < 4; ++step) {
      add(below);
      add(above);
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, std::numeric_limits<double>::infinity());
    }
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

}  // namespace
}  // namespace zkl
