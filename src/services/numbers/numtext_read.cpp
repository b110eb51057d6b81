// Reading numbers out of texts: the decimal and radix readers that read a text byte by byte, the
// one pass that reads a plain decimal number and keeps its digits for the key texts, the type
// marks, and the functions of numtext.h that read (numericValueOf and its kin). Both decimal
// readers keep the same digits and point place and take the same decimal steps
// (services/numbers/numtext_digits.h), so that they give the same value for the same bytes. Nothing
// here takes room in the text store.
//
// Sections, in this order:
//   The bytes of a number: the window, the blanks, the cursor over the bytes, a reading.
//   Type marks: what a mark may require of the number in front of it, and the rule.
//   Decimal numbers byte by byte: the mantissa, the magnitude, readDecimal.
//   Radix numbers: the digits of a radix, readRadix.
//   Plain decimal numbers in one pass: the digits kept for the key texts, readPlainDecimal.
//   Whole texts: the reading of a whole text both ways, and numericValueOf and its kin.
//
// Beside it: services/numbers/numtext_write.cpp writes the canonical text of a number,
// services/numbers/numtext_digits.h holds the decimal steps the reading and the writing share,
// services/numbers/numtext.cpp the operations on the text store.
#include "services/numbers/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "services/numbers/numtext_digits.h"
#include "services/texts/textbytes.h"

namespace zkl {

using namespace numtext_digits;

// =============================================================================================
// The bytes of a number

namespace {

// A decimal number is examined within this many bytes from its first one, its type mark included.
constexpr std::size_t kDecimalWindow = 255;
constexpr long kExponentCeiling = 1000000;  // any larger exponent scales like this one

// The bytes skipped before a number of either kind.
constexpr bool isLeadingBlank(unsigned char b) noexcept {
  return b == 32 || b == 9 || b == 10;
}
// The bytes skipped anywhere inside a decimal number.
constexpr bool isInnerBlank(unsigned char b) noexcept {
  return isLeadingBlank(b) || b == 13;
}

// Reads bytes from a position; every byte at or past `end` reads as 0, the end of the text.
class ByteCursor {
 public:
  ByteCursor(std::string_view bytes, std::size_t position) noexcept
      : bytes_(bytes), position_(position), end_(bytes.size()) {}

  unsigned char peek() const noexcept {
    return position_ < end_ ? static_cast<unsigned char>(bytes_[position_]) : 0;
  }
  void advance() noexcept { ++position_; }
  // From here on, at most `count` bytes are examined.
  void limitTo(std::size_t count) noexcept {
    if (count < end_ - position_) end_ = position_ + count;
  }
  void skipInnerBlanks() noexcept {
    while (isInnerBlank(peek()))
      advance();
  }
  void skipLeadingBlanks() noexcept {
    while (isLeadingBlank(peek()))
      advance();
  }

 private:
  std::string_view bytes_;
  std::size_t position_;
  std::size_t end_;
};

// A reading of a number: its value, or the failure that ends it.
struct Reading {
  double value = 0.0;
  bool failed = false;
  FailureNumber failure = FailureNumber::Overflow;  // when failed
};

constexpr Reading failedReading(FailureNumber failure) noexcept {
  return Reading{0.0, true, failure};
}

// =============================================================================================
// Type marks

// What a type mark may require of the number in front of it.
struct NumberShape {
  bool hasDigit = false;     // at least one digit was written
  bool isWhole = false;      // no point, no exponent letter (always so for a radix number)
  long long wholeValue = 0;  // its digits' value with its sign (a decimal number: its value)
  bool fitsInt16 = false;    // the value lies in -32768..32767
};

// Examines the byte that ends a number as a type mark (# ! % &) and consumes it; false (a failure
// 13) when a % or & follows a number that breaks its rule (numtext.h states it).
bool typeMarkHolds(ByteCursor& cursor, const NumberShape& shape) noexcept {
  constexpr long long kInt32Least = -2147483648LL;
  constexpr long long kInt32Greatest = 2147483647LL;
  const bool fitsInt32 = shape.wholeValue >= kInt32Least && shape.wholeValue <= kInt32Greatest;
  switch (cursor.peek()) {
    case '#':
    case '!':
      cursor.advance();
      break;
    case '%':
      if (!shape.hasDigit || !shape.isWhole || !fitsInt32 || !shape.fitsInt16) return false;
      cursor.advance();
      break;
    case '&':
      if (!shape.hasDigit || !shape.isWhole || !fitsInt32) return false;
      cursor.advance();
      break;
    default:
      break;
  }
  return true;
}

// =============================================================================================
// Decimal numbers byte by byte

// The mantissa of a decimal number as a reading keeps it, digit by digit and a point: zeros
// before the first nonzero digit are not significant; from it on, the first 18 digits are
// retained. Both readers below keep it so, which is what makes them give the same value.
struct Mantissa {
  std::uint64_t retained = 0;
  int retainedCount = 0;
  long pointPlace = 0;  // k: significant digits before the point, or minus the zeros after it
  bool hasNonzeroDigit = false;
  bool hasPoint = false;

