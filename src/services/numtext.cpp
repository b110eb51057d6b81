#include "services/numtext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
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

constexpr bool isDigit(unsigned char b) noexcept {
  return b >= '0' && b <= '9';
}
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

// The mantissa and exponent of a decimal number as read.
struct DecimalParts {
  bool negative = false;
  bool hasDigit = false;
  bool hasNonzeroDigit = false;
  bool hasPoint = false;
  bool hasExponentLetter = false;
  std::uint64_t retained = 0;  // the first 18 significant digits
  int retainedCount = 0;
  long pointPlace = 0;  // k: significant digits before the point, or minus the zeros after it
  long exponent = 0;
};

void readMantissa(ByteCursor& cursor, DecimalParts& parts) {
  for (;;) {
    cursor.skipInnerBlanks();
    const unsigned char b = cursor.peek();
    if (isDigit(b)) {
      const unsigned digit = b - '0';
      parts.hasDigit = true;
      if (!parts.hasNonzeroDigit && digit == 0) {
        if (parts.hasPoint) --parts.pointPlace;
      } else {
        parts.hasNonzeroDigit = true;
        if (parts.retainedCount < kRetainedDigits) {
          parts.retained = parts.retained * 10 + digit;
          ++parts.retainedCount;
        }
        if (!parts.hasPoint) ++parts.pointPlace;
      }
      cursor.advance();
    } else if (b == '.' && !parts.hasPoint) {
      parts.hasPoint = true;
      cursor.advance();
    } else {
      // A second point ends the mantissa; it belongs to the number only when no digit came first.
      if (b == '.' && !parts.hasDigit) cursor.advance();
      return;
    }
  }
}

void readExponent(ByteCursor& cursor, DecimalParts& parts) {
  cursor.skipInnerBlanks();
  const unsigned char letter = upper(cursor.peek());
  if (letter != 'E' && letter != 'D') return;
  parts.hasExponentLetter = true;
  cursor.advance();
  cursor.skipInnerBlanks();
  bool negative = false;
  if (cursor.peek() == '+' || cursor.peek() == '-') {
    negative = cursor.peek() == '-';
    cursor.advance();
  }
  long exponent = 0;
  for (;;) {
    cursor.skipInnerBlanks();
    const unsigned char b = cursor.peek();
    if (!isDigit(b)) break;
    exponent = std::min(exponent * 10 + (b - '0'), kExponentCeiling);
    cursor.advance();
  }
  parts.exponent = negative ? -exponent : exponent;
}

// M x 10^s of a decimal number with a nonzero digit, rounded once to a double; 6 when it reaches
// 2^1024 - 2^970.
double decimalValue(const DecimalParts& parts) {
  std::uint64_t m = parts.retained;
  for (int i = parts.retainedCount; i < kRetainedDigits; ++i)
    m *= 10;
  long scale = parts.exponent + parts.pointPlace - kRetainedDigits;
  scale = std::clamp(scale, static_cast<long>(kLeastScale), static_cast<long>(kGreatestScale));
  const long double product = scaleByTenTo(static_cast<long double>(m), static_cast<int>(scale));
  if (product >= kOverflowBound) raise(FailureNumber::Overflow);
  const double magnitude = static_cast<double>(product);
  return parts.negative ? -magnitude : magnitude;
}

