#include "sortjob/runs.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "services/failure.h"
#include "services/normalisedkey.h"
#include "services/numerickeytext.h"
#include "services/numtext.h"
#include "services/recordfiles.h"
#include "services/textbytes.h"
#include "sortjob/files.h"
#include "sortjob/modules.h"
#include "sortjob/quicksort.h"

namespace zkl {
namespace {

// The sites of the calls of the run formation (here() on the line of the call).
constexpr ModuleCallSites<kRunsModule> here{};

// The numeric value of a text examines at most this many bytes from the start of the number.
constexpr std::size_t kMaxExaminedBytes = 255;

// The fields of a data record; only keyField takes part in the sort.
struct DataRecordFields {
  RecordField prefixField;
  RecordField keyField;
  RecordField restField;
};

// Opens the work file and maps its whole record.
void openWorkFile(JobServices& services, const SortJob& job, BatchStore& batch) {
  RecordFiles& files = services.files;
  const int recordLength = job.keyLength + 2;
  files.openFile(kWorkFileName, kWorkFileNumber, recordLength, FileMode::RandomAccess, here());
  files.startFieldLayout(kWorkFileNumber, here());
  files.mapField(recordLength, batch.runRecordField, here());
  files.batchWrites(kWorkFileNumber, here());
}

// Opens the data file for reading and maps its prefix, key and rest, in this order.
void openDataFile(JobServices& services, const SortJob& job, DataRecordFields& fields) {
  RecordFiles& files = services.files;
  // The data file is never written: it must be neither the work file nor the index file, which
  // the job writes over, under whatever name or link it is reached.
  files.openFile(job.dataFileName, kDataFileNumber, job.recordLength,
                 FileMode::RandomAccessReadOnly,
                 {DistinctFile::openAs(kWorkFileNumber, FailureNumber::FileAlreadyOpen),
                  DistinctFile::named(kIndexFileName, FailureNumber::PathFileAccessError)},
                 here());
  services.dataFile.identity = files.identityOf(kDataFileNumber).value_or(FileIdentity{});
  files.startFieldLayout(kDataFileNumber, here());
  files.mapField(job.keyOffset, fields.prefixField, here());
  files.mapField(job.keyLength, fields.keyField, here());
  files.mapField(job.recordLength - job.keyLength - job.keyOffset, fields.restField, here());
}

// The records of the data file: its length over the record length in extended precision, rounded
// half to even; more than 32,767 fail with 6 (so every length of 2 GiB or more does). The data
// file's path and length are noted, and its length and times kept (one look at the open file).
std::int32_t countRecords(JobServices& services, const SortJob& job) {
  services.notes.dataFilePath = services.files.pathOf(kDataFileNumber);
  services.dataFile.counted = services.files.fileVersion(kDataFileNumber, here());
  const std::int64_t bytes = services.dataFile.counted.length;
  services.notes.dataFileLength = bytes;
  const auto length = static_cast<long double>(bytes);
  return services.numbers.roundToInt16(length / static_cast<long double>(job.recordLength), here());
}

// Reads the next batch of up to kBatchSize data records into sortRecords[1..batchCount]. Each
// record is read as readRecord reads it: where the record files hold it (in the block last read),
// its bytes are taken from there, else readRecord reads it; the record buffer then holds the last
// record read, as it would after one readRecord per record.
void readBatch(JobServices& services, const SortJob& job, const RecordField& keyField,
               BatchStore& batch) {
  RecordFiles& files = services.files;
  const auto recordLength = static_cast<std::size_t>(job.recordLength);
  const auto keyOffset = static_cast<std::size_t>(job.keyOffset);
  const auto keyLength = static_cast<std::size_t>(job.keyLength);
  while (batch.batchCount < kBatchSize && batch.recordsRead < batch.totalRecords) {
    const RecordFiles::HeldSpan held = files.heldRecords(kDataFileNumber, batch.recordsRead + 1);
    if (held.count == 0) {
      ++batch.recordsRead;
      ++batch.batchCount;
      files.readRecord(kDataFileNumber, batch.recordsRead, here());
      buildSortRecord(services.texts, job, keyField.view(), batch.recordsRead, batch.sortRecords,
                      batch.batchCount);
      continue;
    }
    const std::int32_t count = std::min(
        {held.count, kBatchSize - batch.batchCount, batch.totalRecords - batch.recordsRead});
    for (std::int32_t i = 0; i < count; ++i) {
      ++batch.recordsRead;
      ++batch.batchCount;
      const char* const record = held.bytes + static_cast<std::size_t>(i) * recordLength;
      buildSortRecord(services.texts, job, std::string_view(record + keyOffset, keyLength),
                      batch.recordsRead, batch.sortRecords, batch.batchCount);
    }
    files.readRecord(kDataFileNumber, batch.recordsRead, here());  // held: no transfer
  }
}

// Whether the text operations of writeKeyTexts for one record of `recordLength` bytes can be left
// out: the value has a key text (so the steps do not fail with 5) and the store surely holds the
// most room the steps hold at a time beyond what it holds as they start: two
// texts of at most kMaxKeyTextLength bytes (the text of a number and t, or t and the key text that
// takes its place) and the padded key text and the new sort record (the steps hold less beside
// them). Then one copy of the finished record and one into `number` leave the store as the steps
// do.
bool canShortcutKeyTextSteps(const TextStore& texts, const SortJob& job, int recordLength,
                             const std::optional<KeyText>& keyText) {
  return keyText && texts.surelyHolds(2 * TextStore::roomOfText(kMaxKeyTextLength) +
                                      TextStore::roomOfText(job.keyLength) +
                                      TextStore::roomOfText(job.keyLength + recordLength));
}

// Writes `keyText` filled up with blanks to keyLength bytes (no fewer than its own) at `out`, which
// has room for keyLength bytes rounded up to a multiple of 8; eight bytes at a time.
void writeKeyText(const KeyText& keyText, std::size_t keyLength, char* out) {
  static_assert(std::tuple_size_v<decltype(KeyText::bytes)> % 8 == 0, "whole words of the text");
  for (std::size_t at = 0; at < keyLength; at += 8) {
    std::uint64_t word = kBlankWord;
    if (at < keyText.length) {
      std::memcpy(&word, keyText.bytes.data() + at, 8);  // within the 24 bytes of the text
      const std::size_t held = keyText.length - at;
      if (held < 8) word = blanksFrom(word, held);
    }
    std::memcpy(out + at, &word, 8);
  }
}

// The sort records as the run: record i of the run is sortRecords[order[i + 1]], laid into the
// work-file record as the left-justified field assignment lays it (filled up with blanks).
class RunRecords final : public RecordFiles::RecordSource {
 public:
  RunRecords(const BatchStore& batch, std::size_t recordLength)
      : batch_(batch), recordLength_(recordLength) {}
  void put(std::int32_t first, std::int32_t count, char* out) const override {
    for (std::int32_t i = first; i < first + count; ++i, out += recordLength_) {
      const std::string_view record = batch_.sortRecords[batch_.order[i + 1]];
      if (record.size() == recordLength_ && recordLength_ >= 8 && i + 1 < first + count) {
        // A whole record and another of at least 8 bytes after it: copied in words, which the
        // slot holds (it is a multiple of 8 bytes long) and which the next record then writes
        // over past this one.
        for (std::size_t at = 0; at < recordLength_; at += 8)
          std::memcpy(out + at, record.data() + at, 8);
        continue;
      }
      const std::size_t copied = std::min(record.size(), recordLength_);
      std::memcpy(out, record.data(), copied);
      std::memset(out + copied, ' ', recordLength_ - copied);
    }
  }