  // The next digit (0..9) of the mantissa.
  [[gnu::always_inline]] void addDigit(unsigned digit) noexcept {
    if (digit != 0 || hasNonzeroDigit) {
      hasNonzeroDigit = true;
      if (retainedCount < kRetainedDigits) {
        retained = retained * 10 + digit;
        ++retainedCount;
      }
      if (!hasPoint) ++pointPlace;
    } else if (hasPoint) {
      --pointPlace;
    }
  }
  // M, the integer m18 of the 18 retained digits (filled up with zeros).
  std::uint64_t m18() const noexcept {
    return retained * kTenToInteger[static_cast<std::size_t>(kRetainedDigits - retainedCount)];
  }
};

// The magnitude of a reading whose product M x 10^s is `product`, rounded once to a double; a
// failure 6 when it reaches 2^1024 - 2^970.
Reading magnitudeOf(long double product) noexcept {
  if (product >= kOverflowBound) return failedReading(FailureNumber::Overflow);
  return Reading{static_cast<double>(product)};
}

// A decimal number from the cursor's position; the blanks inside it are skipped wherever they
// stand. Leaves the cursor on the byte that ends the number (and its type mark).
Reading readDecimal(ByteCursor& cursor) noexcept {
  cursor.limitTo(kDecimalWindow);
  cursor.skipInnerBlanks();
  bool negative = false;
  if (cursor.peek() == '+' || cursor.peek() == '-') {
    negative = cursor.peek() == '-';
    cursor.advance();
  }

  // Mantissa: digits and one point.
  bool hasDigit = false;
  Mantissa mantissa;
  for (;; cursor.advance()) {
    const unsigned char b = cursor.peek();
    const unsigned digit = b - static_cast<unsigned>('0');
    if (digit <= 9) {
      hasDigit = true;
      mantissa.addDigit(digit);
    } else if (b == '.' && !mantissa.hasPoint) {
      mantissa.hasPoint = true;
    } else if (!isInnerBlank(b)) {
      // A second point ends the mantissa; it belongs to the number only when no digit came first.
      if (b == '.' && !hasDigit) cursor.advance();
      break;
    }
  }

  // Exponent: a letter E or D belongs to the number whatever follows it.
  cursor.skipInnerBlanks();
  const unsigned char letter = upperCaseByte(cursor.peek());
  const bool hasExponentLetter = letter == 'E' || letter == 'D';
  long exponent = 0;
  if (hasExponentLetter) {
    cursor.advance();
    cursor.skipInnerBlanks();
    bool negativeExponent = false;
    if (cursor.peek() == '+' || cursor.peek() == '-') {
      negativeExponent = cursor.peek() == '-';
      cursor.advance();
    }
    for (;; cursor.advance()) {
      const unsigned char b = cursor.peek();
      const unsigned digit = b - static_cast<unsigned>('0');
      if (digit <= 9) {
        exponent = std::min(exponent * 10 + static_cast<long>(digit), kExponentCeiling);
      } else if (!isInnerBlank(b)) {
        break;
      }
    }
    if (negativeExponent) exponent = -exponent;
  }
  cursor.skipInnerBlanks();

  double value = 0.0;
  if (mantissa.hasNonzeroDigit) {
    const Reading magnitude =
        magnitudeOf(readingProduct(mantissa.m18(), exponent + mantissa.pointPlace));
    if (magnitude.failed) return magnitude;
    value = negative ? -magnitude.value : magnitude.value;
  }
  NumberShape shape;
  shape.hasDigit = hasDigit;
  shape.isWhole = !mantissa.hasPoint && !hasExponentLetter;
  // A whole number has no fraction, so its double is exact up to 2^53 and the range tests below
  // are exact.
  shape.wholeValue = std::fabs(value) < 0x1p62 ? static_cast<long long>(value) : (1LL << 62);
  shape.fitsInt16 = value >= -32768.0 && value <= 32767.0;
  if (!typeMarkHolds(cursor, shape)) return failedReading(FailureNumber::TypeMismatch);
  return Reading{value};
}

// =============================================================================================
// Radix numbers

// The value of a digit of the radix, or -1.
int radixDigit(unsigned char b, unsigned radix) noexcept {
  if (b >= '0' && b <= '7') return b - '0';
  if (radix == 8) return -1;
  if (b == '8' || b == '9') return b - '0';
  const unsigned char u = upperCaseByte(b);
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// A radix number, the cursor on the byte after "&".
Reading readRadix(ByteCursor& cursor) noexcept {
  unsigned radix = 8;
  const unsigned char chooser = upperCaseByte(cursor.peek());
  if (chooser == 'H' || chooser == 'O') {
    radix = chooser == 'H' ? 16 : 8;
    cursor.advance();
  }
  bool negative = false;
  if (cursor.peek() == '+' || cursor.peek() == '-') {
    negative = cursor.peek() == '-';
    cursor.advance();
  }
  std::uint32_t digits = 0;
  bool hasDigit = false;
  for (;;) {
    const int digit = radixDigit(cursor.peek(), radix);
    if (digit < 0) break;
    const std::uint64_t next = std::uint64_t{digits} * radix + static_cast<unsigned>(digit);
    if (next > UINT32_MAX) break;  // this digit and the rest are not part of the number
    digits = static_cast<std::uint32_t>(next);
    hasDigit = true;
    cursor.advance();
  }
  const std::uint32_t bits = negative ? 0U - digits : digits;
  long value = static_cast<std::int32_t>(bits);
  if (cursor.peek() != '&' && (bits >> 16) == 0) value = static_cast<std::int16_t>(bits);
  NumberShape shape;
  shape.hasDigit = hasDigit;
  shape.isWhole = true;
  shape.wholeValue = negative ? -static_cast<long long>(digits) : static_cast<long long>(digits);
  shape.fitsInt16 = value >= -32768 && value <= 32767;
  if (!typeMarkHolds(cursor, shape)) return failedReading(FailureNumber::TypeMismatch);
  return Reading{static_cast<double>(value)};
}

// =============================================================================================
// Plain decimal numbers in one pass

// The digits a reading of the 18-digit integer m18 (the retained digits `retained`, `count` of
// them, filled up with zeros) at `place` kept, and whether they are the digits of the canonical
// text of the double `magnitude` it gave, `product` rounded. So they are when, with D the decimal
// they make (at most 16 digits, so that its 16 digits are its own and zeros; not a power of ten,
// which `magnitude` may lie just below, in the decade below), u = 10^(place - 16) the unit of its
// 16th digit and delta = (magnitude - D) / u: |delta| < 0.4949, for digitsOf's sum of
// magnitude / u, a bias of 0.49982 u and an error within 0.0049 u has D's digits then. The product
// lies within 6 x 2^-64 relative (0.00325 u) of D, and u = 100 D / m18; magnitude - product is
// exact (the two lie within half an ulp of a double of each other). So |magnitude - product| x
// m18 < 48 magnitude gives |delta| < 0.4834.
ReadDigits readDigitsOf(std::uint64_t retained, int count, long place, std::uint64_t m18,
                        long double product, double magnitude) noexcept {
  while (retained % 10 == 0) {
    retained /= 10;
    --count;
  }
  const long scale = place - kRetainedDigits;
  // In double, each of the three factors within 2^-53 relative, far inside the margin (48 < 49.1),
  // for magnitudes far from the subnormal doubles, where a distance of a 64-bit ulp of the
  // product or more is a normal double.
  const auto distance = static_cast<double>(product - static_cast<long double>(magnitude));
  const bool canonical =
      count <= kTextDigits && retained != 1 && scale >= kLeastScale && scale <= kGreatestScale &&
      magnitude >= 0x1p-900 &&
      std::fabs(distance) * static_cast<double>(static_cast<std::int64_t>(m18)) < 48.0 * magnitude;
  return ReadDigits{retained, count, place, canonical};
}

// A decimal number of the plainest form, read in one pass: blanks (32) in front of it, a sign,
// digits with at most one point among them, an exponent letter with a sign and at most six
// digits, blanks behind it, and nothing else, within the first kDecimalWindow bytes after the
// blanks in front. For such bytes it gives exactly what readDecimal gives (it keeps the same
// digits, point place and exponent, and no type mark can follow); for any other bytes it gives
// nothing, and readDecimal reads them.
std::optional<Reading> readPlainDecimal(std::string_view bytes, ReadDigits* kept) noexcept {
  const char* at = bytes.data();
  const char* end = at + bytes.size();
  while (at < end && *at == ' ')
    ++at;
  while (end > at && end[-1] == ' ')
    --end;
  if (static_cast<std::size_t>(end - at) > kDecimalWindow) return std::nullopt;
  bool negative = false;
  if (at < end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  Mantissa mantissa;
  for (; at < end; ++at) {
    const unsigned digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
    if (digit <= 9) {
      mantissa.addDigit(digit);
    } else if (*at == '.' && !mantissa.hasPoint) {
      mantissa.hasPoint = true;
    } else {
      break;
    }
  }
  long exponent = 0;
  if (at < end) {
    const char letter = *at;
    if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') return std::nullopt;
    ++at;
    bool negativeExponent = false;
    if (at < end && (*at == '+' || *at == '-')) {
      negativeExponent = *at == '-';
      ++at;
    }
    if (end - at > 6) return std::nullopt;
    for (; at < end; ++at) {
      const unsigned digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
      if (digit > 9) return std::nullopt;
      exponent = exponent * 10 + static_cast<long>(digit);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (!mantissa.hasNonzeroDigit) return Reading{0.0};
  // As readDecimal, with the product kept for `kept`.
  const std::uint64_t m18 = mantissa.m18();
  const long place = exponent + mantissa.pointPlace;
  const long double product = readingProduct(m18, place);
  const Reading magnitude = magnitudeOf(product);
  if (magnitude.failed) return magnitude;
  if (kept != nullptr) {
    *kept = readDigitsOf(mantissa.retained, mantissa.retainedCount, place, m18, product,
                         magnitude.value);
  }
  return Reading{negative ? -magnitude.value : magnitude.value};
}

// =============================================================================================
// Whole texts

// The reading of a whole text byte by byte.
Reading readByCursor(std::string_view bytes) noexcept {
  ByteCursor cursor(bytes, 0);
  cursor.skipLeadingBlanks();
  if (cursor.peek() == '&') {
    cursor.advance();
    return readRadix(cursor);
  }
  return readDecimal(cursor);
}

// The reading of a whole text: a radix number after "&", a decimal number otherwise. `kept`, when
// given, receives the digits of a plain decimal number (else it is left as it is).
Reading readNumber(std::string_view bytes, ReadDigits* kept = nullptr) noexcept {
  if (const std::optional<Reading> plain = readPlainDecimal(bytes, kept)) return *plain;
  return readByCursor(bytes);
}

}  // namespace

double numericValueOf(std::string_view bytes) {
  const Reading reading = readNumber(bytes);
  if (reading.failed) raise(reading.failure);
  return reading.value;
}

std::optional<double> numericValueIfReadable(std::string_view bytes) noexcept {
  const Reading reading = readNumber(bytes);
  if (reading.failed) return std::nullopt;
  return reading.value;
}

double numericValueOf(std::string_view bytes, ReadDigits& kept) {
  kept = ReadDigits{};
  const Reading reading = readNumber(bytes, &kept);
  if (reading.failed) raise(reading.failure);
  return reading.value;
}

std::optional<double> numericValueByteByByte(std::string_view bytes, int& failure) noexcept {
  const Reading reading = readByCursor(bytes);
  failure = reading.failed ? static_cast<int>(reading.failure) : 0;
  if (reading.failed) return std::nullopt;
  return reading.value;
}

}  // namespace zkl
