// The run formation: the work file and the data file opened and the records counted, each batch
// read into sort records, its numeric keys read and written back around the sort, and the batch
// written as a run; and the model of the most room a batch takes. The sort records themselves are
// sortrecord.cpp's, the sort quicksort.cpp's.
//
// Sections, in this order:
//   Set-up and reading: the files opened, the records counted, a batch read (readBatch).
//   Numeric keys: the values read (readKeyValues), the key texts written back (writeKeyTexts),
//     each with its fast path's guard.
//   The end of a batch: the data file checked unchanged, the run written (RunRecords, writeRun).
//   The batch store and the run formation: BatchStore, prepareBatchStore, formRuns.
//   The batch's peak room: largestKeyLengthThatFits, from the rooms the guards use.
#include "sortjob/runs.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "services/frame/failure.h"
#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/textbytes.h"
#include "sortjob/files.h"
#include "sortjob/modules.h"
#include "sortjob/quicksort.h"
#include "sortjob/sortrecord.h"

namespace zkl {
namespace {

// The sites of the calls of the run formation (here() on the line of the call).
constexpr ModuleCallSites<kRunsModule> here{};

// The fields of a data record; only keyField takes part in the sort.
struct DataRecordFields {
  RecordField prefixField;
  RecordField keyField;
  RecordField restField;
};

// Opens the work file and maps its whole record.
void openWorkFile(JobServices& services, const SortJob& job, BatchStore& batch) {
  RecordFiles& files = services.files;
  const int recordLength = job.sortRecordLength();
  files.openFile(kWorkFileName, kWorkFileNumber, recordLength, FileMode::RandomAccess,
                 tagOf(FileRole::WorkFile), here());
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
                  DistinctFile::named(kIndexFileName, FailureNumber::PathFileAccessError,
                                      tagOf(FileRole::IndexFile))},
                 tagOf(FileRole::DataFile), here());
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
  const auto records = static_cast<long double>(countedRecords(bytes, job.recordLength));
  return services.numbers.roundToInt16(records, here());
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
                      batch.batchCount, here());
      continue;
    }
    const std::int32_t count = std::min(
        {held.count, kBatchSize - batch.batchCount, batch.totalRecords - batch.recordsRead});
    for (std::int32_t i = 0; i < count; ++i) {
      ++batch.recordsRead;
      ++batch.batchCount;
      const char* const record = held.bytes + static_cast<std::size_t>(i) * recordLength;
      buildSortRecord(services.texts, job, std::string_view(record + keyOffset, keyLength),
                      batch.recordsRead, batch.sortRecords, batch.batchCount, here());
    }
    files.readRecord(kDataFileNumber, batch.recordsRead, here());  // held: no transfer
  }
}

// ---------------------------------------------------------------------------------------------
// Numeric keys: the values read, the key texts written back

// Whether leaving a sort record of `recordBytes` bytes its rightmost 2 bytes by a copy within its
// slot leaves the store as the steps would: there they are an intermediate text assigned to the
// record, which takes its room before the record's old room is given back. With 2 bytes or more to
// take and the store surely holding the 2 bytes, neither can fail.
bool canShortcutRightmostSteps(const TextStore& texts, std::size_t recordBytes) noexcept {
  return recordBytes >= static_cast<std::size_t>(kRecordNumberBytes) &&
         texts.surelyHolds(TextStore::roomOfText(kRecordNumberBytes));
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
      char* const slot = sortRecords.slotFor(n, kRecordNumberBytes);
      std::memmove(slot, slot + sortRecord.size() - kRecordNumberBytes, kRecordNumberBytes);
      sortRecords.setCopied(n, kRecordNumberBytes);
    } else {
      sortRecords.assign(n, texts.rightmost(sortRecord, kRecordNumberBytes, here()), here());
    }
  }
}

namespace {

// The room writeKeyTexts' steps take at their peak for one record beyond the key text the text
// variable holds from the record before: the text of the number and t, or t and the key text of
// step 2 that takes its place, each at most kMaxKeyTextLength bytes.
constexpr std::int32_t kRoomOfKeyTextWork = 2 * TextStore::roomOfText(kMaxKeyTextLength);

// Whether writeKeyTexts' steps for one record of `recordLength` bytes can be left out: the value
// has a key text (so the steps do not fail with 5) and the store surely holds the most room the
// steps take at a time beyond what it holds as they start: kRoomOfKeyTextWork, the padded key text
// and the new sort record (the steps hold less beside the last two). Then one copy of the finished
// record and one into `number` leave the store as the steps do.
bool canShortcutKeyTextSteps(const TextStore& texts, const SortJob& job, int recordLength,
                             const std::optional<KeyText>& keyText) {
  return keyText && texts.surelyHolds(kRoomOfKeyTextWork + TextStore::roomOfText(job.keyLength) +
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

// ---------------------------------------------------------------------------------------------
// The end of a batch: the data file checked, the run written

// Once the last data record has been read: the data file's length and times must be those of the
// count. Any change since (a write, a cut, a name given or taken) fails with 57 "Device I/O error",
// for the records read may not be those of one state of the file, and the index would not describe
// it.
void checkDataFileUnchanged(JobServices& services) {
  const FileVersion now = services.files.fileVersion(kDataFileNumber, here());
  const FileVersion& counted = services.dataFile.counted;
  if (now == counted) return;
  raise(FailureNumber::DeviceIOError, [&] {
    return FailureDetail{tagOf(FileRole::DataFile),
                         cause::FileChanged{.path = services.notes.dataFilePath,
                                            .countedLength = counted.length,
                                            .length = now.length}};
  });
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// The batch store and the run formation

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

// ---------------------------------------------------------------------------------------------
// The batch's peak room

int largestKeyLengthThatFits(std::int32_t capacity, std::int32_t fixedRoom,
                             std::int32_t workNameLength, std::int32_t totalRecords, bool numeric) {
  const auto room = [](std::int64_t length) {
    return static_cast<std::int64_t>(TextStore::roomOfText(static_cast<std::int32_t>(length)));
  };
  const std::int64_t n = std::clamp(totalRecords, 1, kBatchSize);
  const bool laterBatches = totalRecords > kBatchSize;
  const auto need = [&](int k) {
    const int recordLength = k + kRecordNumberBytes;
    const std::int64_t record = room(recordLength);
    // The sort holds its copies beside the batch. Making the last record holds its steps' room
    // beside the others: after the first batch, beside the record of the batch before that it
    // replaces too.
    const std::int64_t sorting = n * record + sortRoomOf(recordLength);
    const std::int64_t making = (laterBatches ? n : n - 1) * record + roomToBuildSortRecord(k);
    std::int64_t peak = std::max(sorting, making);
    if (numeric) {
      // Writing back the last key text: beside the other records and the last one's 2 bytes, the
      // key text held from the record before (at most k bytes) and the steps' work on the number.
      // The padded key text and the new record come once that work is given back, and take no
      // more than the batch with the sort's copies.
      peak = std::max(peak,
                      (n - 1) * record + room(kRecordNumberBytes) + room(k) + kRoomOfKeyTextWork);
    }
    return peak + TextStore::roomOfFileBlock(recordLength, workNameLength);
  };
  int largest = -1;
  for (int k = 0; k <= kMaxKeyLength && fixedRoom + need(k) <= capacity; ++k)
    largest = k;
  return largest;
}

}  // namespace zkl
