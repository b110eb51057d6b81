// The key text ordering: compareKeyText orders two texts byte by byte, and keyTextPrefix gives the
// 8-byte prefix that decides most of those comparisons in one integer comparison; neither takes
// room or fails.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zkl {

// The key text ordering: bytes compared as unsigned numbers, the first difference decides, a text
// that is the beginning of a longer one comes first. Takes no room and copies nothing.
std::strong_ordering compareKeyText(std::string_view a, std::string_view b) noexcept;

// The first 8 bytes of a text as one big-endian number, 0 bytes standing in beyond its end. Two
// texts whose prefixes differ are ordered as their prefixes are; equal prefixes decide nothing.
inline std::uint64_t keyTextPrefix(std::string_view text) noexcept {
  if (text.size() >= 8) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data(), 8);
    return __builtin_bswap64(bytes);  // the first byte is the most significant
  }
  std::uint64_t prefix = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    const auto byte = k < text.size() ? static_cast<unsigned char>(text[k]) : 0U;
    prefix = (prefix << 8) | byte;
  }
  return prefix;
}

}  // namespace zkl
