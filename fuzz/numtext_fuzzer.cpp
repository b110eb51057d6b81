// Any bytes as a numeric text: the value is a finite number, or the reading fails with 6 or 13.
// The text of every value read is 2 to 23 bytes, reads back to a number, and that number's text
// is the same text; only the text of the largest numbers, which rounds past the overflow bound,
// fails with 6. The store's own path (NumText) agrees with the in-place one and gives its room
// back. The key text of every value read, for key lengths 0 to 25, fits the key, reads back to the
// value in steps 1 and 2 and is the canonical text in steps 1 and 3; a key length that gives step 1
// or 2 gives one of them at every greater length. The one-pass reading of plain decimal numbers
// gives what the reading byte by byte gives, and the key text found from the digits a reading kept
// is the key text of the value.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "services/frame/failure.h"
#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext.h"
#include "services/texts/textstore.h"

namespace {

constexpr std::string_view kAboveLargest = "1.797693134862316D+308";

[[noreturn]] void finding(const char* what, std::string_view text = {}) {
  std::fprintf(stderr, "numtext_fuzzer: %s [%.*s]\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

void checkFailure(const zkl::Failure& failure) {
  if (failure.kind() != zkl::FailureKind::Numbered ||
      (failure.number() != 6 && failure.number() != 13)) {
    finding("a failure other than 6 or 13");
  }
}

// The value of `bytes`, or nothing (with the failure checked) when reading fails.
bool valueOf(std::string_view bytes, double& value, int& failureNumber) {
  try {
    value = zkl::numericValueOf(bytes);
    return true;
  } catch (const zkl::Failure& failure) {
    checkFailure(failure);
    failureNumber = failure.number();
    return false;
  }
}

// The significant digits of a number's text: its digits before any exponent, without the zeros
// at either end.
std::string significantDigits(std::string_view text) {
  std::string digits;
  for (const char c : text.substr(0, text.find_first_of("DE"))) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// Sixteen digits do not always carry a value across a power of ten: the text 1D+23 of a number
// just above 10^23 reads as the nearest number to 10^23, which lies below it, and whose text is
// then 9.999999999999999D+22 (likewise .00000000001 and 9.999999999999999D-12). Any other text
// reads back to a number of the same text.
bool belowPowerOfTen(std::string_view text, std::string_view textAgain) {
  return text[0] == textAgain[0] && significantDigits(text) == "1" &&
         significantDigits(textAgain) == "9999999999999999";
}

bool sameValue(double a, double b) {
  return a == b;  // -0 equal to +0 by design; values are never NaN
}

void checkKeyTexts(double value) {
  const zkl::NumberBytes canonical = zkl::numberBytesOf(value);
  std::string_view t = canonical.view();
  if (t.front() == ' ') t.remove_prefix(1);
  bool exact = false;
  for (int keyLength = 0; keyLength <= 25; ++keyLength) {
    const std::optional<zkl::KeyText> key = zkl::keyTextFor(value, keyLength);
    if (!key) {
      if (exact) finding("no key text at a length past one that read back", t);
      continue;
    }
    const std::string_view bytes = key->view();
    if (static_cast<int>(bytes.size()) > keyLength)
      finding("a key text longer than its key", bytes);
    if (key->step == zkl::KeyTextStep::CanonicalInexact) {
      if (exact) finding("a key text of step 3 at a length past one that read back", bytes);
      if (bytes != t) finding("a key text of step 3 that is not the canonical one", bytes);
      continue;
    }
    const std::optional<double> back = zkl::numericValueIfReadable(bytes);
    if (!back || *back != value)
      finding("a key text of steps 1 or 2 that does not read back", bytes);
    if (key->step == zkl::KeyTextStep::CanonicalExact && bytes != t) {
      finding("a key text of step 1 that is not the canonical one", bytes);
    }
    exact = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  double value = 0;
  int failureNumber = 0;
  const bool read = valueOf(bytes, value, failureNumber);
  if (read && !std::isfinite(value)) finding("a value that is not finite", bytes);

  // The same text through the store: the same value or the same failure, and no room kept.
  zkl::CallSites sites;
  zkl::TextStore store(sites);
  zkl::NumText numbers(store);
  try {
    const double stored = numbers.numericValue(store.makeText(bytes));
    if (!read) finding("the store's path read a text the in-place path refused", bytes);
    if (!sameValue(stored, value)) finding("the store's path gave another value", bytes);
  } catch (const zkl::Failure& failure) {
    checkFailure(failure);
    if (read || failure.number() != failureNumber) finding("the paths failed differently", bytes);
  }
  if (store.used() != 0 || store.intermediateCount() != 0)
    finding("room kept after reading", bytes);
  // The one-pass reading of plain decimal numbers agrees with the reading byte by byte.
  int byteFailure = 0;
  const std::optional<double> byteByByte = zkl::numericValueByteByByte(bytes, byteFailure);
  if (read != byteByByte.has_value() || (!read && byteFailure != failureNumber) ||
      (read && std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(*byteByByte))) {
    finding("the one-pass reading and the reading byte by byte differ", bytes);
  }
  if (!read) return 0;

  checkKeyTexts(value);
  // The key text from the digits the reading kept is the key text of the value.
  zkl::ReadDigits kept;
  zkl::numericValueOf(bytes, kept);
  for (int keyLength = 0; keyLength <= 25; ++keyLength) {
    const std::optional<zkl::KeyText> fromDigits = zkl::keyTextFor(value, keyLength, kept);
    const std::optional<zkl::KeyText> fromValue = zkl::keyTextFor(value, keyLength);
    if (fromDigits.has_value() != fromValue.has_value() ||
        (fromDigits &&
         (fromDigits->view() != fromValue->view() || fromDigits->step != fromValue->step))) {
      finding("the key text from the digits read differs", bytes);
    }
  }

  const zkl::NumberBytes text = zkl::numberBytesOf(value);
  const std::string_view view = text.view();
  if (view.size() < 2 || view.size() > 23) finding("a text of the wrong length", view);
  {
    const zkl::Text stored = numbers.textOfNumber(value);
    if (stored.view() != view) finding("the store's text of the number differs", view);
  }
  double again = 0;
  int againFailure = 0;
  if (!valueOf(view, again, againFailure)) {
    // The one text that lies above the largest number: the largest numbers' 16 digits round up
    // past the overflow bound, so their text fails with 6 when it is read.
    if (againFailure == 6 && view.substr(1) == kAboveLargest) return 0;
    finding("the text of a value does not read back", view);
  }
  const zkl::NumberBytes textAgain = zkl::numberBytesOf(again);
  if (textAgain.view() != view && !belowPowerOfTen(view, textAgain.view())) {
    finding("the text of the value read back differs", view);
  }
  return 0;
}
