// Numeric key texts: the steps of numerickeytext.h's rule, worked out without reading a text. A
// text reads back when the product its reading makes (services/numbers/numtext_digits.h) rounds to
// the value; most canonical texts are known to read back from the error bounds of their digits
// alone. The roundings of step 2 come from one exact rounding to 17 digits, rounded again (afresh
// where the digits it would cut off are exactly a half).
//
// Sections, in this order:
//   Reading back: readsBackTo, and certainlyReadsBack from the bounds.
//   Roundings: the exact rounding to n digits and the roundings taken from it.
//   The texts of step 2: their two layouts, the shorter chosen, and their bytes.
//   The key text: the canonical text as step 1 gives it, roundedDecimalOf and keyTextFor.
#include "services/numbers/numerickeytext.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "services/numbers/numtext_digits.h"

namespace zkl {

using namespace numtext_digits;

namespace {

constexpr int kMostRoundedDigits = 17;

// =============================================================================================
// Reading back

// Whether a decimal text whose reading retains the 18-digit integer m18, and whose exponent and
// point place add up to `place`, reads back to `magnitude`: exactly what numericValueOf gives for
// it without its sign, since its reading depends on nothing else.
bool readsBackTo(std::uint64_t m18, long place, double magnitude) noexcept {
  const long double product = readingProduct(m18, place);
  return product < kOverflowBound && static_cast<double>(product) == magnitude;
}

// Whether t certainly reads back to magnitude (a positive finite double), decided without reading
// it; false says nothing. Counted in units u of t's 16th digit, with T = magnitude / u and D the
// value of t's 16 digits:
//   - digitsOf scaled magnitude by 10^-g with at most 8 roundings or inexact factors of relative
//     error 2^-64 each, added the bias (one more rounding) and took the digits exactly, so T lies
//     within |w - B| + 0.0049 of D, where w is the fraction that followed the digits and B the
//     bias in units, 922 x 10^16 / 2^64 (T < 10^16: 4.34e-19 x 10^16 + 5.5e-20 x (10^16 + 1));
//   - a reading of t multiplies the exact 18-digit integer by at most 3 factors, each product
//     rounded once: at most 6 relative errors of 2^-64, so it lies within 0.00325 of D;
//   - it rounds to magnitude = m x 2^q (m the integer significand) when it lies less than half a
//     gap from it: T / (2m) units, or T / (4m) when m = 2^52, where the gap below may be halved.
// So t reads back when (|w - B| + 0.00815) x 2m < T, and T > sixteen - 1. The test below works in
// double: w cut to 53 bits and each conversion and product rounded (relative 2^-53, less than 3 on
// either side of the comparison of numbers below 2 x 10^16) stay inside its margins of 0.00005 on
// the left and 7 on the right.
bool certainlyReadsBack(const Digits& digits, double magnitude) noexcept {
  if (digits.sixteen == 0) return false;
  constexpr double kBiasInUnits = 922e16 / 0x1p64;
  // Every integer here is below 2^63 and converts as a signed one, which is faster.
  const auto asDouble = [](std::uint64_t i) {
    return static_cast<double>(static_cast<std::int64_t>(i));
  };
  const double w = asDouble(digits.below >> 11) * 0x1p-53;
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  const std::uint64_t m = (bits & (kHidden - 1)) | ((bits >> 52) != 0 ? kHidden : 0);
  const double halfGaps = (m == kHidden ? 4.0 : 2.0) * asDouble(m);
  return (std::fabs(w - kBiasInUnits) + 0.0082) * halfGaps < asDouble(digits.sixteen) - 8.0;
}

// =============================================================================================
// Roundings

// magnitude rounded to n significant digits by std::to_chars, which rounds the exact binary value
// to nearest, an exact half to even: all n digits, trailing zeros kept.
RoundedDecimal exactRoundingOf(double magnitude, int n) noexcept {
  std::array<char, 40> text{};  // "d.ddddddddddddddddde-324" at most
  const auto end = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                 std::chars_format::scientific, n - 1)
                       .ptr;
  RoundedDecimal rounded{0, 0, 0};
  const char* at = text.data();
  for (; at < end && *at != 'e'; ++at) {
    if (*at == '.') continue;
    rounded.digits = rounded.digits * 10 + static_cast<std::uint64_t>(*at - '0');
    ++rounded.count;
  }
  ++at;  // the 'e'
  const bool negative = at < end && *at == '-';
  ++at;  // its sign
  for (; at < end; ++at)
    rounded.exponent = rounded.exponent * 10 + (*at - '0');
  if (negative) rounded.exponent = -rounded.exponent;
  return rounded;
}

void removeTrailingZeros(RoundedDecimal& rounded) noexcept {
  while (rounded.digits % 10 == 0) {
    rounded.digits /= 10;
    --rounded.count;
  }
}

// magnitude rounded to n <= 17 digits, taken from its exact rounding to 17 digits (`seventeen`,
// all 17 digits): what follows digit n there decides, but for the digits 5000... exactly, which
// may stand for a little more or less than half a unit: then magnitude is rounded afresh.
RoundedDecimal roundedFrom(const RoundedDecimal& seventeen, double magnitude, int n) noexcept {
  RoundedDecimal rounded = seventeen;
  if (n < kMostRoundedDigits) {
    const std::uint64_t unit = kTenToInteger[static_cast<std::size_t>(kMostRoundedDigits - n)];
    const std::uint64_t rest = seventeen.digits % unit;
    if (rest == unit / 2) {
      rounded = exactRoundingOf(magnitude, n);
    } else {
      rounded.digits = seventeen.digits / unit + (rest > unit / 2 ? 1 : 0);
      rounded.count = n;
      if (rounded.digits == kTenToInteger[static_cast<std::size_t>(n)]) {  // 99...9 rounded up
        rounded.digits /= 10;
        ++rounded.exponent;
      }
    }
  }
  removeTrailingZeros(rounded);
  return rounded;
}

// =============================================================================================
// The texts of step 2

// The layout of a key text of step 2: its length, a minus sign counted, and whether it is the
// fixed layout (else the compact exponent form).
struct KeyTextLayout {
  int length;
  bool fixed;
};

int decimalDigitsOf(int magnitude) noexcept {
  return magnitude >= 100 ? 3 : (magnitude >= 10 ? 2 : 1);
}

KeyTextLayout layoutOf(const RoundedDecimal& d, bool negative) noexcept {
  const int c = d.count;
  const int q = d.exponent;
  // .000ddd; ddd000; dd.ddd
  const int fixed = q < 0 ? c - q : (q >= c - 1 ? q + 1 : c + 1);
  // d[.ddd]D[-]q
  const int compact = 1 + (c > 1 ? c : 0) + 1 + (q < 0 ? 1 : 0) + decimalDigitsOf(q < 0 ? -q : q);
  const int sign = negative ? 1 : 0;
  return fixed <= compact ? KeyTextLayout{sign + fixed, true}
                          : KeyTextLayout{sign + compact, false};
}

// Writes the text of d in `layout` at out, which has room for layout.length bytes.
void writeKeyText(const RoundedDecimal& d, bool negative, KeyTextLayout layout,
                  char* out) noexcept {
  std::array<char, kMostRoundedDigits> digit{};
  putDigits(d.digits, d.count, digit.data());
  const int c = d.count;
  const int q = d.exponent;
  char* at = out;
  auto put = [&at, &digit](int from, int count) {
    std::memcpy(at, digit.data() + from, static_cast<std::size_t>(count));
    at += count;
  };
  auto putZeros = [&at](int count) {
    std::memset(at, '0', static_cast<std::size_t>(count));
    at += count;
  };
  if (negative) *at++ = '-';
  if (!layout.fixed) {
    put(0, 1);
    if (c > 1) {
      *at++ = '.';
      put(1, c - 1);
    }
    *at++ = 'D';
    if (q < 0) *at++ = '-';
    const int magnitude = q < 0 ? -q : q;
    if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
    if (magnitude >= 10) *at++ = static_cast<char>('0' + magnitude / 10 % 10);
    *at++ = static_cast<char>('0' + magnitude % 10);
  } else if (q < 0) {
    *at++ = '.';
    putZeros(-q - 1);
    put(0, c);
  } else if (q >= c - 1) {
    put(0, c);
    putZeros(q - c + 1);
  } else {
    put(0, q + 1);
    *at++ = '.';
    put(q + 1, c - q - 1);
  }
}

// =============================================================================================
// The key text

// t, the canonical text of a nonzero value with the digits `digits`, without its leading blank:
// a minus sign for a negative value, then the digits part; as step 1 gives it.
KeyText canonicalKeyText(const Digits& digits, bool negative) noexcept {
  KeyText t{{'-'}, 0, KeyTextStep::CanonicalExact};
  const char* const end = writeDigitsPart(digits, t.bytes.data() + (negative ? 1 : 0));
  t.length = static_cast<std::uint8_t>(end - t.bytes.data());
  return t;
}

}  // namespace

