// Numeric key texts: the text a numeric job writes back into the work file for each sorted key
// value, chosen to fit in the key and to read back to exactly that value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "services/numtext.h"

namespace zkl {

// A positive finite magnitude rounded to n significant decimal digits (1 <= n <= 17): the digits
// of its exact binary value, rounded to nearest, an exact half to the even neighbour, trailing
// zeros removed. The rounded number is digits x 10^(exponent - count + 1).
struct RoundedDecimal {
  std::uint64_t digits;  // d1 ... dcount as an integer, its last digit not 0
  int count;             // 1..n
  int exponent;          // the decimal exponent q of d1
};
RoundedDecimal roundedDecimalOf(double magnitude, int n) noexcept;

// The key text of a numeric sort record: the text the run formation writes into the work file
// for a sorted value v, before its fill of blanks, and the step of the rule that chose it. Let t
// be the canonical text of v without its leading blank (numberBytesOf). A text "reads back" when
// numericValueOf gives exactly v for it (-0 equal to 0) without failing.
//   1. t, when it has at most keyLength bytes and reads back;
//   2. else the first of v's roundings to n = 1, 2, ... 17 significant digits (roundedDecimalOf)
//      whose text has at most keyLength bytes and reads back: the digits in the fixed layout of
//      the canonical text without its limits (.0ddd, ddd00, dd.dd) or in the compact exponent form
//      d[.ddd]D[-]q (no plus sign, no leading zeros in q), whichever is shorter, fixed on a tie; a
//      minus sign in front of either for a negative v;
//   3. else t, when it has at most keyLength bytes (it then reads back to another value, by which
//      the merge orders it; none fails to read: the two values whose t reads beyond the 8-byte
//      range, the largest and the one below it, get step 2 wherever t fits);
//   4. else there is none: the run fails with 5 "Illegal function call".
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

// The key text of v (finite) for a key of keyLength bytes, by the steps above; nothing for step 4.
// Parses no text: whether a text reads back is worked out from the digits and the scale it gives
// the reader, exactly as numericValueOf works it out, and for most canonical texts it follows
// from the error bounds of the canonical text and of the reading without being worked out.
// Takes no room.
std::optional<KeyText> keyTextFor(double v, int keyLength) noexcept;

// keyTextFor(v, keyLength) for a value v that numericValueOf read from a decimal number keeping the
// digits `read` (ReadDigits): where the canonical text is certainly made of those digits it is
// taken from them, without working it out from v.
std::optional<KeyText> keyTextFor(double v, int keyLength, const ReadDigits& read) noexcept;

}  // namespace zkl
