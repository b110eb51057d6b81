#include "sortjob/runs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "services/failure.h"
#include "services/numtext.h"
#include "services/recordfiles.h"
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
  files.startFieldLayout(kDataFileNumber, here());
  files.mapField(job.keyOffset, fields.prefixField, here());
  files.mapField(job.keyLength, fields.keyField, here());
  files.mapField(job.recordLength - job.keyLength - job.keyOffset, fields.restField, here());
}

// The records of the data file: its length over the record length in extended precision, rounded
// half to even; more than 32,767 fail with 6 (so every length of 2 GiB or more does). The data
// file's path and length are noted.
std::int32_t countRecords(JobServices& services, const SortJob& job) {
  services.notes.dataFilePath = services.files.pathOf(kDataFileNumber);
  const std::int64_t bytes = services.files.fileLength(kDataFileNumber, here());
  services.notes.dataFileLength = bytes;
  const auto length = static_cast<long double>(bytes);
  return services.numbers.roundToInt16(length / static_cast<long double>(job.recordLength), here());
}

// Reads the next batch of up to kBatchSize data records into sortRecords[1..batchCount].
void readBatch(JobServices& services, const SortJob& job, const RecordField& keyField,
               BatchStore& batch) {
  std::string bytes;
  while (batch.batchCount < kBatchSize && batch.recordsRead < batch.totalRecords) {
    ++batch.recordsRead;
    ++batch.batchCount;
    services.files.readRecord(kDataFileNumber, batch.recordsRead, here());
    buildSortRecord(services.texts, job, keyField, batch.recordsRead,
                    batch.sortRecords[batch.batchCount], bytes);
  }
}

// Whether the text operations of writeKeyTexts for one record can be left out: the value has a
// key text (so the steps do not fail with 5), no intermediate text is held and the store has the
// most room the steps hold at a time beyond what it holds as they start: two texts of at most
// kMaxKeyTextLength bytes (the text of a number and t, or t and the key text that takes its place)
// and the padded key text and the new sort record (the steps hold less beside them). Then one copy
// of the finished record and one into `number` leave the store as the steps do.
bool canShortcutKeyTextSteps(const TextStore& texts, const SortJob& job,
                             const std::optional<KeyText>& keyText) {
  return keyText && texts.intermediateCount() == 0 &&
         texts.freeRoom() >= 2 * TextStore::roomOfText(kMaxKeyTextLength) +
                                 TextStore::roomOfText(job.keyLength) +
                                 TextStore::roomOfText(job.keyLength + 2);
}

}  // namespace

void writeKeyTexts(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  Text number(texts);
  std::string bytes;
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    Text& sortRecord = batch.sortRecords[n];
    const std::optional<KeyText> keyText = keyTextFor(batch.keyValues[n], job.keyLength);
    if (canShortcutKeyTextSteps(texts, job, keyText)) {
      // Only the room `number` holds matters: a copy into it that takes the room its old text gives
      // back changes nothing in the store and is left out.
      const std::string_view key = keyText->view();
      if (TextStore::roomOfText(keyText->length) != TextStore::roomOfText(number.length())) {
        texts.assign(number, key, here());
      }
      bytes.assign(key);
      bytes.resize(static_cast<std::size_t>(job.keyLength), ' ');
      bytes.append(sortRecord.view());
      texts.assign(sortRecord, std::string_view(bytes), here());
      continue;
    }
    texts.assign(
        number,
        texts.trimLeading(services.numbers.textOfNumber(batch.keyValues[n], here()), here()),
        here());
    if (keyText && keyText->step == KeyTextStep::Shortest) {
      texts.assign(number, texts.makeText(keyText->view(), here()), here());
    }
    Text padded =
        texts.concat(number, texts.blanks(job.keyLength - number.length(), here()), here());
    texts.assign(sortRecord, texts.concat(std::move(padded), sortRecord, here()), here());
  }
}

