// Sort records: what the sort orders and the merge compares, one per data record, and what its key
// reads as.
//
// A sort record is the key text of a data record followed by the record's number as its 2-byte
// integer text (kRecordNumberBytes, low byte first, two's complement: TextStore::intText),
// job.sortRecordLength() bytes in all; the work file holds one per record, of that length. It is
// built from the record's key field: its key text is the field's normalised key text
// (services/texts/normalisedkey.h: trimmed of blanks at both ends, filled up with blanks to
// keyLength, upper-cased), the text a calling program searches by. A text job orders whole sort
// records by the key text ordering (services/texts/keyorder.h), their record-number bytes included.
//
// In a numeric job a record's key reads as the numeric value of its key text, its leftmost
// keyLength bytes (NumText::numericValue; a key text that does not read fails with 6 or 13).
// Between the reading of a batch's values and their sort the run formation cuts each record to its
// record number, and once the batch is sorted writes each value's key text in front of it again
// (runs.h: readKeyValues, writeKeyTexts).
//
// The functions here that take room in the text store stand for their steps as sortjob.h says
// ("The steps"): each notes the sort job's call site it is given, so that a failure is located at
// the call of the run formation or of the merge that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/flattextarray.h"
#include "services/texts/textstore.h"
#include "sortjob/sortjob.h"

namespace zkl {

// The longest key a sort record holds: the work file's records are at most kMaxRecordLength bytes.
inline constexpr int kMaxKeyLength = kMaxRecordLength - kRecordNumberBytes;

// ---- Building a sort record.

// Makes sortRecords[position] the sort record of data record `recordNumber` from the bytes of its
// key field.
// The steps, each at `site`: the key field trimmed of blanks at its start and then at its end,
// assigned to a text variable; that concatenated with keyLength minus its length blanks; that
// upper-cased; that concatenated with the record number's 2-byte integer text (of its low 16 bits)
// and assigned to the position.
// Raises 5 "Illegal function call" when the trimmed key is longer than keyLength (or keyLength is
// negative), 14 "Out of string space" and 16 "String formula too complex" as the store says.
void buildSortRecord(TextStore& texts, const SortJob& job, std::string_view keyField,
                     std::int32_t recordNumber, FlatTextArray& sortRecords, int position,
                     CallSite site = {});

// The most room buildSortRecord's steps take at a time, beside the record they replace, for a key
// of `keyLength` bytes (k) that fits: the key text being built (k bytes), the record number's text
// (2) and the sort record made of the two (k + 2). Each earlier step holds less: two texts of at
// most k bytes, or the key, its fill of blanks and the two joined (at most k + 6 + room(k)).
constexpr std::int32_t roomToBuildSortRecord(std::int32_t keyLength) noexcept {
  return TextStore::roomOfText(keyLength) + TextStore::roomOfText(kRecordNumberBytes) +
         TextStore::roomOfText(keyLength + kRecordNumberBytes);
}

// ---- What a sort record holds.

// The record number `sortRecord` ends with: its last two bytes as a 16-bit integer, low byte
// first, two's complement; 0 for a record shorter than two bytes.
std::int32_t recordNumberOf(std::string_view sortRecord) noexcept;

// ---- What its key reads as (numeric jobs).

// The numeric value of the key text of `sortRecord`, its leftmost keyLength bytes.
// The steps, at `site`: the leftmost keyLength bytes as an intermediate text, read by
// NumText::numericValue, which makes a copy of it one byte longer while it reads (the two are
// given back once the number is read).
// `kept`, when given, receives the digits the reading kept (ReadDigits; none when the steps read
// it).
// Raises 5 "Illegal function call" when keyLength is negative; 14, 16 as the store says;
// 6 "Overflow" and 13 "Type mismatch" as NumText::numericValue says.
double keyValueOf(JobServices& services, const SortJob& job, std::string_view sortRecord,
                  CallSite site = {}, ReadDigits* kept = nullptr);

// The room keyValueOf's steps take at a time for a key text of `keyBytes` bytes: the leftmost text
// and the reader's copy of it.
constexpr std::int32_t roomToReadKeyValue(std::int32_t keyBytes) noexcept {
  return TextStore::roomOfText(keyBytes) + TextStore::roomOfText(keyBytes + 1);
}

// The value the merge compares for the sort record `record` of a numeric job: the numeric value of
// its key text as keyValueOf reads it, taking no room; a NaN when reading it fails (where
// keyValueOf raises 6 or 13).
double comparedValueOf(const SortJob& job, std::string_view record) noexcept;

}  // namespace zkl
