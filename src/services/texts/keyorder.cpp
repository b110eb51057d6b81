#include "services/texts/keyorder.h"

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

}  // namespace zkl
