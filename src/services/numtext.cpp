#include "services/numtext.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "services/numtext_powers.h"

// The results below depend on every operation being rounded exactly once to its own type: no
// fused operations, no double arithmetic carried out in a wider format.
#if defined(__FAST_MATH__)
#error "numtext.cpp must not be built with fast-math"
#endif
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be carried out in double");

namespace zkl {

namespace {

namespace powers = numtext_powers;

// The smallest magnitude that rounds to infinity as a double: 2^1024 - 2^970.
constexpr long double kOverflowBound = 0x3FFFFFFFFFFFFFp970L;
// Just under half a unit in the 16th digit of a number in [0.1, 1): 922 x 2^-64.
constexpr long double kHalfDigitBias = 0x39Ap-64L;
constexpr long double kScaledOne = 1.0L - kHalfDigitBias;

constexpr int kRetainedDigits = 18;
constexpr int kTextDigits = 16;
constexpr std::size_t kDecimalWindow = 255;
constexpr int kLeastScale = -346;
constexpr int kGreatestScale = 314;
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

// x multiplied by 10^scale in extended precision, stepwise: 10^r0, then 10^(8 r1), then
// 10^(64 r2) for |scale| = r0 + 8 r1 + 64 r2, each product rounded; |scale| <= 383.
long double scaleByTenTo(long double x, int scale) noexcept {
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

// 10^0 ... 10^18.
constexpr std::array<std::uint64_t, kRetainedDigits + 1> kTenToInteger = [] {
  std::array<std::uint64_t, kRetainedDigits + 1> powers{};
  std::uint64_t power = 1;
  for (auto& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// The product M x 10^s of a decimal reading, before it is rounded to a double: M the integer m18
// of the 18 retained digits (filled up with zeros), s = place - 18 limited to -346..314, where
// place is the exponent e plus the point place k. Inlined: it is the hot end of every reading.
[[gnu::always_inline]] inline long double readingProduct(std::uint64_t m18, long place) noexcept {
  const long scale = std::clamp(place - kRetainedDigits, static_cast<long>(kLeastScale),
                                static_cast<long>(kGreatestScale));
  // m18 < 10^18 < 2^63: converted as a signed integer, exactly.
  return scaleByTenTo(static_cast<long double>(static_cast<std::int64_t>(m18)),
                      static_cast<int>(scale));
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

// "00" "01" ... "99".
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The 8 decimal digits of value < 10^8, at out.
void putEightDigits(std::uint32_t value, char* out) noexcept {
  for (int i = 6; i >= 0; i -= 2) {
    std::memcpy(out + i, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
}

// The `count` decimal digits of value < 10^count, leading zeros included, at out.
void putDigits(std::uint64_t value, int count, char* out) noexcept {
  for (int i = count - 1; i >= 0; --i, value /= 10)
    out[i] = static_cast<char>('0' + value % 10);
}

Digits digitsOf(double magnitude) noexcept {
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

namespace {

// Writes the digits part of the canonical text of a nonzero magnitude with the digits `digits` at
// `begin`, 1 to 22 bytes; returns its end.
char* writeDigitsPart(const Digits& digits, char* const begin) noexcept {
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

}  // namespace

NumberBytes numberBytesOf(double v) noexcept {
  NumberBytes out{{' ', '0'}, 2};
  if (v == 0) return out;
  out.bytes[0] = v < 0 ? '-' : ' ';
  const char* const end = writeDigitsPart(digitsOf(std::fabs(v)), out.bytes.data() + 1);
  out.length = static_cast<std::uint8_t>(end - out.bytes.data());
  return out;
}

namespace {

constexpr int kMostRoundedDigits = 17;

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
