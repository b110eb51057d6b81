// The decimal steps of the numeric texts that the key texts must repeat exactly: the product that
// a reading of decimal digits makes before it is rounded to a double, and the digits of the
// canonical text of a magnitude and its digits part. The reading
// (services/numbers/numtext_read.cpp) and the writing (services/numbers/numtext_write.cpp) take
// these steps; the key texts (services/numbers/numerickeytext.cpp) work out with them, without
// reading a text, what reading it would give. A private header of those three files.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "services/numbers/numtext_powers.h"

// The results depend on every operation being rounded exactly once to its own type: no fused
// operations, no double arithmetic carried out in a wider format.
#if defined(__FAST_MATH__)
#error "the numeric texts must not be built with fast-math"
#endif
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be carried out in double");

namespace zkl::numtext_digits {

// The smallest magnitude that rounds to infinity as a double: 2^1024 - 2^970.
inline constexpr long double kOverflowBound = 0x3FFFFFFFFFFFFFp970L;

// The significant digits a reading keeps, and those of a canonical text.
inline constexpr int kRetainedDigits = 18;
inline constexpr int kTextDigits = 16;
// The scale s of a reading's product is limited to these.
inline constexpr int kLeastScale = -346;
inline constexpr int kGreatestScale = 314;

// 10^0 ... 10^18.
inline constexpr std::array<std::uint64_t, kRetainedDigits + 1> kTenToInteger = [] {
  std::array<std::uint64_t, kRetainedDigits + 1> powers{};
  std::uint64_t power = 1;
  for (auto& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// Multiplies x by 10^scale in extended precision, stepwise: by 10^r0, then 10^(8 r1), then
// 10^(64 r2) for |scale| = r0 + 8 r1 + 64 r2, each product rounded. Requires |scale| <= 383.
inline long double scaleByTenTo(long double x, int scale) noexcept {
  namespace powers = numtext_powers;
  const unsigned magnitude = static_cast<unsigned>(scale < 0 ? -scale : scale);
  const unsigned r0 = magnitude & 7U;
  const unsigned r1 = (magnitude >> 3) & 7U;
  const unsigned r2 = magnitude >> 6;
  const bool down = scale < 0;
  // Each table starts with 10^0 = 1, by which a product is exact: multiplying by it is leaving the
  // step out, and no step depends on a branch that could be mispredicted.
  const long double* const ones = down ? powers::kTenToMinus : powers::kTenTo;
  const long double* const eights = down ? powers::kTenToMinus8 : powers::kTenTo8;
  const long double* const sixtyFours = down ? powers::kTenToMinus64 : powers::kTenTo64;
  x *= ones[r0];
  x *= eights[r1];
  x *= sixtyFours[r2];
  return x;
}

// Makes the product M x 10^s of a decimal reading, before it is rounded to a double: M the integer
// m18 of the 18 retained digits (filled up with zeros, so below 10^18), s = place - 18 limited to
// -346..314, where place is the exponent e plus the point place k. Inlined: it is the hot end of
// every reading.
[[gnu::always_inline]] inline long double readingProduct(std::uint64_t m18, long place) noexcept {
  const long scale = std::clamp(place - kRetainedDigits, static_cast<long>(kLeastScale),
                                static_cast<long>(kGreatestScale));
  // m18 < 10^18 < 2^63: converted as a signed integer, exactly.
  return scaleByTenTo(static_cast<long double>(static_cast<std::int64_t>(m18)),
                      static_cast<int>(scale));
}

// The significant digits of the canonical text of a nonzero finite magnitude: |v| is
// d1 ... dn x 10^p.
struct Digits {
  std::array<char, 17> digit;  // d1 ... dn, without trailing zeros
  int count;                   // n
  int power;                   // p
  std::uint64_t retained;  // d1 ... dn filled up with zeros to 18 digits, as a reading keeps them
  // When the scaled sum gave 16 digits: those digits, and the first 64 bits after them (the sum's
  // fraction in units of the 16th digit, times 2^64). Otherwise sixteen is 0.
  std::uint64_t sixteen;
  std::uint64_t below;
};

// Works out the digits of the canonical text of a magnitude (numtext.h's numberBytesOf writes
// them). Requires a positive finite magnitude.
Digits digitsOf(double magnitude) noexcept;

// "00" "01" ... "99".
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the digits part (1 to 22 bytes) of the canonical text of a nonzero magnitude with the
// digits `digits` at `begin` and returns its end. Requires room for 22 bytes there.
inline char* writeDigitsPart(const Digits& digits, char* const begin) noexcept {
  char* at = begin;
  const int n = digits.count;
  const int p = digits.power;
  const char* const d = digits.digit.data();
  auto put = [&at](const char* from, int count) {
    std::memcpy(at, from, static_cast<std::size_t>(count));
    at += count;
  };
  auto putZeros = [&at](int count) {
    std::memset(at, '0', static_cast<std::size_t>(count));
    at += count;
  };
  if (p >= -kTextDigits && n + p <= kTextDigits) {
    if (n + p <= 0) {
      *at++ = '.';
      putZeros(-(n + p));
      put(d, n);
    } else if (p >= 0) {
      put(d, n);
      putZeros(p);
    } else {
      put(d, n + p);
      *at++ = '.';
      put(d + n + p, -p);
    }
  } else {
    *at++ = d[0];
    if (n > 1) {
      *at++ = '.';
      put(d + 1, n - 1);
    }
    const int q = n + p - 1;
    const int magnitude = q < 0 ? -q : q;
    *at++ = 'D';
    *at++ = q < 0 ? '-' : '+';
    if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
    put(&kDigitPairs[static_cast<std::size_t>(2 * (magnitude % 100))], 2);
  }
  return at;
}

// Writes the `count` decimal digits of value, leading zeros included, at out. Requires
// value < 10^count.
inline void putDigits(std::uint64_t value, int count, char* out) noexcept {
  for (int i = count - 1; i >= 0; --i, value /= 10)
    out[i] = static_cast<char>('0' + value % 10);
}

}  // namespace zkl::numtext_digits
