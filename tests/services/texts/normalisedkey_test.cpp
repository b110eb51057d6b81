#include "services/texts/normalisedkey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zkl {
namespace {

TEST(NormalisedKeyText, TrimsBlanksUpperCasesAndFillsUpToTheKeyLength) {
  struct Case {
    std::string field;
    std::size_t keyLength;
    std::string key;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"  smith ", 8, "SMITH   "},
      {"        ", 8, "        "},  // blanks only: all blanks
      {"", 4, "    "},              // empty: all blanks
      {"", 0, ""},
      {"o'brien, kate", 20, "O'BRIEN, KATE       "},
      {" a b ", 5, "A B  "},                         // inner blanks stay
      {"\tab\t", 6, "\tAB\t  "},                     // tabs are not blanks
      {"\r\nz\r\n", 6, "\r\nZ\r\n "},                // nor are line ends
      {"x\0 "s, 3, "X\0 "s},                         // byte 0 is kept
      {"\x81\xe9{}abc`@", 11, "\x81\xe9{}ABC`@  "},  // only a..z change case
      {"  &h10 ", 10, "&H10      "},                 // a numeric key's text
      {"1 000", 10, "1 000     "},
      {" longer than the key ", 6, "LONGER THAN THE KEY"},  // whole, not cut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalisedKeyText(c.field, c.keyLength), c.key) << '"' << c.field << '"';
  }
}

}  // namespace
}  // namespace zkl
