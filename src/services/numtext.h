// Numeric texts: reading numbers out of texts and writing the canonical text of a number, in
// extended precision (long double with a 64-bit significand), plus rounding to a 16-bit integer
// and numeric comparison. The text a numeric job writes back for a key value is the key text of
// services/numerickeytext.h. The reading is in numtext_read.cpp, the writing in numtext_write.cpp,
// the operations on the text store (NumText) and the rounding in numtext.cpp.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "services/failure.h"
#include "services/textstore.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "zklsort needs long double in the extended format with a 64-bit significand");

namespace zkl {

// The numeric value of the bytes of a text (the text itself, without the terminating byte 0 the
// service adds). Never an infinity or a NaN. Fails with 6 "Overflow" when the magnitude reaches
// 2^1024 - 2^970, with 13 "Type mismatch" for a type mark that breaks its rule. Takes no room.
double numericValueOf(std::string_view bytes);

// The numeric value of the bytes of a text when reading them succeeds; nothing when reading them
// fails (with 6 or 13, which numericValueOf raises). Takes no room.
std::optional<double> numericValueIfReadable(std::string_view bytes) noexcept;

// The digits a reading of a decimal number kept, when it read one of the plainest form (blanks, a
// sign, digits with a point among them, an exponent letter, its sign and digits): the number read
// is, but for its sign, digits x 10^(place - count), `digits` an integer of `count` significant
// digits (1 to 18) without trailing zeros. count 0: none kept. `canonical`: the canonical text of
// the value read is certainly made of these digits (its first 16 digits are these and zeros).
struct ReadDigits {
  std::uint64_t digits = 0;
  int count = 0;
  long place = 0;
  bool canonical = false;
};

// numericValueOf, and the digits the reading kept (none when the bytes are not a plain decimal
// number with a nonzero digit).
double numericValueOf(std::string_view bytes, ReadDigits& kept);

// numericValueIfReadable read byte by byte in every case, without the one pass that reads a plain
// decimal number: for comparing the two. On a failure, `failure` is its number (6, 13), else 0.
std::optional<double> numericValueByteByByte(std::string_view bytes, int& failure) noexcept;

// The bytes of the canonical text of a number: 2 to 23 of them, held in place.
struct NumberBytes {
  std::array<char, 23> bytes;
  std::uint8_t length;
  std::string_view view() const noexcept { return {bytes.data(), length}; }
};

// The canonical text of v, as NumText::textOfNumber gives it, without taking room. v must be
// finite.
NumberBytes numberBytesOf(double v) noexcept;

// G, an estimate of the decimal exponent E of a positive finite x (10^(E-1) <= x < 10^E): E or
// E - 1. It depends only on the power of two of x and the leading 8 bits of its significand.
int estimateDecimalExponent(double x) noexcept;

// Widening: a 16-bit or 32-bit integer in extended precision, exactly.
constexpr long double widen(std::int32_t i) noexcept {
  return static_cast<long double>(i);
}

// The nearest integer to x, an exact half to the even neighbour; 6 "Overflow" when it lies outside
// -32768..32767 (and for a NaN). Takes no room.
std::int16_t roundedInt16Of(long double x);

// Numeric comparison: exact, -0 equal to +0. Values are never NaN.
constexpr std::strong_ordering compareNumbers(double x, double y) noexcept {
  return x < y ? std::strong_ordering::less
               : (y < x ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// The numeric operations of the program. One per program run, on the program's text store.
class NumText {
 public:
  explicit NumText(TextStore& store) noexcept : store_(store) {}

  // The numeric value of t. Works on a temporary copy of t one byte longer than t, which takes
  // room and one intermediate place in the store while the number is read (14, 16); then 6, 13 as
  // numericValueOf. An intermediate t is consumed.
  double numericValue(TextArg t, CallSite site = {});

  // The canonical text of v: a sign place (blank or "-") then the digits part; an intermediate
  // text of 2 to 23 bytes. 14, 16.
  Text textOfNumber(double v, CallSite site = {});

  // The nearest integer to x, an exact half to the even neighbour; 6 "Overflow" outside
  // -32768..32767.
  std::int16_t roundToInt16(long double x, CallSite site = {});

 private:
  TextStore& store_;
};

}  // namespace zkl
