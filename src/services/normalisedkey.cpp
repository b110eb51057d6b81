/*
 * Trims blanks, then uppercases and pads, so the padding is never trimmed.
 */
#include "services/normalisedkey.h"

namespace zkl {

std::string normalisedKeyText(std::string_view field, std::size_t keyLength) {
  const std::size_t first = field.find_first_not_of(' ');
  const std::size_t last = field.find_last_not_of(' ');
  std::string key;
  // An empty or all-blank field leaves key empty, so keyLength 3 gives three blanks.
  if (first != std::string_view::npos) key = field.substr(first, last - first + 1);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (key.size() < keyLength) key.resize(keyLength, ' ');
  return key;
}

}  // namespace zkl
