// The normalised key text of a key field: the text the sort orders records by. A calling program
// that searches through the index normalises its search keys the same way, so that it finds every
// record the sort placed.
//
// The normalised key text of a field for a key length k is the field without the blanks at its
// start and its end, upper-cased, then filled up with blanks to k bytes (blanks and upper-casing
// as services/texts/textbytes.h defines them: byte 32 alone is a blank, a to z alone change case).
// A field with more than k bytes between its blanks has none for k. The two functions here are one
// definition: normalisedKeyText is writeNormalisedKeyText into a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "services/texts/textbytes.h"

namespace zkl {

// The normalised key text of `field` for `keyLength`: the bytes of `field` without the blanks
// (byte 32 only) at its start and its end, the letters a to z made A to Z (every other byte
// unchanged), then filled up with blanks to `keyLength` bytes. A trimmed text longer than
// `keyLength` is returned whole, unfilled: no key field of that length gives it. Pure; takes no
// room in the text store.
std::string normalisedKeyText(std::string_view field, std::size_t keyLength);

// Writes the normalised key text of `field` for `keyLength` to out[0..keyLength), eight bytes at a
// time. Requires that `field` holds at most `keyLength` bytes between its blanks, and that `out`
// has room for keyLength bytes rounded up to a multiple of 8 (the bytes from keyLength to there
// are written with bytes of no meaning). Pure; takes no room in the text store. Inline, so that a
// loop over many fields makes no call per field.
inline void writeNormalisedKeyText(std::string_view field, std::size_t keyLength,
                                   char* out) noexcept {
  // A field no longer than the key keeps its trailing blanks: they are blanks of the fill already.
  if (field.size() > keyLength) field = withoutBlanksAtEnds(field);
  const std::size_t first = leadingBlanks(field);
  const std::size_t kept = field.size() - first;  // the bytes from the first that is no blank
  for (std::size_t at = 0; at < keyLength; at += 8) {
    std::uint64_t word = wordAt(field, first + at);
    // Blanks from the end of the field on.
    if (at + 8 > kept) word = blanksFrom(word, kept > at ? kept - at : 0);
    word = upperCaseWord(word);
    std::memcpy(out + at, &word, 8);
  }
}

}  // namespace zkl