double readDecimal(ByteCursor& cursor) {
  cursor.limitTo(kDecimalWindow);
  DecimalParts parts;
  cursor.skipInnerBlanks();
  if (cursor.peek() == '+' || cursor.peek() == '-') {
    parts.negative = cursor.peek() == '-';
    cursor.advance();
  }
  readMantissa(cursor, parts);
  readExponent(cursor, parts);
  cursor.skipInnerBlanks();
  const double value = parts.hasNonzeroDigit ? decimalValue(parts) : 0.0;
  NumberShape shape;
  shape.hasDigit = parts.hasDigit;
  shape.isWhole = !parts.hasPoint && !parts.hasExponentLetter;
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

// The digits of the canonical text of a nonzero finite magnitude: d1 ... dn x 10^p.
struct Digits {
  std::uint64_t value;  // d1 ... dn, without trailing zeros
  int count;            // n
  int power;            // p
};

// G, the decimal exponent of x (10^(E-1) <= x < 10^E) or one less, estimated from the power of two
// of x and the leading 8 bits of its significand.
int estimateDecimalExponent(double x) noexcept {
  int binaryExponent = 0;
  const double significand = std::frexp(x, &binaryExponent);       // [0.5, 1)
  const double leading8 = std::floor(std::ldexp(significand, 8));  // 128..255
  // log10 of leading8 x 2^(binaryExponent - 8), the largest 8-bit value not above x, biased down
  // so that an error of the logarithm never lifts the estimate above E.
  constexpr double kLog10Of2 = 0.301029995663981195;
  const double logarithm = (binaryExponent - 8) * kLog10Of2 + std::log10(leading8);
  return static_cast<int>(std::floor(logarithm - 1e-9)) + 1;
}

// floor(f x 10^16) exactly, f in [0, 1).
std::uint64_t sixteenDigitsOf(long double f) noexcept {
  int exponent = 0;
  const long double fraction = std::frexp(f, &exponent);  // [0.5, 1), exponent <= 0
  const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  __extension__ using Wide = unsigned __int128;
  const Wide product = Wide{significand} * 10000000000000000ULL;
  return static_cast<std::uint64_t>(product >> (64 - exponent));
}

Digits digitsOf(double magnitude) noexcept {
  int g = estimateDecimalExponent(magnitude);
  long double f = scaleByTenTo(static_cast<long double>(magnitude), -g);
  if (f >= kScaledOne) {
    ++g;
    f *= powers::kTenToMinus[1];
  }
  // The first 16 digits after the point of f + bias: |v| is about that x 10^(g - 16).
  Digits digits{sixteenDigitsOf(f + kHalfDigitBias), 0, g - kTextDigits};
  while (digits.value % 10 == 0) {
    digits.value /= 10;
    ++digits.power;
  }
  for (std::uint64_t rest = digits.value; rest != 0; rest /= 10)
    ++digits.count;
  return digits;
}

class NumberWriter {
 public:
  void put(char c) noexcept { out_.bytes[out_.length++] = c; }
  void putZeros(int count) noexcept {
    for (int i = 0; i < count; ++i)
      put('0');
  }
  void putDigits(std::string_view digits) noexcept {
    for (char c : digits)
      put(c);
  }
  NumberBytes result() const noexcept { return out_; }

 private:
  NumberBytes out_{{}, 0};
};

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
  NumberWriter out;
  out.put(std::signbit(v) && v != 0 ? '-' : ' ');
  if (v == 0) {
    out.put('0');
    return out.result();
  }
  const Digits digits = digitsOf(std::fabs(v));
  char text[kTextDigits] = {};
  const int n = digits.count;
  const int p = digits.power;
  std::uint64_t rest = digits.value;
  for (int i = n - 1; i >= 0; --i, rest /= 10)
    text[i] = static_cast<char>('0' + rest % 10);
  const std::string_view all(text, static_cast<std::size_t>(n));
  if (p >= -kTextDigits && n + p <= kTextDigits) {
    if (n + p <= 0) {
      out.put('.');
      out.putZeros(-(n + p));
      out.putDigits(all);
    } else if (p >= 0) {
      out.putDigits(all);
      out.putZeros(p);
    } else {
      const auto whole = static_cast<std::size_t>(n + p);
      out.putDigits(all.substr(0, whole));
      out.put('.');
      out.putDigits(all.substr(whole));
    }
    return out.result();
  }
  out.put(all[0]);
  if (n > 1) {
    out.put('.');
    out.putDigits(all.substr(1));
  }
  const int q = n + p - 1;
  const int magnitude = q < 0 ? -q : q;
  out.put('D');
  out.put(q < 0 ? '-' : '+');
  if (magnitude >= 100) out.put(static_cast<char>('0' + magnitude / 100));
  out.put(static_cast<char>('0' + magnitude / 10 % 10));
  out.put(static_cast<char>('0' + magnitude % 10));
  return out.result();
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
