// The bytes of texts eight at a time against the same one byte at a time: upper-casing every byte
// value in every place of a word, and the blanks at the ends of texts of every length up to three
// words with the other bytes in every place.
#include "services/texts/textbytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zkl {
namespace {

std::uint64_t wordOf(const std::string& eight) {
  std::uint64_t word = 0;
  std::memcpy(&word, eight.data(), 8);
  return word;
}

TEST(TextBytesTest, UpperCasingChangesATo_ZAlone) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(upperCaseByte(byte), lower ? b - 32 : b) << b;
    EXPECT_EQ(upperCaseByte(static_cast<char>(byte)), static_cast<char>(upperCaseByte(byte))) << b;
  }
  EXPECT_EQ(upperCased("o'Brien, \xE9t\xC9 `az{@AZ["), "O'BRIEN, \xE9T\xC9 `AZ{@AZ[");
}

TEST(TextBytesTest, AWordIsUpperCasedAsItsEightBytesAre) {
  // Every byte value in every place, beside neighbours that are lower case, upper case, high and
  // low, so that no byte's carry reaches another.
  for (const char neighbour : {'a', 'z', 'A', '\x7F', '\x80', '\xFF', '\0', '`', '{'}) {
    for (std::size_t place = 0; place < 8; ++place) {
      for (int b = 0; b < 256; ++b) {
        std::string bytes(8, neighbour);
        bytes[place] = static_cast<char>(b);
        const std::uint64_t upper = upperCaseWord(wordOf(bytes));
        EXPECT_EQ(upper, wordOf(upperCased(bytes))) << "byte " << b << " at " << place;
      }
    }
  }
}

TEST(TextBytesTest, BlanksAtTheEndsAreFoundInTextsOfEveryLength) {
  for (std::size_t length = 0; length <= 24; ++length) {
    for (std::size_t first = 0; first <= length; ++first) {
      for (std::size_t last = first; last <= length; ++last) {
        // Blanks but for bytes first..last - 1, which are not (a tab among them).
        std::string bytes(length, ' ');
        for (std::size_t k = first; k < last; ++k)
          bytes[k] = k % 3 == 0 ? '\t' : 'x';
        if (last - first >= 3) bytes[first + 1] = ' ';  // a blank inside stays
        const std::string_view view = bytes;
        SCOPED_TRACE(::testing::Message() << length << " bytes, " << first << " to " << last);
        const std::size_t leading = first == last ? length : first;
        const std::size_t end = first == last ? 0 : last;
        EXPECT_EQ(leadingBlanks(view), leading);
        EXPECT_EQ(withoutTrailingBlanks(view).size(), end);
        EXPECT_EQ(withoutBlanksAtEnds(view), first == last ? "" : view.substr(first, last - first));
      }
    }
  }
}

TEST(TextBytesTest, AWordAtAPlaceHoldsTheBytesThereAndZerosPastTheEnd) {
  std::string bytes;
  for (int k = 0; k < 24; ++k)
    bytes.push_back(static_cast<char>(0xA0 + k));
  for (std::size_t length = 0; length <= 24; ++length) {
    const std::string_view view(bytes.data(), length);
    for (std::size_t at = 0; at <= length + 8; ++at) {
      std::string expected(8, '\0');
      for (std::size_t k = 0; k < 8 && at + k < length; ++k)
        expected[k] = view[at + k];
      EXPECT_EQ(wordAt(view, at), wordOf(expected)) << length << " bytes, at " << at;
    }
  }
  for (std::size_t held = 0; held <= 8; ++held) {
    std::string expected = std::string("ABCDEFGH").substr(0, held);
    expected.resize(8, ' ');
    EXPECT_EQ(blanksFrom(wordOf("ABCDEFGH"), held), wordOf(expected)) << held;
  }
}

}  // namespace
}  // namespace zkl