namespace {

// Writes sortRecords[1..batchCount] as the next run and counts it.
void writeRun(JobServices& services, BatchStore& batch) {
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    services.files.assignLeft(batch.sortRecords[n], batch.runRecordField);
    services.files.writeRecord(kWorkFileNumber, batch.recordsWritten + n, here());
  }
  services.files.flushWrites(kWorkFileNumber, here());  // the run is in the work file
  batch.recordsWritten += batch.batchCount;
  ++batch.runCount;
  batch.batchCount = 0;
}

// The sort record of data record `recordNumber` made by the text operations one after another:
// the key field trimmed of blanks at both ends, filled up with blanks to keyLength, upper-cased,
// then the record number's 2-byte integer text. They fail with 5 when the trimmed key is longer
// than keyLength (or keyLength is negative), and with 14 or 16 as the store says.
void buildSortRecordBySteps(TextStore& texts, const SortJob& job, const RecordField& keyField,
                            std::int32_t recordNumber, Text& sortRecord) {
  Text key(texts);
  texts.assign(key, texts.trimTrailing(texts.trimLeading(keyField, here()), here()), here());
  texts.assign(key, texts.concat(key, texts.blanks(job.keyLength - key.length(), here()), here()),
               here());
  texts.assign(key, texts.upperCase(key, here()), here());
  texts.assign(
      sortRecord,
      texts.concat(key, texts.intText(static_cast<std::int16_t>(recordNumber), here()), here()),
      here());
}

// Whether buildSortRecordBySteps, for a key field with `keyBytes` bytes between its leading and
// trailing blanks, can be left out: it cannot fail, so one copy of the finished record into
// `sortRecord` leaves the store as it does. It cannot fail when the key fits in keyLength, no
// intermediate text is held and the store has the most room the operations take at a time beside
// the record they replace: the key text being built (k bytes), the record number's text (2 bytes)
// and the sort record made of the two (k + 2 bytes). Each earlier operation holds less: two texts
// of at most k bytes, or the key, its fill of blanks and the two joined (at most
// k + 6 + room(k)).
bool canShortcutBuildSteps(const TextStore& texts, const SortJob& job, std::size_t keyBytes) {
  return job.keyLength >= 0 && keyBytes <= static_cast<std::size_t>(job.keyLength) &&
         texts.intermediateCount() == 0 &&
         texts.freeRoom() >= TextStore::roomOfText(job.keyLength) + TextStore::roomOfText(2) +
                                 TextStore::roomOfText(job.keyLength + 2);
}

}  // namespace

