/*
 * Gives the normalised key as a string of its own.
 */
#include "services/texts/normalisedkey.h"

#include "services/texts/textbytes.h"

namespace zkl {

std::string normalisedKeyText(std::string_view field, std::size_t keyLength) {
  const std::string_view trimmed = withoutBlanksAtEnds(field);
  if (trimmed.size() > keyLength) return upperCased(trimmed);
  // The writer stores whole 8-byte words: a key of 10 needs 16 bytes, cut back to 10 afterwards.
  std::string key((keyLength + 7) / 8 * 8, kBlank);
  writeNormalisedKeyText(field, keyLength, key.data());
  key.resize(keyLength);
  return key;
}

}  // namespace zkl
