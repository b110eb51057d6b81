// Micro-benchmarks of the sort job's phases: building a sort record, the two batch sorts on full
// batches of several shapes, reading the key values of a numeric batch and writing its key texts
// back, the numeric value of a key, reading the largest job's data file into sort records and
// writing its runs, the whole run formation of that job (read, build, sort, write) and the merge
// of its 17 runs into the index file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/flattextarray.h"
#include "services/texts/positionarray.h"
#include "services/texts/textstore.h"
#include "sortjob/merge.h"
#include "sortjob/quicksort.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"

namespace zkl {
namespace {

constexpr int kKeyLength = 20;
constexpr int kNumericKeyLength = 22;
constexpr int kJobRecords = 32767;

// Key fields of `length` bytes: letters, digits and blanks, some with leading blanks.
std::vector<std::string> randomKeyFields(int count, int length, unsigned seed) {
  std::mt19937 random(seed);
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  std::vector<std::string> keys;
  for (int n = 0; n < count; ++n) {
    const auto used = 1 + random() % static_cast<unsigned>(length);
    std::string key(random() % 4 == 0 ? 2 : 0, ' ');
    while (key.size() < used)
      key += letters[random() % letters.size()];
    key.resize(static_cast<std::size_t>(length), ' ');
    keys.push_back(key);
  }
  return keys;
}

// Key fields of few distinct names in several case forms, some with leading blanks.
std::vector<std::string> dupeKeyFields(int count, int length, unsigned seed) {
  std::mt19937 random(seed);
  const char* const names[] = {"smith", "JONES", "Miller", "o'brien", "garcia", "Lee"};
  std::vector<std::string> keys;
  for (int n = 0; n < count; ++n) {
    std::string key = std::string(random() % 3 == 0 ? 1 : 0, ' ') + names[random() % 6];
    key.resize(static_cast<std::size_t>(length), ' ');
    keys.push_back(key);
  }
  return keys;
}

// Numeric key fields: amounts, exponent forms and whole numbers of both signs, placed left, right
// or between blanks.
std::vector<std::string> numericKeyFields(int count, int length, unsigned seed) {
  std::mt19937 random(seed);
  const auto next = [&random](unsigned below) { return static_cast<unsigned>(random() % below); };
  std::vector<std::string> keys;
  for (int n = 0; n < count; ++n) {
    char text[32];
    const char* sign = next(5) < 2 ? "-" : "";
    const unsigned kind = next(10);
    if (kind < 4) {
      const unsigned cents = next(1u << (3 * (1 + next(8))));
      std::snprintf(text, sizeof text, "%s%u.%02u", sign, cents / 100, cents % 100);
    } else if (kind < 7) {
      std::snprintf(text, sizeof text, "%s%u.%uE%d", sign, 1 + next(9), next(1000),
                    static_cast<int>(next(13)) - 6);
    } else {
      std::snprintf(text, sizeof text, "%s%u", sign, next(1000000000));
    }
    std::string key(text);
    const unsigned place = next(10);
    if (place < 5) key.insert(0, static_cast<std::size_t>(length) - key.size(), ' ');
    key.resize(static_cast<std::size_t>(length), ' ');
    keys.push_back(key);
  }
  return keys;
}

std::string upperCased(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return key;
}

// Sort records of a full batch made from `keys`: normalised keys followed by the record number.
std::vector<std::string> sortRecordsOf(const std::vector<std::string>& keys) {
  std::vector<std::string> records;
  int n = 0;
  for (const std::string& field : keys) {
    std::string key = field;
    key.erase(0, key.find_first_not_of(' '));
    key.resize(field.size(), ' ');
    key = upperCased(key);
    ++n;
    key += static_cast<char>(n & 0xFF);
    key += static_cast<char>(n >> 8);
    records.push_back(key);
  }
  return records;
}

// One sort record built from a key field, as the run formation builds them.
void buildSortRecord(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  SortJob job(texts);
  job.keyLength = kKeyLength;
  const std::vector<std::string> keys = randomKeyFields(256, kKeyLength, 3);
  FlatTextArray records(texts, 1);
  std::int32_t n = 0;
  for (auto _ : state) {
    const std::string& key = keys[static_cast<std::size_t>(n & 255)];
    zkl::buildSortRecord(texts, job, key, ++n, records, 1);
    benchmark::DoNotOptimize(records[1].data());
  }
}
BENCHMARK(buildSortRecord);

// The same record by the text operations one after another, for comparison.
void buildSortRecordByTextSteps(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  const std::vector<std::string> keys = randomKeyFields(256, kKeyLength, 3);
  Text sortRecord(texts);
  std::int32_t n = 0;
  for (auto _ : state) {
    const std::string& keyField = keys[static_cast<std::size_t>(n & 255)];
    Text key(texts);
    texts.assign(key, texts.trimTrailing(texts.trimLeading(keyField)));
    texts.assign(key, texts.concat(key, texts.blanks(kKeyLength - key.length())));
    texts.assign(key, texts.upperCase(key));
    texts.assign(sortRecord, texts.concat(key, texts.intText(static_cast<std::int16_t>(++n))));
    benchmark::DoNotOptimize(sortRecord.view().data());
  }
}
BENCHMARK(buildSortRecordByTextSteps);

void fill(FlatTextArray& batch, const std::vector<std::string>& records) {
  for (int n = 1; n <= static_cast<int>(records.size()); ++n)
    batch.assign(n, std::string_view(records[static_cast<std::size_t>(n - 1)]));
}

// sortByKeyText on a full batch of 2000 sort records of key length 20. range(0): 0 random keys, 1
// already sorted, 2 in reverse order, 3 few distinct keys.
void sortByKeyTextBatch(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  FlatTextArray batch(texts, kBatchSize);
  PositionArray<std::int16_t> order(kBatchSize);
  const auto shape = state.range(0);
  std::vector<std::string> records =
      sortRecordsOf(shape == 3 ? dupeKeyFields(kBatchSize, kKeyLength, 1)
                               : randomKeyFields(kBatchSize, kKeyLength, 1));
  if (shape == 1) std::sort(records.begin(), records.end());
  if (shape == 2) std::sort(records.rbegin(), records.rend());
  fill(batch, records);
  for (auto _ : state) {
    sortByKeyText(texts, batch, kBatchSize, order);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(sortByKeyTextBatch)->ArgName("shape")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Key values of a full batch, as the kit's numeric jobs hold them: amounts (many equal), exponent
// forms, whole numbers.
PositionArray<double> keyValues(bool sorted) {
  const std::vector<std::string> keys = numericKeyFields(kBatchSize, kNumericKeyLength, 2);
  PositionArray<double> values(kBatchSize);
  for (int n = 1; n <= kBatchSize; ++n)
    values[n] = numericValueOf(keys[static_cast<std::size_t>(n - 1)]);
  if (sorted) std::sort(values.data() + 1, values.data() + kBatchSize + 1);
  return values;
}

// numericQuicksort on a full batch of 2000 values and their 2-byte sort records; range(0) 1:
// already in ascending order.
void numericQuicksortBatch(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  FlatTextArray batch(texts, kBatchSize);
  PositionArray<std::int16_t> order(kBatchSize);
  const PositionArray<double> values = keyValues(state.range(0) == 1);
  std::vector<std::string> records;
  for (int n = 1; n <= kBatchSize; ++n)
    records.push_back({static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)});
  fill(batch, records);
  PositionArray<double> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = values;
    state.ResumeTiming();
    numericQuicksort(texts, work, batch, kBatchSize, order);
  }
}
BENCHMARK(numericQuicksortBatch)->ArgName("sorted")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The services of a job on real files, for the phases that need a job.
struct JobBench {
  JobBench() : job(texts), batch(texts) {}
  CallSites sites;
  TextStore texts{sites};
  NumText numbers{texts};
  platform::PosixFileSystem fs;
  RecordFiles files{fs, texts};
  JobServices services{texts, numbers, files};
  SortJob job;
  BatchStore batch;