 private:
  const BatchStore& batch_;
  std::size_t recordLength_;
};

}  // namespace

void writeKeyTexts(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  FlatTextArray& sortRecords = batch.sortRecords;
  Text number(texts);
  const std::size_t keyLength = job.keyWidth();
  const auto noted = static_cast<std::size_t>(batch.recordsWritten + batch.batchCount) + 1;
  if (batch.workValues.size() < noted) batch.workValues.resize(noted);
  // The key text of the value before: equal values, which the sort puts side by side, have one.
  std::optional<KeyText> keyText;
  std::uint64_t keyTextValue = 0;
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    const int position = batch.order[n];
    const double value = batch.keyValues[n];
    if (n == 1 || std::bit_cast<std::uint64_t>(value) != keyTextValue) {
      keyText = batch.readDigits.upper() >= position
                    ? keyTextFor(value, job.keyLength, batch.readDigits[position])
                    : keyTextFor(value, job.keyLength);
      keyTextValue = std::bit_cast<std::uint64_t>(value);
    }
    const int recordLength = sortRecords.length(position);
    if (canShortcutKeyTextSteps(texts, job, recordLength, keyText)) {
      // Only the room `number` holds matters: a copy into it that takes the room its old text gives
      // back changes nothing in the store and is left out.
      const std::string_view key = keyText->view();
      if (TextStore::roomOfText(keyText->length) != TextStore::roomOfText(number.length())) {
        texts.assign(number, key, here());
      }
      // The record's bytes (its record number) go behind the key text and its blanks.
      const int length = static_cast<int>(keyLength) + recordLength;
      char* const slot = sortRecords.slotFor(position, length);
      if (recordLength == 2) {
        const char low = slot[0];
        const char high = slot[1];
        writeKeyText(*keyText, keyLength, slot);
        slot[keyLength] = low;
        slot[keyLength + 1] = high;
      } else {
        std::memmove(slot + keyLength, slot, static_cast<std::size_t>(recordLength));
        std::memcpy(slot, key.data(), key.size());
        std::memset(slot + key.size(), ' ', keyLength - key.size());
      }
      sortRecords.setCopied(position, length);
    } else {
      texts.assign(
          number,
          texts.trimLeading(services.numbers.textOfNumber(batch.keyValues[n], here()), here()),
          here());
      if (keyText && keyText->step == KeyTextStep::Shortest) {
        texts.assign(number, texts.makeText(keyText->view(), here()), here());
      }
      Text padded =
          texts.concat(number, texts.blanks(job.keyLength - number.length(), here()), here());
      sortRecords.assign(position, texts.concat(std::move(padded), sortRecords[position], here()),
                         here());
    }
    // A key text of steps 1 and 2 reads back to exactly the value.
    double& compared = batch.workValues[static_cast<std::size_t>(batch.recordsWritten + n)];
    if (keyText && keyText->step != KeyTextStep::CanonicalInexact) {
      compared = value == 0 ? 0.0 : value;
    } else {
      compared = comparedValueOf(job, sortRecords[position]);
    }
  }
}

