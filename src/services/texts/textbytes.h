// The bytes of texts: what upper-casing does to a byte, and the blanks at the ends of a text, one
// byte at a time and eight at a time.
//
// Upper-casing makes the bytes a to z (97 to 122) the bytes A to Z (65 to 90) and leaves every
// other byte as it is, those of 128 and above included: no locale takes part. A blank is byte 32
// alone (a tab, a line end or a byte 0 is no blank). Every text operation, name and key that
// upper-cases or trims does it by these definitions.
//
// The word forms hold eight bytes of a text in a 64-bit word, its first byte the lowest; they give
// what the byte forms give, byte for byte, for the bytes they hold. All are pure and take no room.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zkl {

inline constexpr char kBlank = ' ';
// Eight blanks, as one word.
inline constexpr std::uint64_t kBlankWord = 0x2020202020202020ULL;

// ---- Upper-casing.

// `c` with a..z made A..Z; every other byte unchanged.
constexpr char upperCaseByte(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}
constexpr unsigned char upperCaseByte(unsigned char b) noexcept {
  return static_cast<unsigned char>(upperCaseByte(static_cast<char>(b)));
}

// `bytes` upper-cased.
inline std::string upperCased(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out)
    c = upperCaseByte(c);
  return out;
}

// `word` with each of its eight bytes upper-cased, all at once.
constexpr std::uint64_t upperCaseWord(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  // For each byte below 128: bit 7 of `fromA` set when it is 'a' or above, of `pastZ` when it is
  // above 'z'.
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t fromA = low7 + (0x80 - 'a') * kOnes;
  const std::uint64_t pastZ = low7 + (0x7F - 'z') * kOnes;
  const std::uint64_t lower = (fromA ^ pastZ) & ~word & kHighBits;
  return word - (lower >> 2);  // 0x80 >> 2 is the 32 between a and A
}

// ---- Blanks, eight bytes at a time.

// `word` with its bytes from the held-th on made blanks; held is 0..8.
constexpr std::uint64_t blanksFrom(std::uint64_t word, std::size_t held) noexcept {
  const std::uint64_t keep = held == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * held);
  return (word & keep) | (kBlankWord & ~keep);
}

// The number of blanks at the start of `bytes`.
inline std::size_t leadingBlanks(std::string_view bytes) noexcept {
  std::size_t n = 0;
  for (; n + 8 <= bytes.size(); n += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + n, 8);
    if (word != kBlankWord) {
      return n + static_cast<std::size_t>(std::countr_zero(word ^ kBlankWord)) / 8;
    }
  }
  while (n < bytes.size() && bytes[n] == kBlank)
    ++n;
  return n;
}

// `bytes` without the blanks at its end.
inline std::string_view withoutTrailingBlanks(std::string_view bytes) noexcept {
  std::size_t end = bytes.size();
  for (; end >= 8; end -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + end - 8, 8);
    if (word != kBlankWord) {
      return bytes.substr(0,
                          end - static_cast<std::size_t>(std::countl_zero(word ^ kBlankWord)) / 8);
    }
  }
  while (end > 0 && bytes[end - 1] == kBlank)
    --end;
  return bytes.substr(0, end);
}

// `bytes` without the blanks at its start and its end.
inline std::string_view withoutBlanksAtEnds(std::string_view bytes) noexcept {
  return withoutTrailingBlanks(bytes.substr(leadingBlanks(bytes)));
}

// Bytes at .. at + 7 of `bytes` as a word, those at or past its end 0.
inline std::uint64_t wordAt(std::string_view bytes, std::size_t at) noexcept {
  std::uint64_t word = 0;
  if (at + 8 <= bytes.size()) {
    std::memcpy(&word, bytes.data() + at, 8);
  } else if (at < bytes.size() && bytes.size() >= 8) {
    std::memcpy(&word, bytes.data() + bytes.size() - 8, 8);
    word >>= 8 * (at + 8 - bytes.size());
  } else {
    for (std::size_t k = bytes.size(); k > at; --k)
      word = (word << 8) | static_cast<unsigned char>(bytes[k - 1]);
  }
  return word;
}

}  // namespace zkl
