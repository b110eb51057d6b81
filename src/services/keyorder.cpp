#include "services/keyorder.h"

#include <algorithm>
#include <cstring>

namespace zkl {

std::strong_ordering compareKeyText(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = std::min(a.size(), b.size());
  if (common != 0) {
    // memcmp compares the bytes as unsigned char and stops at the first difference.
    const int order = std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.size() <=> b.size();
}

std::uint64_t keyTextPrefix(std::string_view text) noexcept {
  if (text.size() >= 8) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data(), 8);
    return __builtin_bswap64(bytes);  // the first byte is the most significant
  }
  std::uint64_t prefix = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    const auto byte = k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    prefix = (prefix << 8) | byte;
  }
  return prefix;
}

}  // namespace zkl
