// Writing the canonical text of a number: the estimate of its decimal exponent, its first 16
// significant digits (digitsOf, declared in services/numbers/numtext_digits.h) and the text they
// make (numberBytesOf). The digits come from one scaling of the magnitude by a power of ten in
// extended precision, a bias of just under half a unit of the 16th digit and a cut: its first 16
// digits rounded to nearest, where what follows them does not lie very near a half. Nothing here
// takes room in the text store.
//
// Sections, in this order:
//   The decimal exponent: its estimate from the leading bits, estimateDecimalExponent.
//   The digits: the scaled sum, its 16 digits and their trailing zeros, digitsOf.
//   The canonical text: numberBytesOf.
//
// Beside it: services/numbers/numtext_read.cpp reads numbers, services/numbers/numtext_digits.h
// holds the decimal steps the reading and the writing share (the digits part of a text among them),
// services/numbers/numtext.cpp the operations on the text store.
#include "services/numbers/numtext.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "services/numbers/numtext_digits.h"
#include "services/numbers/numtext_powers.h"

namespace zkl {

using namespace numtext_digits;

// =============================================================================================
// The decimal exponent

namespace {

constexpr double kLog10Of2 = 0.301029995663981195;

// The floor of x, |x| well inside the range of int.
int floorToInt(double x) noexcept {
  const int truncated = static_cast<int>(x);
  return truncated - (x < truncated ? 1 : 0);
}

// log10 of 128 ... 255, the leading 8 bits of a significand.
const std::array<double, 128>& log10OfLeading8() noexcept {
  static const std::array<double, 128> table = [] {
    std::array<double, 128> logs{};
    for (int i = 0; i < 128; ++i)
      logs[static_cast<std::size_t>(i)] = std::log10(128.0 + i);
    return logs;
  }();
  return table;
}

}  // namespace

int estimateDecimalExponent(double x) noexcept {
  int binaryExponent = 0;
  int leading8 = 0;  // 128..255
  const auto bits = std::bit_cast<std::uint64_t>(x);
  if ((bits >> 52) != 0) {
    // x = 1.m x 2^(biased - 1023) = 0.1m x 2^(biased - 1022).
    binaryExponent = static_cast<int>(bits >> 52) - 1022;
    leading8 = 128 | static_cast<int>((bits >> 45) & 127);
  } else {
    const double significand = std::frexp(x, &binaryExponent);  // [0.5, 1)
    leading8 = static_cast<int>(std::ldexp(significand, 8));
  }
  // log10 of leading8 x 2^(binaryExponent - 8), the largest 8-bit value not above x, biased down
  // so that an error of the logarithm never lifts the estimate above E.
  const double logarithm = (binaryExponent - 8) * kLog10Of2 +
                           log10OfLeading8()[static_cast<std::size_t>(leading8 - 128)];
  return floorToInt(logarithm - 1e-9) + 1;
}

// =============================================================================================
// The digits

namespace {

namespace powers = numtext_powers;

// Just under half a unit in the 16th digit of a number in [0.1, 1): 922 x 2^-64.
constexpr long double kHalfDigitBias = 0x39Ap-64L;
constexpr long double kScaledOne = 1.0L - kHalfDigitBias;

// f x 10^16 exactly, f in [2^-4, 1): its integer part and the first 64 bits of its fraction.
struct Scaled {
  std::uint64_t integer;
  std::uint64_t fraction;
};

Scaled sixteenDigitsOf(long double f) noexcept {
  // The extended format: a 64-bit significand with its leading bit, then sign and exponent.
  std::uint64_t significand = 0;
  std::uint16_t signAndExponent = 0;
  std::memcpy(&significand, &f, sizeof significand);
  std::memcpy(&signAndExponent, reinterpret_cast<const unsigned char*>(&f) + sizeof significand,
              sizeof signAndExponent);
  // f = significand x 2^-(64 + shift).
  const int shift = 16382 - (signAndExponent & 0x7FFF);
  __extension__ using Wide = unsigned __int128;
  const Wide product = Wide{significand} * 10000000000000000ULL;
  return {static_cast<std::uint64_t>(product >> (64 + shift)),
          static_cast<std::uint64_t>(product >> shift)};
}

// The 8 decimal digits of value < 10^8, at out.
void putEightDigits(std::uint32_t value, char* out) noexcept {
  for (int i = 6; i >= 0; i -= 2) {
    std::memcpy(out + i, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
}

}  // namespace

Digits numtext_digits::digitsOf(double magnitude) noexcept {
  int g = estimateDecimalExponent(magnitude);
  long double f = scaleByTenTo(static_cast<long double>(magnitude), -g);
  if (f >= kScaledOne) {
    ++g;
    f *= powers::kTenToMinus[1];
  }
  // The first 16 digits after the point of f + bias: |v| is about that x 10^(g - 16). The sum lies
  // in [0.1, 1) but for rounding errors, so it has 16 digits; a sum of 1 or more or below 0.1
  // would still be written out whole.
  const Scaled scaled = sixteenDigitsOf(f + kHalfDigitBias);
  const std::uint64_t sixteen = scaled.integer;
  Digits digits{{}, 0, g - kTextDigits, sixteen * 100, 0, 0};
  if (sixteen >= 1000000000000000ULL && sixteen < 10000000000000000ULL) {
    digits.sixteen = sixteen;
    digits.below = scaled.fraction;
    char* const d = digits.digit.data();
    putEightDigits(static_cast<std::uint32_t>(sixteen / 100000000), d);
    putEightDigits(static_cast<std::uint32_t>(sixteen % 100000000), d + 8);
    // The trailing zeros, eight digits at a time: the last digit is the highest byte of a word.
    constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, d, 8);
    std::memcpy(&second, d + 8, 8);
    static_assert(std::endian::native == std::endian::little);
    const int zeros = (second ^ kZeros) != 0 ? std::countl_zero(second ^ kZeros) / 8
                                             : 8 + std::countl_zero(first ^ kZeros) / 8;
    digits.count = kTextDigits - zeros;
    digits.power += zeros;
    return digits;
  }
  for (std::uint64_t rest = sixteen; rest != 0; rest /= 10)
    ++digits.count;
  digits.retained =
      sixteen * kTenToInteger[static_cast<std::size_t>(kRetainedDigits - digits.count)];
  putDigits(sixteen, digits.count, digits.digit.data());
  while (digits.digit[static_cast<std::size_t>(digits.count - 1)] == '0') {
    --digits.count;
    ++digits.power;
  }
  return digits;
}

// =============================================================================================
// The canonical text

NumberBytes numberBytesOf(double v) noexcept {
  NumberBytes out{{' ', '0'}, 2};
  if (v == 0) return out;
  out.bytes[0] = v < 0 ? '-' : ' ';
  const char* const end = writeDigitsPart(digitsOf(std::fabs(v)), out.bytes.data() + 1);
  out.length = static_cast<std::uint8_t>(end - out.bytes.data());
  return out;
}

}  // namespace zkl