  // Makes the job numeric with 22-byte keys and the batch a full one, its key values' table made
  // (and, with `keepDigits`, the table of the digits its readings keep, as in the run formation);
  // returns the sort records of such a batch, to fill it with before each pass.
  std::vector<std::string> numericBatch(bool keepDigits) {
    job.keyLength = kNumericKeyLength;
    batch.keyValues = PositionArray<double>(kBatchSize);
    if (keepDigits) batch.readDigits = PositionArray<ReadDigits>(kBatchSize);
    batch.batchCount = kBatchSize;
    return sortRecordsOf(numericKeyFields(kBatchSize, kNumericKeyLength, 4));
  }
};

// The numeric pre-pass of a full batch of 22-byte numeric keys, as the run formation makes it: each
// key's value read, with the digits the reading keeps, and each record cut to its record number.
void readKeyValuesBatch(benchmark::State& state) {
  JobBench b;
  const std::vector<std::string> records = b.numericBatch(true);
  for (auto _ : state) {
    state.PauseTiming();
    fill(b.batch.sortRecords, records);
    state.ResumeTiming();
    readKeyValues(b.services, b.job, b.batch);
  }
}
BENCHMARK(readKeyValuesBatch)->Unit(benchmark::kMicrosecond);

// The numeric post-pass of a full batch of 22-byte numeric keys: each value's key text written back
// into its sort record in key order. Before each pass, untimed, the batch is made as the run
// formation makes it: its sort records built, their key values read (readKeyValues) and the batch
// sorted (numericQuicksort). range(0) 1: the readings keep their digits, as in the run formation,
// so that key texts can be taken from them; 0: every key text is worked out from its value.
void writeKeyTextsBatch(benchmark::State& state) {
  JobBench b;
  const std::vector<std::string> records = b.numericBatch(state.range(0) == 1);
  for (auto _ : state) {
    state.PauseTiming();
    fill(b.batch.sortRecords, records);
    readKeyValues(b.services, b.job, b.batch);
    numericQuicksort(b.texts, b.batch.keyValues, b.batch.sortRecords, kBatchSize, b.batch.order);
    b.batch.workValues.clear();
    state.ResumeTiming();
    writeKeyTexts(b.services, b.job, b.batch);
  }
}
BENCHMARK(writeKeyTextsBatch)->ArgName("digits")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The numeric value of a 22-byte key text of a sort record, as the run formation reads it
// (keyValueOf), and by the leftmost text and NumText::numericValue.
std::vector<std::string> numericSortRecords() {
  const char* keys[] = {"12345.67", "-0.00042", "987654321", "1.5E+3", "-7.25E-2", "42"};
  std::vector<std::string> records;
  for (const char* key : keys) {
    std::string record(key);
    record.resize(22, ' ');
    records.push_back(record + std::string("\x01\x00", 2));  // record number 1
  }
  return records;
}

void keyValue(benchmark::State& state) {
  JobBench b;
  b.job.keyLength = 22;
  const std::vector<std::string> records = numericSortRecords();
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keyValueOf(b.services, b.job, records[static_cast<std::size_t>(n)]));
    n = n == 5 ? 0 : n + 1;
  }
}
BENCHMARK(keyValue);

