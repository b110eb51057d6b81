#include "sortjob/runs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "services/numtext.h"
#include "services/recordfiles.h"
#include "sortjob/merge.h"
#include "sortjob/quicksort.h"

namespace zkl {
namespace {

// The numeric value of a text examines at most this many bytes from the start of the number.
constexpr std::size_t kMaxExaminedBytes = 255;

// The most room building one sort record of key length k takes in the text store at a time,
// beside the record it replaces: the key text being built (k bytes), the record number's text
// (2 bytes) and the sort record made of the two (k + 2 bytes). Each earlier step holds less: two
// texts of at most k bytes, or the key, its fill of blanks and the two joined (at most
// k + 6 + room(k)).
std::int32_t roomToBuild(int keyLength) {
  return TextStore::roomOfText(keyLength) + TextStore::roomOfText(2) +
         TextStore::roomOfText(keyLength + 2);
}

// The fields of a data record; only keyField takes part in the sort.
struct DataRecordFields {
  RecordField prefixField;
  RecordField keyField;
  RecordField restField;
};

// Opens the work file and maps its whole record.
void openWorkFile(JobServices& services, const SortJob& job, BatchStore& batch) {
  const int recordLength = job.keyLength + 2;
  services.files.openFile(kWorkFileName, kWorkFileNumber, recordLength, FileMode::RandomAccess);
  services.files.startFieldLayout(kWorkFileNumber);
  services.files.mapField(recordLength, batch.runRecordField);
  services.files.batchWrites(kWorkFileNumber);
}

// Opens the data file for reading and maps its prefix, key and rest, in this order.
void openDataFile(JobServices& services, const SortJob& job, DataRecordFields& fields) {
  services.files.openFile(job.dataFileName, kDataFileNumber, job.recordLength,
                          FileMode::RandomAccessReadOnly);
  // The data file is never written: it must be neither the work file nor the index file, which
  // the job writes over.
  if (services.files.namesOpenFile(kWorkFileName, kDataFileNumber)) {
    raise(FailureNumber::FileAlreadyOpen);
  }
  if (services.files.namesOpenFile(kIndexFileName, kDataFileNumber)) {
    raise(FailureNumber::PathFileAccessError);
  }
  services.files.startFieldLayout(kDataFileNumber);
  services.files.mapField(job.keyOffset, fields.prefixField);
  services.files.mapField(job.keyLength, fields.keyField);
  services.files.mapField(job.recordLength - job.keyLength - job.keyOffset, fields.restField);
}

// The records of the data file: its length over the record length, rounded half to even.
std::int32_t countRecords(JobServices& services, const SortJob& job) {
  const long double length = services.files.fileLength(kDataFileNumber);
  return services.numbers.roundToInt16(length / static_cast<long double>(job.recordLength));
}

// Reads the next batch of up to BatchSize data records into sortRecords[1..batchCount].
void readBatch(JobServices& services, const SortJob& job, const RecordField& keyField,
               BatchStore& batch) {
  std::string bytes;
  while (batch.batchCount < BatchSize && batch.recordsRead < batch.totalRecords) {
    ++batch.recordsRead;
    ++batch.batchCount;
    services.files.readRecord(kDataFileNumber, batch.recordsRead);
    buildSortRecord(services.texts, job, keyField, batch.recordsRead,
                    batch.sortRecords[batch.batchCount], bytes);
  }
}

double& valueAt(BatchStore& batch, std::int32_t position) {
  return batch.keyValues[static_cast<std::size_t>(position)];
}

// Numeric jobs, before the sort: each key text's value goes to keyValues, and the sort record keeps
// only its record number (copied over it, which takes the same room as the steps' rightmost text).
void readKeyValues(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    Text& sortRecord = batch.sortRecords[n];
    valueAt(batch, n) = keyValueOf(services, job, sortRecord);
    if (sortRecord.length() >= 2 && texts.intermediateCount() == 0) {
      texts.assign(sortRecord, sortRecord.view().substr(sortRecord.view().size() - 2));
    } else {
      texts.assign(sortRecord, texts.rightmost(sortRecord, 2));
    }
  }
}

// The most room the post-pass takes for one record at a time beyond what the store holds as it
// starts on it: two texts of at most 24 bytes (the text of a number and t, or t and the key text
// that takes its place) and the padded key text and the new sort record (the steps hold less
// beside them).
std::int32_t roomToWriteKeyText(int keyLength) {
  return 2 * TextStore::roomOfText(kMaxKeyTextLength) + TextStore::roomOfText(keyLength) +
         TextStore::roomOfText(keyLength + 2);
}

}  // namespace

