// The key text ordering, by which the sort job orders its sort records, and the 8-byte prefix
// that decides most comparisons in one integer comparison.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace zkl {

// The key text ordering: bytes compared as unsigned numbers, the first difference decides, a text
// that is the beginning of a longer one comes first. Takes no room and copies nothing.
std::strong_ordering compareKeyText(std::string_view a, std::string_view b) noexcept;

// The first 8 bytes of a text as one big-endian number, 0 bytes standing in beyond its end. Two
// texts whose prefixes differ are ordered as their prefixes are; equal prefixes decide nothing.
std::uint64_t keyTextPrefix(std::string_view text) noexcept;

}  // namespace zkl