void keyValueByTextSteps(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  NumText numbers(texts);
  TextArray records(texts, 5);
  const std::vector<std::string> bytes = numericSortRecords();
  for (int n = 0; n < 6; ++n)
    texts.assign(records[n], std::string_view(bytes[static_cast<std::size_t>(n)]));
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(numbers.numericValue(texts.leftmost(records[n], 22)));
    n = n == 5 ? 0 : n + 1;
  }
}
BENCHMARK(keyValueByTextSteps);

// A temporary directory holding the data file of a 32,767-record job of 128-byte records, its key
// at byte 8, for as long as it lives; it is the current directory meanwhile.
class JobDirectory {
 public:
  JobDirectory(const std::vector<std::string>& keys, const char* name)
      : dir_(std::filesystem::temp_directory_path() /
             (std::string("zkl-bench-") + name + "-" + std::to_string(getpid()))),
        before_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    std::ofstream data("DATA.DAT", std::ios::binary);
    for (const std::string& key : keys)
      data << "prefix: " << key << std::string(120 - key.size(), '.');
  }
  ~JobDirectory() {
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path before_;
};

void setJob(JobBench& b, bool numeric, int keyLength) {
  b.texts.assign(b.job.dataFileName, "DATA.DAT");
  b.texts.assign(b.job.keyType, numeric ? "N" : "T");
  b.job.recordLength = 128;
  b.job.keyLength = static_cast<std::int16_t>(keyLength);
  b.job.keyOffset = 8;
}

