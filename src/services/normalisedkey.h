// The normalised key text of a key field: the text the sort orders records by. A calling program
// that searches through the index normalises its search keys the same way, so that it finds every
// record the sort placed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zkl {

// The bytes of `field` without the blanks (byte 32 only) at its start and its end, the letters a
// to z made A to Z (every other byte unchanged), then filled up with blanks to `keyLength` bytes.
// A trimmed text longer than `keyLength` is returned whole, unfilled: no key field of that length
// gives it. Pure; takes no room in the text store.
std::string normalisedKeyText(std::string_view field, std::size_t keyLength);

}  // namespace zkl
