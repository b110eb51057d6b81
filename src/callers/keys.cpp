/*
 * Brings key bytes into the form the sort compares and orders a record's key against a search key.
 * Both sides of a comparison pass through the same function, textKey or numericKey, before they
 * meet in compareKeyText or compareNumbers. Failures of the number reading and of the layout
 * checks come out as CallerError with their failure number kept.
 */
#include "callers/keys.h"

#include "callers/callererror.h"
#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/texts/keyorder.h"
#include "services/texts/normalisedkey.h"

namespace zkl::callers {
namespace {

int signOf(std::strong_ordering order) {
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

std::string textKey(std::string_view bytes, std::size_t keyLength) {
  return normalisedKeyText(bytes, keyLength);
}

double numericKey(std::string_view bytes) {
  try {
    // The bytes' own size serves as the key length, so a search key is read at its full length,
    // whatever the field's length.
    return numericValueOf(normalisedKeyText(bytes, bytes.size()));
  } catch (const Failure& failure) {
    throw CallerError(ZKL_ERROR_NUMBER,
                      "the sort cannot read the numeric key \"" + std::string(bytes) +
                          "\": " + std::string(failure.message()) + " (" +
                          std::to_string(failure.number()) + ")",
                      failure.number());
  }
}

int compareRecord(const Job& job, std::string_view record, std::string_view wanted) {
  try {
    checkLayout(job);
  } catch (const CallerError& error) {
    // The layout is an argument of this function, so the status changes to ZKL_ERROR_ARGUMENT
    // while the message and failure number stay.
    throw CallerError(ZKL_ERROR_ARGUMENT, error.message(), error.failure());
  }
  const auto offset = static_cast<std::size_t>(job.keyOffset);
  const auto length = static_cast<std::size_t>(job.keyLength);
  // With key offset 2 and key length 3 the record needs at least 5 bytes; more are allowed and
  // ignored.
  if (record.size() < offset + length) {
    throw CallerError(ZKL_ERROR_ARGUMENT, "the record of " + std::to_string(record.size()) +
                                              " bytes does not hold the key field, which ends " +
                                              "after byte " + std::to_string(offset + length));
  }
  const std::string_view field = record.substr(offset, length);
  if (job.numeric) {
    // The search key is read before the field, so when neither can be read the error names the
    // search key.
    const double wantedValue = numericKey(wanted);
    return signOf(compareNumbers(numericKey(field), wantedValue));
  }
  const std::string wantedKey = textKey(wanted, length);
  if (wantedKey.size() > length) {
    throw CallerError(ZKL_ERROR_KEY_TOO_LONG,
                      "the search key of " + std::to_string(wantedKey.size()) +
                          " bytes without its blanks is longer than the key field of " +
                          std::to_string(length) + " bytes: no record holds it");
  }
  return signOf(compareKeyText(textKey(field, length), wantedKey));
}

}  // namespace zkl::callers
