// Sort records: each function by its steps, the guard that lets a fast path stand for them, and
// the fast path, which builds or reads a record in place (sortjob.h: "The steps").
//
// Sections, in this order:
//   Building a sort record: the steps, their guard, the record built in its slot.
//   What a sort record holds: its record number.
//   What its key reads as: the key text as the reader reads it, keyValueOf and comparedValueOf.
#include "sortjob/sortrecord.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "services/texts/normalisedkey.h"
#include "services/texts/textbytes.h"

namespace zkl {

// =============================================================================================
// Building a sort record

namespace {

// The sort record of data record `recordNumber` made by its steps (sortrecord.h).
void buildSortRecordBySteps(TextStore& texts, const SortJob& job, std::string_view keyField,
                            std::int32_t recordNumber, FlatTextArray& sortRecords, int position,
                            CallSite site) {
  Text key(texts);
  texts.assign(key, texts.trimTrailing(texts.trimLeading(keyField, site), site), site);
  texts.assign(key, texts.concat(key, texts.blanks(job.keyLength - key.length(), site), site),
               site);
  texts.assign(key, texts.upperCase(key, site), site);
  sortRecords.assign(
      position,
      texts.concat(key, texts.intText(static_cast<std::int16_t>(recordNumber), site), site), site);
}

// Whether the steps, for a key field with `keyBytes` bytes between its leading and trailing
// blanks, can be left out: they cannot fail, so one copy of the finished record into its position
// leaves the store as they do. They cannot fail when the key fits in keyLength and the store
// surely holds the most room they take at a time beside the record they replace
// (roomToBuildSortRecord).
bool canShortcutBuildSteps(const TextStore& texts, const SortJob& job, std::size_t keyBytes) {
  return job.keyLength >= 0 && keyBytes <= static_cast<std::size_t>(job.keyLength) &&
         texts.surelyHolds(roomToBuildSortRecord(job.keyLength));
}

}  // namespace

void buildSortRecord(TextStore& texts, const SortJob& job, std::string_view field,
                     std::int32_t recordNumber, FlatTextArray& sortRecords, int position,
                     CallSite site) {
  // A field no longer than the key holds no more than keyLength bytes between its blanks.
  const std::size_t keyBytes =
      field.size() <= job.keyWidth() ? field.size() : withoutBlanksAtEnds(field).size();
  if (!canShortcutBuildSteps(texts, job, keyBytes)) {
    buildSortRecordBySteps(texts, job, field, recordNumber, sortRecords, position, site);
    return;
  }
  const auto keyLength = static_cast<std::size_t>(job.keyLength);
  const int length = job.sortRecordLength();
  // The slot has room for the record rounded up to a multiple of 8 bytes, the key's words too.
  char* const out = sortRecords.slotFor(position, length);
  writeNormalisedKeyText(field, keyLength, out);
  const auto number = static_cast<std::uint16_t>(static_cast<std::int16_t>(recordNumber));
  out[keyLength] = static_cast<char>(number & 0xFF);
  out[keyLength + 1] = static_cast<char>(number >> 8);
  sortRecords.setCopied(position, length);
}

// =============================================================================================
// What a sort record holds

std::int32_t recordNumberOf(std::string_view sortRecord) noexcept {
  if (sortRecord.size() < static_cast<std::size_t>(kRecordNumberBytes)) return 0;
  const auto low = static_cast<unsigned char>(sortRecord[sortRecord.size() - 2]);
  const auto high = static_cast<unsigned char>(sortRecord[sortRecord.size() - 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
}

// =============================================================================================
// What its key reads as

namespace {

// The numeric value of a text examines at most this many bytes from the start of the number.
constexpr std::size_t kMaxExaminedBytes = 255;

// Whether keyValueOf's steps can be left out: they cannot fail for room or intermediate places,
// and both texts are given back once the number is read. So it is when keyLength is not negative
// and the store surely holds both texts at once.
bool canShortcutKeyValueSteps(const TextStore& texts, const SortJob& job, std::size_t keyBytes) {
  return job.keyLength >= 0 &&
         texts.surelyHolds(roomToReadKeyValue(static_cast<std::int32_t>(keyBytes)));
}

// The key text of `record` as numericValueOf reads it when NumText::numericValue reads a copy of
// it followed by a byte 0, which numericValueOf reads as it reads the end of its bytes. Blanks
// between the last other byte and that end are skipped or end the number as the end does, so they
// are left out (when the key is short enough to be read whole either way).
std::string_view keyTextOf(const SortJob& job, std::string_view record) noexcept {
  const std::string_view key = record.substr(0, std::min(record.size(), job.keyWidth()));
  return key.size() < kMaxExaminedBytes ? withoutTrailingBlanks(key) : key;
}

}  // namespace

double keyValueOf(JobServices& services, const SortJob& job, std::string_view sortRecord,
                  CallSite site, ReadDigits* kept) {
  TextStore& texts = services.texts;
  texts.sites().note(site);
  const std::size_t keyBytes = std::min(sortRecord.size(), job.keyWidth());
  if (!canShortcutKeyValueSteps(texts, job, keyBytes)) {
    if (kept != nullptr) *kept = ReadDigits{};
    return services.numbers.numericValue(texts.leftmost(sortRecord, job.keyLength, site), site);
  }
  const std::string_view key = keyTextOf(job, sortRecord);
  if (kept != nullptr) return numericValueOf(key, *kept);
  return numericValueOf(key);
}

double comparedValueOf(const SortJob& job, std::string_view record) noexcept {
  return numericValueIfReadable(keyTextOf(job, record))
      .value_or(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace zkl
