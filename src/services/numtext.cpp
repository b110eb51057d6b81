#include "services/numtext.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "services/numtext_digits.h"
#include "services/numtext_powers.h"

namespace zkl {

using namespace numtext_digits;

namespace {

namespace powers = numtext_powers;

// Just under half a unit in the 16th digit of a number in [0.1, 1): 922 x 2^-64.
constexpr long double kHalfDigitBias = 0x39Ap-64L;
constexpr long double kScaledOne = 1.0L - kHalfDigitBias;

constexpr std::size_t kDecimalWindow = 255;
constexpr long kExponentCeiling = 1000000;  // any larger exponent scales like this one

constexpr unsigned char upper(unsigned char b) noexcept {
  return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b;
}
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

// What a type mark may require of the number in front of it.
struct NumberShape {
  bool hasDigit = false;     // at least one digit was written
  bool isWhole = false;      // no point, no exponent letter (always so for a radix number)
  long long wholeValue = 0;  // a radix number: its digits' value with its sign
  bool fitsInt16 = false;    // the value lies in -32768..32767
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

// Examines the byte that ends a number as a type mark (# ! % &) and consumes it; false (a failure
// 13) when a % or & follows a number that breaks its rule.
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
  const unsigned char letter = upper(cursor.peek());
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

// The value of a digit of the radix, or -1.
int radixDigit(unsigned char b, unsigned radix) noexcept {
  if (b >= '0' && b <= '7') return b - '0';
  if (radix == 8) return -1;
  if (b == '8' || b == '9') return b - '0';
  const unsigned char u = upper(b);
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// A radix number, the cursor on the byte after "&".
Reading readRadix(ByteCursor& cursor) noexcept {
  unsigned radix = 8;
  const unsigned char chooser = upper(cursor.peek());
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

Reading readByCursor(std::string_view bytes) noexcept;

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

// The reading of a whole text: a radix number after "&", a decimal number otherwise. `kept`, when
// given, receives the digits of a plain decimal number (else it is left as it is).
Reading readNumber(std::string_view bytes, ReadDigits* kept = nullptr) noexcept {
  if (const std::optional<Reading> plain = readPlainDecimal(bytes, kept)) return *plain;
  return readByCursor(bytes);
}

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

namespace {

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

NumberBytes numberBytesOf(double v) noexcept {
  NumberBytes out{{' ', '0'}, 2};
  if (v == 0) return out;
  out.bytes[0] = v < 0 ? '-' : ' ';
  const char* const end = writeDigitsPart(digitsOf(std::fabs(v)), out.bytes.data() + 1);
  out.length = static_cast<std::uint8_t>(end - out.bytes.data());
  return out;
}

std::int16_t roundedInt16Of(long double x) {
  long double nearest = std::floor(x);
  // Exact for |x| >= 1; for -1 < x < 0 a rounded difference still picks the right neighbour.
  const long double above = x - nearest;
  if (above > 0.5L || (above == 0.5L && std::fmod(nearest, 2.0L) != 0)) nearest += 1;
  if (!(nearest >= -32768.0L && nearest <= 32767.0L)) raise(FailureNumber::Overflow);
  return static_cast<std::int16_t>(nearest);
}

double NumText::numericValue(TextArg t, CallSite site) {
  store_.sites().note(site);
  std::string bytes;
  bytes.reserve(t.view().size() + 1);
  bytes.append(t.view());
  bytes.push_back('\0');
  const Text copy = store_.makeText(bytes, site);
  store_.consume(t);
  return numericValueOf(copy.view());
}

Text NumText::textOfNumber(double v, CallSite site) {
  store_.sites().note(site);
  return store_.makeText(numberBytesOf(v).view(), site);
}

std::int16_t NumText::roundToInt16(long double x, CallSite site) {
  store_.sites().note(site);
  return roundedInt16Of(x);
}

}  // namespace zkl