// The first phase of the run formation of a 32,767-record job, on real files: every record of the
// data file read as the run formation reads it (its bytes taken where the record files hold them,
// one readRecord for each block) and its sort record built into the batch, positions 1..2000 in
// turn. The data file is opened, untimed, before each pass.
void readDataOfAFullJob(benchmark::State& state) {
  const JobDirectory dir(randomKeyFields(kJobRecords, kKeyLength, 7), "read");
  for (auto _ : state) {
    state.PauseTiming();
    JobBench b;
    setJob(b, false, kKeyLength);
    RecordField prefixField;
    RecordField keyField;
    RecordField restField;
    b.files.openFile("DATA.DAT", kDataFileNumber, 128, FileMode::RandomAccessReadOnly);
    b.files.startFieldLayout(kDataFileNumber);
    b.files.mapField(8, prefixField);
    b.files.mapField(kKeyLength, keyField);
    b.files.mapField(128 - 8 - kKeyLength, restField);
    state.ResumeTiming();
    std::int32_t read = 0;
    const auto position = [&read] { return (read - 1) % kBatchSize + 1; };
    while (read < kJobRecords) {
      const RecordFiles::HeldSpan held = b.files.heldRecords(kDataFileNumber, read + 1);
      if (held.count == 0) {
        ++read;
        b.files.readRecord(kDataFileNumber, read);
        buildSortRecord(b.texts, b.job, keyField.view(), read, b.batch.sortRecords, position());
        continue;
      }
      const std::int32_t count = std::min(held.count, kJobRecords - read);
      for (std::int32_t i = 0; i < count; ++i) {
        ++read;
        const char* const record = held.bytes + static_cast<std::size_t>(i) * 128;
        buildSortRecord(b.texts, b.job, std::string_view(record + 8, kKeyLength), read,
                        b.batch.sortRecords, position());
      }
      b.files.readRecord(kDataFileNumber, read);
    }
    benchmark::DoNotOptimize(b.batch.sortRecords[1].data());
  }
}
BENCHMARK(readDataOfAFullJob)->Unit(benchmark::kMillisecond);

// A batch of sort records laid out as a run: record i is sortRecords[order[i + 1]], whole.
class BatchRun final : public RecordFiles::RecordSource {
 public:
  explicit BatchRun(const BatchStore& batch) : batch_(batch) {}
  void put(std::int32_t first, std::int32_t count, char* out) const override {
    for (std::int32_t i = first; i < first + count; ++i) {
      const std::string_view record = batch_.sortRecords[batch_.order[i + 1]];
      out = std::copy(record.begin(), record.end(), out);
    }
  }

 private:
  const BatchStore& batch_;
};