namespace {

// Once the last data record has been read: the data file's length and times must be those of the
// count. Any change since (a write, a cut, a name given or taken) fails with 57 "Device I/O error",
// for the records read may not be those of one state of the file, and the index would not describe
// it.
void checkDataFileUnchanged(JobServices& services) {
  const FileVersion now = services.files.fileVersion(kDataFileNumber, here());
  const FileVersion& counted = services.dataFile.counted;
  if (now == counted) return;
  raise(FailureNumber::DeviceIOError, [&](FailureDetail& detail) {
    detail.cause = FailureCause::FileChanged;
    detail.fileNumber = kDataFileNumber;
    detail.path = services.notes.dataFilePath;
    detail.size = counted.length;
    detail.offset = now.length;
  });
}

// Writes the batch, in its order, as the next run and counts it.
void writeRun(JobServices& services, BatchStore& batch) {
  const auto recordLength = static_cast<std::size_t>(batch.runRecordField.width());
  services.files.writeRecords(kWorkFileNumber, batch.recordsWritten + 1, batch.batchCount,
                              RunRecords(batch, recordLength), here());
  services.files.flushWrites(kWorkFileNumber, here());  // the run is in the work file
  batch.recordsWritten += batch.batchCount;
  ++batch.runCount;
  batch.batchCount = 0;
}

// The sort record of data record `recordNumber` made by the text operations one after another:
// the key field trimmed of blanks at both ends, filled up with blanks to keyLength, upper-cased,
// then the record number's 2-byte integer text. They fail with 5 when the trimmed key is longer
// than keyLength (or keyLength is negative), and with 14 or 16 as the store says.
void buildSortRecordBySteps(TextStore& texts, const SortJob& job, std::string_view keyField,
                            std::int32_t recordNumber, FlatTextArray& sortRecords, int position) {
  Text key(texts);
  texts.assign(key, texts.trimTrailing(texts.trimLeading(keyField, here()), here()), here());
  texts.assign(key, texts.concat(key, texts.blanks(job.keyLength - key.length(), here()), here()),
               here());
  texts.assign(key, texts.upperCase(key, here()), here());
  sortRecords.assign(
      position,
      texts.concat(key, texts.intText(static_cast<std::int16_t>(recordNumber), here()), here()),
      here());
}

// Whether buildSortRecordBySteps, for a key field with `keyBytes` bytes between its leading and
// trailing blanks, can be left out: it cannot fail, so one copy of the finished record into
// `sortRecord` leaves the store as it does. It cannot fail when the key fits in keyLength and the
// store surely holds the most room the operations take at a time beside
// the record they replace: the key text being built (k bytes), the record number's text (2 bytes)
// and the sort record made of the two (k + 2 bytes). Each earlier operation holds less: two texts
// of at most k bytes, or the key, its fill of blanks and the two joined (at most
// k + 6 + room(k)).
bool canShortcutBuildSteps(const TextStore& texts, const SortJob& job, std::size_t keyBytes) {
  return job.keyLength >= 0 && keyBytes <= static_cast<std::size_t>(job.keyLength) &&
         texts.surelyHolds(TextStore::roomOfText(job.keyLength) + TextStore::roomOfText(2) +
                           TextStore::roomOfText(job.keyLength + 2));
}

}  // namespace