void writeKeyTexts(JobServices& services, const SortJob& job, BatchStore& batch) {
  TextStore& texts = services.texts;
  Text number(texts);
  std::string bytes;
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    Text& sortRecord = batch.sortRecords[n];
    const std::optional<KeyText> keyText = keyTextFor(valueAt(batch, n), job.keyLength);
    if (keyText && texts.intermediateCount() == 0 &&
        texts.freeRoom() >= roomToWriteKeyText(job.keyLength)) {
      // Only the room `number` holds matters: a copy into it that takes the room its old text gives
      // back changes nothing in the store and is left out.
      const std::string_view key = keyText->view();
      if (TextStore::roomOfText(keyText->length) != TextStore::roomOfText(number.length())) {
        texts.assign(number, key);
      }
      bytes.assign(key);
      bytes.resize(static_cast<std::size_t>(job.keyLength), ' ');
      bytes.append(sortRecord.view());
      texts.assign(sortRecord, std::string_view(bytes));
      continue;
    }
    texts.assign(number, texts.trimLeading(services.numbers.textOfNumber(valueAt(batch, n))));
    if (keyText && keyText->step == KeyTextStep::Shortest) {
      texts.assign(number, texts.makeText(keyText->view()));
    }
    Text padded = texts.concat(number, texts.blanks(job.keyLength - number.length()));
    texts.assign(sortRecord, texts.concat(std::move(padded), sortRecord));
  }
}

namespace {

// Writes sortRecords[1..batchCount] as the next run and counts it.
void writeRun(JobServices& services, BatchStore& batch) {
  for (std::int32_t n = 1; n <= batch.batchCount; ++n) {
    services.files.assignLeft(batch.sortRecords[n], batch.runRecordField);
    services.files.writeRecord(kWorkFileNumber, batch.recordsWritten + n);
  }
  services.files.flushWrites(kWorkFileNumber);  // the run is in the work file
  batch.recordsWritten += batch.batchCount;
  ++batch.runCount;
  batch.batchCount = 0;
}

}  // namespace

// Makes `sortRecord` the sort record of data record `recordNumber`, whose bytes are in the data
// file's record buffer: the key field trimmed at both ends, filled up with blanks, upper-cased,
// then the record number's 2-byte integer text. The record is built in `bytes` and copied once;
// when the store might lack the room that the text operations of these steps take, the steps
// themselves run, so that they fail where they would.
void buildSortRecord(TextStore& texts, const SortJob& job, const RecordField& keyField,
                     std::int32_t recordNumber, Text& sortRecord, std::string& bytes) {
  const std::string_view field = keyField.view();
  std::size_t first = 0;
  std::size_t end = field.size();
  while (first < end && field[first] == ' ')
    ++first;
  while (end > first && field[end - 1] == ' ')
    --end;
  if (job.keyLength < 0 || end - first > static_cast<std::size_t>(job.keyLength) ||
      texts.intermediateCount() > 0 || texts.freeRoom() < roomToBuild(job.keyLength)) {
    Text key(texts);
    texts.assign(key, texts.trimTrailing(texts.trimLeading(keyField)));
    texts.assign(key, texts.concat(key, texts.blanks(job.keyLength - key.length())));
    texts.assign(key, texts.upperCase(key));
    texts.assign(sortRecord,
                 texts.concat(key, texts.intText(static_cast<std::int16_t>(recordNumber))));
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
  texts.assign(sortRecord, std::string_view(bytes));
}

double keyValueOf(JobServices& services, const SortJob& job, const Text& sortRecord,
                  CallSite site) {
  TextStore& texts = services.texts;
  texts.sites().note(site);
  const int keyLength = std::max(0, static_cast<int>(job.keyLength));
  const std::string_view key = sortRecord.view().substr(
      0, std::min(sortRecord.view().size(), static_cast<std::size_t>(keyLength)));
  const std::int32_t room = TextStore::roomOfText(static_cast<std::int32_t>(key.size())) +
                            TextStore::roomOfText(static_cast<std::int32_t>(key.size()) + 1);
  if (job.keyLength < 0 || texts.intermediateCount() > 0 || texts.freeRoom() < room) {
    return services.numbers.numericValue(texts.leftmost(sortRecord, job.keyLength, site), site);
  }
  // The service reads the key followed by a byte 0, as numericValueOf reads the end of its bytes.
  // Blanks between the last other byte and that end are skipped or end the number as the end does,
  // so they are left out (when the key is short enough to be read whole either way).
  std::string_view number = key;
  if (number.size() < kMaxExaminedBytes) {
    while (!number.empty() && number.back() == ' ')
      number.remove_suffix(1);
  }
  return numericValueOf(number);
}

BatchStore::BatchStore(TextStore& texts) : sortRecords(texts, BatchSize) {}

BatchStore prepareBatchStore(JobServices& services) {
  return BatchStore(services.texts);
}

void formRuns(JobServices& services, const SortJob& job, BatchStore& batch) {
  const bool numeric = job.numericKeys();
  if (numeric) batch.keyValues.assign(BatchSize + 1, 0.0);
  openWorkFile(services, job, batch);
  DataRecordFields fields;
  openDataFile(services, job, fields);
  batch.totalRecords = countRecords(services, job);

  do {
    readBatch(services, job, fields.keyField, batch);
    if (numeric) {
      readKeyValues(services, job, batch);
      numericQuicksort(services.texts, batch.keyValues, batch.sortRecords, batch.batchCount);
      writeKeyTexts(services, job, batch);
    } else {
      textQuicksort(services.texts, batch.sortRecords, batch.batchCount);
    }
    writeRun(services, batch);
  } while (batch.totalRecords > batch.recordsRead);

  services.files.closeFiles({kDataFileNumber});
}

}  // namespace zkl