RoundedDecimal roundedDecimalOf(double magnitude, int n) noexcept {
  return roundedFrom(exactRoundingOf(magnitude, kMostRoundedDigits), magnitude, n);
}

std::optional<KeyText> keyTextFor(double v, int keyLength) noexcept {
  if (v == 0) {
    if (keyLength < 1) return std::nullopt;
    return KeyText{{'0'}, 1, KeyTextStep::CanonicalExact};
  }
  const double magnitude = std::fabs(v);
  const bool negative = v < 0;
  const Digits digits = digitsOf(magnitude);
  KeyText t = canonicalKeyText(digits, negative);
  const bool fits = t.length <= keyLength;
  // Step 1. t's reading retains its digits and has the place n + p.
  if (fits && (certainlyReadsBack(digits, magnitude) ||
               readsBackTo(digits.retained, digits.count + digits.power, magnitude))) {
    return t;
  }
  // Step 2, when a digit (and the minus sign) fits.
  if (keyLength >= 1 + (negative ? 1 : 0)) {
    const RoundedDecimal seventeen = exactRoundingOf(magnitude, kMostRoundedDigits);
    RoundedDecimal previous{0, 0, 0};
    for (int n = 1; n <= kMostRoundedDigits; ++n) {
      const RoundedDecimal d = roundedFrom(seventeen, magnitude, n);
      if (d.digits == previous.digits && d.exponent == previous.exponent) continue;  // same text
      previous = d;
      const KeyTextLayout layout = layoutOf(d, negative);
      if (layout.length > keyLength) continue;
      const std::uint64_t m18 =
          d.digits * kTenToInteger[static_cast<std::size_t>(kRetainedDigits - d.count)];
      if (!readsBackTo(m18, d.exponent + 1, magnitude)) continue;
      KeyText key{{}, static_cast<std::uint8_t>(layout.length), KeyTextStep::Shortest};
      writeKeyText(d, negative, layout, key.bytes.data());
      return key;
    }
  }
  if (!fits) return std::nullopt;
  t.step = KeyTextStep::CanonicalInexact;
  return t;
}

std::optional<KeyText> keyTextFor(double v, int keyLength, const ReadDigits& read) noexcept {
  if (!read.canonical || v == 0) return keyTextFor(v, keyLength);
  // t is made of the digits read; it reads back to v, since its reading keeps the same digits and
  // place as the reading that gave v.
  Digits digits{};
  putDigits(read.digits, read.count, digits.digit.data());
  digits.count = read.count;
  digits.power = static_cast<int>(read.place) - read.count;
  const KeyText t = canonicalKeyText(digits, v < 0);
  if (t.length > keyLength) return keyTextFor(v, keyLength);
  return t;
}

}  // namespace zkl