// The last phase of the run formation of a 32,767-record job, on real files: its 17 runs of
// 22-byte records written to the work file, each from a batch of sort records in its order (a
// shuffle) in one writeRecords call and written out by flushWrites, then the work file closed. The
// work file is opened, untimed, before each pass and deleted after it.
void writeRunsOfAFullJob(benchmark::State& state) {
  const JobDirectory dir({}, "write");
  const std::vector<std::string> records =
      sortRecordsOf(randomKeyFields(kBatchSize, kKeyLength, 8));
  std::vector<std::int16_t> shuffled(kBatchSize);
  for (int n = 0; n < kBatchSize; ++n)
    shuffled[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(n + 1);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(9));
  for (auto _ : state) {
    state.PauseTiming();
    JobBench b;
    fill(b.batch.sortRecords, records);
    for (int n = 1; n <= kBatchSize; ++n)
      b.batch.order[n] = shuffled[static_cast<std::size_t>(n - 1)];
    b.files.openFile("RUNSPOOL.IC", kWorkFileNumber, kKeyLength + 2, FileMode::RandomAccess);
    b.files.startFieldLayout(kWorkFileNumber);
    b.files.mapField(kKeyLength + 2, b.batch.runRecordField);
    b.files.batchWrites(kWorkFileNumber);
    state.ResumeTiming();
    std::int32_t written = 0;
    while (written < kJobRecords) {
      const std::int32_t count = std::min(kBatchSize, kJobRecords - written);
      b.files.writeRecords(kWorkFileNumber, written + 1, count, BatchRun(b.batch));
      b.files.flushWrites(kWorkFileNumber);
      written += count;
    }
    b.files.closeFiles();
    state.PauseTiming();
    std::filesystem::remove("RUNSPOOL.IC");
    state.ResumeTiming();
  }
}
BENCHMARK(writeRunsOfAFullJob)->Unit(benchmark::kMillisecond);

// The run formation of a 32,767-record job, on real files: the data file read, 17 batches built,
// sorted and written as runs. range(0) 1: numeric keys of 22 bytes (each key's value read and
// its key text written back), else random text keys of 20 bytes.
void formRunsOfAFullJob(benchmark::State& state) {
  const bool numeric = state.range(0) == 1;
  const JobDirectory dir(numeric ? numericKeyFields(kJobRecords, kNumericKeyLength, 6)
                                 : randomKeyFields(kJobRecords, kKeyLength, 6),
                         "form");
  for (auto _ : state) {
    JobBench b;
    setJob(b, numeric, numeric ? kNumericKeyLength : kKeyLength);
    formRuns(b.services, b.job, b.batch);
    state.PauseTiming();
    b.files.closeFiles();
    std::filesystem::remove("RUNSPOOL.IC");
    state.ResumeTiming();
  }
}
BENCHMARK(formRunsOfAFullJob)->ArgName("numeric")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The merge of a 32,767-record job (17 runs) into the index file, on real files; the runs are
// formed, untimed, before each merge. range(0) 1: numeric keys (amounts in 20 bytes).
void mergeRunsOfAFullJob(benchmark::State& state) {
  const bool numeric = state.range(0) == 1;
  std::vector<std::string> keys = randomKeyFields(kJobRecords, kKeyLength, 5);
  if (numeric) {
    std::mt19937 random(4);
    for (std::string& key : keys) {
      char number[32];
      std::snprintf(number, sizeof number, "%-20.2f",
                    1 + static_cast<double>(random() % 10000000) / 100);
      key = number;
    }
  }
  const JobDirectory dir(keys, "merge");
  for (auto _ : state) {
    state.PauseTiming();
    JobBench b;
    setJob(b, numeric, kKeyLength);
    formRuns(b.services, b.job, b.batch);
    state.ResumeTiming();
    mergeRuns(b.services, b.job, b.batch);
  }
}
BENCHMARK(mergeRunsOfAFullJob)->ArgName("numeric")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zkl
