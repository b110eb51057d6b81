// Numeric key texts: for a value and a key length, the text that stands for the value in a key of
// that length, chosen to fit in it and to read back to exactly that value where a text can.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "services/numbers/numtext.h"

namespace zkl {

// A decimal rounding of a magnitude: the number digits x 10^(exponent - count + 1).
struct RoundedDecimal {
  std::uint64_t digits;  // d1 ... dcount as an integer, its last digit not 0
  int count;             // 1..n
  int exponent;          // the decimal exponent q of d1
};

// Rounds a magnitude to n significant decimal digits: the digits of its exact binary value,
// rounded to nearest, an exact half to the even neighbour, trailing zeros removed. Requires a
// positive finite magnitude and 1 <= n <= 17.
RoundedDecimal roundedDecimalOf(double magnitude, int n) noexcept;

// The key text of a value v for a key of keyLength bytes, before its fill of blanks, and the step
// of the rule that chose it. Let t be the canonical text of v without its leading blank
// (numberBytesOf). A text "reads back" when numericValueOf gives exactly v for it (-0 equal to 0)
// without failing.
//   1. t, when it has at most keyLength bytes and reads back;
//   2. else the first of v's roundings to n = 1, 2, ... 17 significant digits (roundedDecimalOf)
//      whose text has at most keyLength bytes and reads back: the digits in the fixed layout of
//      the canonical text without its limits (.0ddd, ddd00, dd.dd) or in the compact exponent form
//      d[.ddd]D[-]q (no plus sign, no leading zeros in q), whichever is shorter, fixed on a tie; a
//      minus sign in front of either for a negative v;
//   3. else t, when it has at most keyLength bytes (it then reads back to another value; none
//      fails to read: the two values whose t reads beyond the 8-byte range, the largest and the
//      one below it, get step 2 wherever t fits);
//   4. else there is none.
// Zero's text is 0, so it always takes step 1 when keyLength >= 1. Every text of steps 1 and 2
// reads back to exactly v.
enum class KeyTextStep : std::uint8_t { CanonicalExact = 1, Shortest = 2, CanonicalInexact = 3 };

// The longest key text: 17 digits, a minus sign, a point and a three-digit negative exponent.
inline constexpr int kMaxKeyTextLength = 24;

struct KeyText {
  std::array<char, kMaxKeyTextLength> bytes;
  std::uint8_t length;
  KeyTextStep step;
  std::string_view view() const noexcept { return {bytes.data(), length}; }
};

// Chooses the key text of v for a key of keyLength bytes by the steps above; nothing for step 4.
// Requires v finite. Takes no room and parses no text: whether a text reads back is worked out
// from the digits and the scale it gives the reader, exactly as numericValueOf works it out, and
// for most canonical texts it follows from the error bounds of the canonical text and of the
// reading without being worked out.
std::optional<KeyText> keyTextFor(double v, int keyLength) noexcept;

// Chooses the key text as keyTextFor(v, keyLength) does, for a value v that numericValueOf read
// from a decimal number keeping the digits `read` (ReadDigits): where the canonical text is
// certainly made of those digits it is taken from them, without working it out from v. Requires
// v finite; takes no room.
std::optional<KeyText> keyTextFor(double v, int keyLength, const ReadDigits& read) noexcept;

}  // namespace zkl