void buildSortRecord(TextStore& texts, const SortJob& job, std::string_view field,
                     std::int32_t recordNumber, FlatTextArray& sortRecords, int position) {
  // A field no longer than the key holds no more than keyLength bytes between its blanks.
  const std::size_t keyBytes =
      field.size() <= job.keyWidth() ? field.size() : withoutBlanksAtEnds(field).size();
  if (!canShortcutBuildSteps(texts, job, keyBytes)) {
    buildSortRecordBySteps(texts, job, field, recordNumber, sortRecords, position);
    return;
  }
  const auto keyLength = static_cast<std::size_t>(job.keyLength);
  const int length = job.keyLength + 2;
  // The slot has room for the record rounded up to a multiple of 8 bytes, the key's words too.
  char* const out = sortRecords.slotFor(position, length);
  writeNormalisedKeyText(field, keyLength, out);
  const auto number = static_cast<std::uint16_t>(static_cast<std::int16_t>(recordNumber));
  out[keyLength] = static_cast<char>(number & 0xFF);
  out[keyLength + 1] = static_cast<char>(number >> 8);
  sortRecords.setCopied(position, length);
}

namespace {

// Whether the text operations of keyValueOf, the leftmost text of `keyBytes` bytes and
// NumText::numericValue's copy of it, can be left out: they cannot fail for room or intermediate
// places, and both are given back once the number is read. So it is when keyLength is not
// negative and the store surely holds both texts at once.
bool canShortcutKeyValueSteps(const TextStore& texts, const SortJob& job, std::size_t keyBytes) {
  const auto length = static_cast<std::int32_t>(keyBytes);
  return job.keyLength >= 0 &&
         texts.surelyHolds(TextStore::roomOfText(length) + TextStore::roomOfText(length + 1));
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

namespace {

// Whether leaving a sort record of `recordBytes` bytes its rightmost 2 bytes by a copy within its
// slot leaves the store as the text operations would: there they are an intermediate text assigned
// to the record, which takes its room before the record's old room is given back. With 2 bytes or
// more to take and the store surely holding the 2 bytes, neither can fail.
bool canShortcutRightmostSteps(const TextStore& texts, std::size_t recordBytes) noexcept {
  return recordBytes >= 2 && texts.surelyHolds(TextStore::roomOfText(2));
}

}  // namespace

void readKeyValues(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  FlatTextArray& sortRecords = batch.sortRecords;
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    const std::string_view sortRecord = sortRecords[n];
    ReadDigits* const kept = batch.readDigits.upper() >= n ? &batch.readDigits[n] : nullptr;
    batch.keyValues[n] = keyValueOf(services, job, sortRecord, here(), kept);
    if (canShortcutRightmostSteps(texts, sortRecord.size())) {
      char* const slot = sortRecords.slotFor(n, 2);
      std::memmove(slot, slot + sortRecord.size() - 2, 2);
      sortRecords.setCopied(n, 2);
    } else {
      sortRecords.assign(n, texts.rightmost(sortRecord, 2, here()), here());
    }
  }
}

BatchStore::BatchStore(TextStore& texts)
    : sortRecords(texts, kBatchSize, here()), order(kBatchSize) {}

BatchStore prepareBatchStore(JobServices& services) {
  return BatchStore(services.texts);
}

void formRuns(JobServices& services, const SortJob& job, BatchStore& batch) {
  JobStep& step = services.notes.step;
  const bool numeric = job.numericKeys();
  step = JobStep::OpeningWorkFile;
  if (numeric) {
    batch.keyValues = PositionArray<double>(kBatchSize);
    batch.readDigits = PositionArray<ReadDigits>(kBatchSize);
  }
  openWorkFile(services, job, batch);
  DataRecordFields fields;
  step = JobStep::OpeningDataFile;
  openDataFile(services, job, fields);
  step = JobStep::CountingRecords;
  batch.totalRecords = countRecords(services, job);
  // Room for the value of every work-file record at once, so that it is never moved.
  if (numeric) batch.workValues.reserve(static_cast<std::size_t>(batch.totalRecords) + 1);

  do {
    step = JobStep::ReadingBatch;
    readBatch(services, job, fields.keyField, batch);
    if (batch.recordsRead == batch.totalRecords) checkDataFileUnchanged(services);
    if (numeric) {
      step = JobStep::ReadingKeyValues;
      readKeyValues(services, job, batch);
      step = JobStep::SortingBatch;
      numericQuicksort(services.texts, batch.keyValues, batch.sortRecords, batch.batchCount,
                       batch.order);
      step = JobStep::WritingKeyTexts;
      writeKeyTexts(services, job, batch);
    } else {
      step = JobStep::SortingBatch;
      sortByKeyText(services.texts, batch.sortRecords, batch.batchCount, batch.order);
    }
    step = JobStep::WritingRun;
    writeRun(services, batch);
  } while (batch.totalRecords > batch.recordsRead);

  step = JobStep::ClosingDataFile;
  services.files.closeFiles({kDataFileNumber}, here());
}

}  // namespace zkl
