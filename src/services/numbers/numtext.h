// Numeric texts: reading numbers out of texts and writing the canonical text of a number, in
// extended precision (long double with a 64-bit significand), plus rounding to a 16-bit integer
// and numeric comparison. The reading is in numtext_read.cpp, the writing in numtext_write.cpp,
// the operations on the text store (NumText) and the rounding in numtext.cpp; the decimal steps
// the reading and the writing share are in numtext_digits.h.
//
// The number a text holds, read from its first byte:
//   - Bytes 32, 9 and 10 before it are skipped.
//   - After "&", a radix number: "H" (or "h") for hexadecimal, "O" (or "o") or nothing for octal,
//     a sign, and digits as long as their value stays below 2^32, no blank among them. Its value
//     is that of the digits, negated modulo 2^32 after a minus sign, as a 32-bit two's-complement
//     integer, or as a 16-bit one when below 2^16 and no "&" follows ("&HFFFF" is -1, "&HFFFF&"
//     65535, "&H-8001" -32769).
//   - Otherwise a decimal number, examined within 255 bytes from its first: a sign, digits with
//     at most one point among them, and after a letter E or D (either case) an exponent with its
//     sign; bytes 32, 9, 10 and 13 are skipped wherever they stand. Its first 18 significant
//     digits count, scaled by their power of ten in extended precision and rounded once to a
//     double; a number without a nonzero digit is 0 (never -0).
//   - A type mark may follow: "#" and "!" always hold; "&" holds when the number has a digit,
//     neither point nor exponent letter, and its digits with their sign lie in -2^31..2^31 - 1;
//     "%" when besides its value lies in -32768..32767. A mark that does not hold fails the
//     reading with 13 "Type mismatch".
//   - Whatever byte comes next ends the number (a byte 0 as any other). A text that holds no
//     number, as "ABC" or "", reads as 0.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "services/frame/failure.h"
#include "services/texts/textstore.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "zklsort needs long double in the extended format with a 64-bit significand");

namespace zkl {

// Reads the number that `bytes` holds and gives its value, never an infinity or a NaN. Takes no
// room. Raises 6 "Overflow" when its magnitude reaches 2^1024 - 2^970, 13 "Type mismatch" when a
// type mark breaks its rule.
double numericValueOf(std::string_view bytes);

// Reads the bytes as numericValueOf does; gives nothing where that raises 6 or 13. Takes no room.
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

// Reads the bytes as numericValueOf does and puts the digits the reading kept in `kept` (none when
// the bytes are not a plain decimal number with a nonzero digit). Raises as numericValueOf.
double numericValueOf(std::string_view bytes, ReadDigits& kept);

// Reads the bytes as numericValueIfReadable does, but byte by byte in every case, without the one
// pass that reads a plain decimal number: for comparing the two. `failure` receives the number of
// the failure the reading ends with (6 "Overflow", 13 "Type mismatch"), else 0.
std::optional<double> numericValueByteByByte(std::string_view bytes, int& failure) noexcept;

// The bytes of the canonical text of a number: 2 to 23 of them, held in place.
struct NumberBytes {
  std::array<char, 23> bytes;
  std::uint8_t length;
  std::string_view view() const noexcept { return {bytes.data(), length}; }
};

// Writes the canonical text of v: a sign place (a blank, or "-" for a negative v), then the
// digits part. Zero's text is " 0" (-0's too). For another v the digits d1 ... dn are its first 16
// significant digits rounded to nearest (either way where what follows them lies very near a
// half), trailing zeros removed, |v| about d1 ... dn x 10^p: when p >= -16 and n + p <= 16 they
// are written in place, without an exponent or a leading zero (" 100", " 12.5", "-.0025"), else
// as d1[.d2 ... dn]D, a sign and the exponent of d1 in at least two digits (" 1D+16",
// "-1.5D-16"). Requires v finite; takes no room.
NumberBytes numberBytesOf(double v) noexcept;

// Estimates the decimal exponent E of a positive finite x (10^(E-1) <= x < 10^E): gives E or
// E - 1, from the power of two of x and the leading 8 bits of its significand only.
int estimateDecimalExponent(double x) noexcept;

// Widens a 16-bit or 32-bit integer to extended precision, exactly.
constexpr long double widen(std::int32_t i) noexcept {
  return static_cast<long double>(i);
}

// Rounds x to the nearest integer, an exact half to the even neighbour. Takes no room. Raises
// 6 "Overflow" when that integer lies outside -32768..32767, and for a NaN.
std::int16_t roundedInt16Of(long double x);

// Compares two numbers exactly, -0 equal to +0. Requires neither to be a NaN.
constexpr std::strong_ordering compareNumbers(double x, double y) noexcept {
  return x < y ? std::strong_ordering::less
               : (y < x ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// The numeric operations of the program on its text store. One per program run; tests make their
// own. Each notes its call site in the store's CallSites first.
class NumText {
 public:
  explicit NumText(TextStore& store) noexcept : store_(store) {}

  // Reads the number t holds and gives its value, as numericValueOf reads it. Reads a copy of t
  // followed by a byte 0, an intermediate text that takes room and an intermediate place while the
  // number is read; an intermediate t is consumed once the copy is made. Raises 16 "String formula
  // too complex" and 14 "Out of string space" for the copy, then 6 "Overflow" and 13 "Type
  // mismatch" as numericValueOf.
  double numericValue(TextArg t, CallSite site = {});

  // Makes the canonical text of v (numberBytesOf), an intermediate text of 2 to 23 bytes. Requires
  // v finite. Raises 16 "String formula too complex", 14 "Out of string space".
  Text textOfNumber(double v, CallSite site = {});

  // Rounds x to the nearest integer, an exact half to the even neighbour, as roundedInt16Of.
  // Raises 6 "Overflow" outside -32768..32767.
  std::int16_t roundToInt16(long double x, CallSite site = {});

 private:
  TextStore& store_;
};

}  // namespace zkl
