#include "services/numtext.h"

#include <algorithm>
#include <bit>
#include <cfloat>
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
  if (r0 != 0) x *= down ? powers::kTenToMinus[r0] : powers::kTenTo[r0];
  if (r1 != 0) x *= down ? powers::kTenToMinus8[r1] : powers::kTenTo8[r1];
  if (r2 != 0) x *= down ? powers::kTenToMinus64[r2] : powers::kTenTo64[r2];
  return x;
}

// What a type mark may require of the number in front of it.
struct NumberShape {
  bool hasDigit = false;     // at least one digit was written
  bool isWhole = false;      // no point, no exponent letter (always so for a radix number)
  long long wholeValue = 0;  // a radix number: its digits' value with its sign
  bool fitsInt16 = false;    // the value lies in -32768..32767
};

// Examines the byte that ends a number as a type mark (# ! % &); fails with 13 when a % or &
// follows a number that breaks its rule.
void checkTypeMark(ByteCursor& cursor, const NumberShape& shape) {
  constexpr long long kInt32Least = -2147483648LL;
  constexpr long long kInt32Greatest = 2147483647LL;
  const bool fitsInt32 = shape.wholeValue >= kInt32Least && shape.wholeValue <= kInt32Greatest;
  switch (cursor.peek()) {
    case '#':
    case '!':
      cursor.advance();
      break;
    case '%':
      if (!shape.hasDigit || !shape.isWhole || !fitsInt32 || !shape.fitsInt16) {
        raise(FailureNumber::TypeMismatch);
      }
      cursor.advance();
      break;
    case '&':
      if (!shape.hasDigit || !shape.isWhole || !fitsInt32) raise(FailureNumber::TypeMismatch);
      cursor.advance();
      break;
    default:
      break;
  }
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

// M x 10^s for the retained digits of a decimal number with a nonzero digit, rounded once to a
// double; 6 when it reaches 2^1024 - 2^970. k is pointPlace, e the exponent.
double decimalMagnitude(std::uint64_t retained, int retainedCount, long pointPlace, long exponent) {
  const std::uint64_t m =
      retained * kTenToInteger[static_cast<std::size_t>(kRetainedDigits - retainedCount)];
  const long scale = std::clamp(exponent + pointPlace - kRetainedDigits,
                                static_cast<long>(kLeastScale), static_cast<long>(kGreatestScale));
  // m < 10^18 < 2^63: converted as a signed integer, exactly.
  const long double product =
      scaleByTenTo(static_cast<long double>(static_cast<std::int64_t>(m)), static_cast<int>(scale));
  if (product >= kOverflowBound) raise(FailureNumber::Overflow);
  return static_cast<double>(product);
}

// A decimal number from the cursor's position; the blanks inside it are skipped wherever they
// stand. Leaves the cursor on the byte that ends the number (and its type mark).
double readDecimal(ByteCursor& cursor) {
  cursor.limitTo(kDecimalWindow);
  cursor.skipInnerBlanks();
  bool negative = false;
  if (cursor.peek() == '+' || cursor.peek() == '-') {
    negative = cursor.peek() == '-';
    cursor.advance();
  }

  // Mantissa: digits and one point. Zeros before the first nonzero digit are not significant;
  // from it on, the first 18 digits are retained.
  bool hasDigit = false;
  bool hasNonzeroDigit = false;
  bool hasPoint = false;
  std::uint64_t retained = 0;
  int retainedCount = 0;
  long pointPlace = 0;  // k: significant digits before the point, or minus the zeros after it
  for (;; cursor.advance()) {
    const unsigned char b = cursor.peek();
    const unsigned digit = b - static_cast<unsigned>('0');
    if (digit <= 9) {
      hasDigit = true;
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
    } else if (b == '.' && !hasPoint) {
      hasPoint = true;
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
  if (hasNonzeroDigit) {
    value = decimalMagnitude(retained, retainedCount, pointPlace, exponent);
    if (negative) value = -value;
  }
  NumberShape shape;
  shape.hasDigit = hasDigit;
  shape.isWhole = !hasPoint && !hasExponentLetter;
  // A whole number has no fraction, so its double is exact up to 2^53 and the range tests below
  // are exact.
  shape.wholeValue = std::fabs(value) < 0x1p62 ? static_cast<long long>(value) : (1LL << 62);
  shape.fitsInt16 = value >= -32768.0 && value <= 32767.0;
  checkTypeMark(cursor, shape);
  return value;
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
double readRadix(ByteCursor& cursor) {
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
  checkTypeMark(cursor, shape);
  return static_cast<double>(value);
}

// The significant digits of the canonical text of a nonzero finite magnitude: |v| is
// d1 ... dn x 10^p.
struct Digits {
  std::array<char, 17> digit;  // d1 ... dn, without trailing zeros
  int count;                   // n
  int power;                   // p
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

// floor(f x 10^16) exactly, f in [2^-4, 1).
std::uint64_t sixteenDigitsOf(long double f) noexcept {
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
  return static_cast<std::uint64_t>(product >> (64 + shift));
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
  const std::uint64_t sixteen = sixteenDigitsOf(f + kHalfDigitBias);
  Digits digits{{}, 0, g - kTextDigits};
  if (sixteen >= 1000000000000000ULL && sixteen < 10000000000000000ULL) {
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
  std::uint64_t rest = sixteen;
  for (int i = digits.count - 1; i >= 0; --i, rest /= 10)
    digits.digit[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % 10);
  while (digits.digit[static_cast<std::size_t>(digits.count - 1)] == '0') {
    --digits.count;
    ++digits.power;
  }
  return digits;
}

}  // namespace

double numericValueOf(std::string_view bytes) {
  ByteCursor cursor(bytes, 0);
  cursor.skipLeadingBlanks();
  if (cursor.peek() == '&') {
    cursor.advance();
    return readRadix(cursor);
  }
  return readDecimal(cursor);
}

NumberBytes numberBytesOf(double v) noexcept {
  NumberBytes out{{}, 0};
  char* const begin = out.bytes.data();
  char* at = begin;
  *at++ = std::signbit(v) && v != 0 ? '-' : ' ';
  if (v == 0) {
    *at++ = '0';
    out.length = 2;
    return out;
  }
  const Digits digits = digitsOf(std::fabs(v));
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
  out.length = static_cast<std::uint8_t>(at - begin);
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
