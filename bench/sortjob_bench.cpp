// Micro-benchmarks of the sort job's hot paths: building a sort record, the two batch quicksorts on
// a full batch in random and in sorted order, the numeric value of a key, and the merge of a
// 32,767-record job's runs into the index file.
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
#include "services/numtext.h"
#include "services/positionarray.h"
#include "services/recordfiles.h"
#include "services/textstore.h"
#include "sortjob/merge.h"
#include "sortjob/quicksort.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"

namespace zkl {
namespace {

constexpr int kKeyLength = 20;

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

// Sort records of a full batch: normalised keys followed by the record number, all different.
std::vector<std::string> sortRecords(bool sorted) {
  std::vector<std::string> records;
  int n = 0;
  for (std::string key : randomKeyFields(kBatchSize, kKeyLength, 1)) {
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    ++n;
    key += static_cast<char>(n & 0xFF);
    key += static_cast<char>(n >> 8);
    records.push_back(key);
  }
  if (sorted) std::sort(records.begin(), records.end());
  return records;
}

PositionArray<double> keyValues(bool sorted) {
  std::mt19937 random(2);
  PositionArray<double> values(kBatchSize);
  for (int n = 1; n <= kBatchSize; ++n)
    values[n] = static_cast<double>(random() % 100000) / 100.0;
  if (sorted) std::sort(values.data() + 1, values.data() + kBatchSize + 1);
  return values;
}

// One sort record built from a key field in a record buffer, as the run formation builds them.
void buildSortRecord(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  SortJob job(texts);
  job.keyLength = kKeyLength;
  const std::vector<std::string> keys = randomKeyFields(256, kKeyLength, 3);
  auto buffer = std::make_shared<RecordBuffer>();
  buffer->bytes.resize(kKeyLength);
  RecordField keyField;
  keyField.bind(buffer, 0, kKeyLength);
  Text sortRecord(texts);
  std::string scratch;
  std::int32_t n = 0;
  for (auto _ : state) {
    const std::string& key = keys[static_cast<std::size_t>(n & 255)];
    std::copy(key.begin(), key.end(), buffer->bytes.begin());
    zkl::buildSortRecord(texts, job, keyField, ++n, sortRecord, scratch);
    benchmark::DoNotOptimize(sortRecord.view().data());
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

void fill(TextStore& texts, TextArray& batch, const std::vector<std::string>& records) {
  for (int n = 1; n <= static_cast<int>(records.size()); ++n)
    texts.assign(batch[n], std::string_view(records[static_cast<std::size_t>(n - 1)]));
}

// sortByKeyText on a full batch of 2000 sort records of key length 20; range(0) 1: already sorted.
void sortByKeyTextBatch(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  TextArray batch(texts, kBatchSize);
  const std::vector<std::string> records = sortRecords(state.range(0) == 1);
  for (auto _ : state) {
    state.PauseTiming();
    fill(texts, batch, records);
    state.ResumeTiming();
    sortByKeyText(texts, batch, kBatchSize);
  }
}
BENCHMARK(sortByKeyTextBatch)->ArgName("sorted")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// numericQuicksort on a full batch of 2000 values and their 2-byte sort records; range(0) 1:
// already in ascending order.
void numericQuicksortBatch(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  TextArray batch(texts, kBatchSize);
  const PositionArray<double> values = keyValues(state.range(0) == 1);
  std::vector<std::string> records;
  for (int n = 1; n <= kBatchSize; ++n)
    records.push_back({static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)});
  PositionArray<double> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = values;
    fill(texts, batch, records);
    state.ResumeTiming();
    numericQuicksort(texts, work, batch, kBatchSize);
  }
}
BENCHMARK(numericQuicksortBatch)->ArgName("sorted")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The numeric value of a 22-byte key text of a sort record, as the run formation and the merge
// read it (keyValueOf), and by the leftmost text and NumText::numericValue.
std::vector<std::string> numericSortRecords() {
  const char* keys[] = {"12345.67", "-0.00042", "987654321", "1.5E+3", "-7.25E-2", "42"};
  std::vector<std::string> records;
  for (const char* key : keys) {
    std::string record(key);
    record.resize(22, ' ');
    records.push_back(record + "\x01\x00");
  }
  return records;
}

void keyValue(benchmark::State& state) {
  CallSites sites;
  TextStore texts(sites);
  NumText numbers(texts);
  platform::PosixFileSystem fs;
  RecordFiles files(fs, texts);
  JobServices services{texts, numbers, files};
  SortJob job(texts);
  job.keyLength = 22;
  TextArray records(texts, 5);
  const std::vector<std::string> bytes = numericSortRecords();
  for (int n = 0; n < 6; ++n)
    texts.assign(records[n], std::string_view(bytes[static_cast<std::size_t>(n)]));
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keyValueOf(services, job, records[n]));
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

// The merge of a 32,767-record job (17 runs) into the index file, on real files in a temporary
// directory; the runs are formed, untimed, before each merge. range(0) 1: numeric keys.
void mergeRunsOfAFullJob(benchmark::State& state) {
  const bool numeric = state.range(0) == 1;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zkl-merge-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    std::ofstream data("DATA.DAT", std::ios::binary);
    std::mt19937 random(4);
    const std::vector<std::string> keys = randomKeyFields(32767, kKeyLength, 5);
    for (const std::string& key : keys) {
      char number[32];
      std::snprintf(number, sizeof number, "%-20.2f",
                    1 + static_cast<double>(random() % 10000000) / 100);
      data << "prefix: " << (numeric ? std::string(number) : key) << std::string(100, '.');
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    CallSites sites;
    TextStore texts(sites);
    NumText numbers(texts);
    platform::PosixFileSystem fs;
    RecordFiles files(fs, texts);
    JobServices services{texts, numbers, files};
    BatchStore batch(texts);
    SortJob job(texts);
    texts.assign(job.dataFileName, "DATA.DAT");
    texts.assign(job.keyType, numeric ? "N" : "T");
    job.recordLength = 128;
    job.keyLength = kKeyLength;
    job.keyOffset = 8;
    formRuns(services, job, batch);
    state.ResumeTiming();
    mergeRuns(services, job, batch);
  }
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
}
BENCHMARK(mergeRunsOfAFullJob)->ArgName("numeric")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zkl