void buildSortRecord(TextStore& texts, const SortJob& job, const RecordField& keyField,
                     std::int32_t recordNumber, Text& sortRecord, std::string& bytes) {
  const std::string_view field = keyField.view();
  std::size_t first = 0;
  std::size_t end = field.size();
  while (first < end && field[first] == ' ')
    ++first;
  while (end > first && field[end - 1] == ' ')
    --end;
  if (!canShortcutBuildSteps(texts, job, end - first)) {
    buildSortRecordBySteps(texts, job, keyField, recordNumber, sortRecord);
    return;
  }
  const auto keyLength = static_cast<std::size_t>(job.keyLength);
  bytes.resize(keyLength + 2);
  char* out = bytes.data();
  std::size_t n = 0;
  for (std::size_t i = first; i < end; ++i) {
    const char c = field[i];
    out[n++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::memset(out + n, ' ', keyLength - n);
  const auto number = static_cast<std::uint16_t>(static_cast<std::int16_t>(recordNumber));
  out[keyLength] = static_cast<char>(number & 0xFF);
  out[keyLength + 1] = static_cast<char>(number >> 8);
  texts.assign(sortRecord, std::string_view(bytes), here());
}

namespace {

// Whether the text operations of keyValueOf, the leftmost text of `keyBytes` bytes and
// NumText::numericValue's copy of it, can be left out: they cannot fail for room or intermediate
// places, and both are given back once the number is read. So it is when keyLength is not
// negative, no intermediate text is held and the store has room for both texts at once.
bool canShortcutKeyValueSteps(const TextStore& texts, const SortJob& job, std::size_t keyBytes) {
  const auto length = static_cast<std::int32_t>(keyBytes);
  return job.keyLength >= 0 && texts.intermediateCount() == 0 &&
         texts.freeRoom() >= TextStore::roomOfText(length) + TextStore::roomOfText(length + 1);
}

}  // namespace

double keyValueOf(JobServices& services, const SortJob& job, const Text& sortRecord,
                  CallSite site) {
  TextStore& texts = services.texts;
  texts.sites().note(site);
  const int keyLength = std::max(0, static_cast<int>(job.keyLength));
  const std::string_view key = sortRecord.view().substr(
      0, std::min(sortRecord.view().size(), static_cast<std::size_t>(keyLength)));
  if (!canShortcutKeyValueSteps(texts, job, key.size())) {
    return services.numbers.numericValue(texts.leftmost(sortRecord, job.keyLength, site), site);
  }
  // NumText::numericValue reads a copy of the key followed by a byte 0, which numericValueOf reads
  // as it reads the end of its bytes. Blanks between the last other byte and that end are skipped
  // or end the number as the end does, so they are left out (when the key is short enough to be
  // read whole either way).
  std::string_view number = key;
  if (number.size() < kMaxExaminedBytes) {
    while (!number.empty() && number.back() == ' ')
      number.remove_suffix(1);
  }
  return numericValueOf(number);
}

namespace {

// Whether the rightmost 2 bytes of `sortRecord`, assigned to it, can be replaced by a copy of them
// into it: the record has 2 bytes or more, so that the rightmost text is a 2-byte intermediate,
// and no intermediate text is held, as between the run formation's statements. Both then take the
// 2-byte text's room before the record's old room is given back, and fail alike (14).
bool canShortcutRightmostStep(const TextStore& texts, const Text& sortRecord) {
  return sortRecord.length() >= 2 && texts.intermediateCount() == 0;
}

}  // namespace

void readKeyValues(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    Text& sortRecord = batch.sortRecords[n];
    batch.keyValues[n] = keyValueOf(services, job, sortRecord, here());
    if (canShortcutRightmostStep(texts, sortRecord)) {
      texts.assign(sortRecord, sortRecord.view().substr(sortRecord.view().size() - 2), here());
    } else {
      texts.assign(sortRecord, texts.rightmost(sortRecord, 2, here()), here());
    }
  }
}

BatchStore::BatchStore(TextStore& texts) : sortRecords(texts, kBatchSize, here()) {}

BatchStore prepareBatchStore(JobServices& services) {
  return BatchStore(services.texts);
}

void formRuns(JobServices& services, const SortJob& job, BatchStore& batch) {
  JobStep& step = services.notes.step;
  const bool numeric = job.numericKeys();
  step = JobStep::OpeningWorkFile;
  if (numeric) batch.keyValues = PositionArray<double>(kBatchSize);
  openWorkFile(services, job, batch);
  DataRecordFields fields;
  step = JobStep::OpeningDataFile;
  openDataFile(services, job, fields);
  step = JobStep::CountingRecords;
  batch.totalRecords = countRecords(services, job);

  do {
    step = JobStep::ReadingBatch;
    readBatch(services, job, fields.keyField, batch);
    if (numeric) {
      step = JobStep::ReadingKeyValues;
      readKeyValues(services, job, batch);
      step = JobStep::SortingBatch;
      numericQuicksort(services.texts, batch.keyValues, batch.sortRecords, batch.batchCount);
      step = JobStep::WritingKeyTexts;
      writeKeyTexts(services, job, batch);
    } else {
      step = JobStep::SortingBatch;
      sortByKeyText(services.texts, batch.sortRecords, batch.batchCount);
    }
    step = JobStep::WritingRun;
    writeRun(services, batch);
  } while (batch.totalRecords > batch.recordsRead);

  step = JobStep::ClosingDataFile;
  services.files.closeFiles({kDataFileNumber}, here());
}

}  // namespace zkl
