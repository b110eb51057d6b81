// A sort job on real files: the program's services on a fresh temporary directory that is the
// current directory, data files made from key texts, and the work and index files read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"
#include "sortjob/runs.h"
#include "sortjob/sortjob.h"
#include "support/failures.h"
#include "support/temp_dir.h"

namespace zkl::testing {

// The layout of a job's data records.
struct Layout {
  int recordLength;
  int keyOffset;
  int keyLength;
};

// A sort record: the key text, then the record number as 2 bytes, low byte first.
inline std::string sortRecord(const std::string& key, int recordNumber) {
  std::string bytes = key;
  bytes.push_back(static_cast<char>(recordNumber & 0xFF));
  bytes.push_back(static_cast<char>((recordNumber >> 8) & 0xFF));
  return bytes;
}

// The record number at the end of a sort record, or of a whole index record.
inline int recordNumberOf(std::string_view record) {
  const auto low = static_cast<unsigned char>(record[record.size() - 2]);
  const auto high = static_cast<unsigned char>(record[record.size() - 1]);
  return static_cast<std::int16_t>(low | (high << 8));
}

// Sets `job` (whose texts `store` holds): data file `name`, the layout and the key type.
inline void setJob(TextStore& store, SortJob& job, const Layout& layout,
                   std::string_view keyType = "T", std::string_view name = "DATA.DAT") {
  store.assign(job.dataFileName, name);
  store.assign(job.keyType, keyType);
  job.recordLength = static_cast<std::int16_t>(layout.recordLength);
  job.keyOffset = static_cast<std::int16_t>(layout.keyOffset);
  job.keyLength = static_cast<std::int16_t>(layout.keyLength);
}

// The bytes of a data file: one record per key, the key at the key offset (cut or filled up with
// blanks to the key length), every other byte '#'.
inline std::string dataRecords(const Layout& layout, const std::vector<std::string>& keys) {
  std::string bytes;
  for (const std::string& key : keys) {
    std::string record(static_cast<std::size_t>(layout.recordLength), '#');
    std::string field = key.substr(0, static_cast<std::size_t>(layout.keyLength));
    field.resize(static_cast<std::size_t>(layout.keyLength), ' ');
    record.replace(static_cast<std::size_t>(layout.keyOffset), field.size(), field);
    bytes += record;
  }
  return bytes;
}

class SortJobTest : public ::testing::Test {
 protected:
  // Sets the job: data file `name`, the layout and the key type.
  void setJob(const Layout& layout, std::string_view keyType = "T",
              std::string_view name = "DATA.DAT") {
    testing::setJob(store_, job_, layout, keyType, name);
  }

  // Writes the data file of the job (see dataRecords).
  void writeData(const Layout& layout, const std::vector<std::string>& keys,
                 std::string_view name = "DATA.DAT") {
    writeFile(name, dataRecords(layout, keys));
  }

  // Files of the current directory, which is the test's temporary directory (or one a test made
  // for one of its cases).
  static void writeFile(std::string_view name, std::string_view bytes) {
    std::ofstream out(std::string(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out) << "cannot write " << name;
  }
  static std::string readFile(std::string_view name) {
    std::ifstream in(std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static bool exists(std::string_view name) { return std::filesystem::exists(name); }

  // The failure number that `step` raises, or 0.
  static int failureOf(const std::function<void()>& step) { return testing::failureOf(step); }

  // The records of file `name` of the current directory, `length` bytes each.
  std::vector<std::string> recordsOf(std::string_view name, int length) const {
    const std::string bytes = readFile(name);
    std::vector<std::string> records;
    for (std::size_t at = 0; at < bytes.size(); at += static_cast<std::size_t>(length))
      records.push_back(bytes.substr(at, static_cast<std::size_t>(length)));
    return records;
  }

  // The record numbers of the index file, in its order.
  std::vector<int> indexRecords() const {
    std::vector<int> numbers;
    for (const std::string& record : recordsOf("SRTDLIST.ZKL", 2))
      numbers.push_back(recordNumberOf(record));
    return numbers;
  }

  TempDir dir_;
  ScopedCurrentDir inDir_{dir_.path()};
  CallSites sites_;
  TextStore store_{sites_};
  NumText numbers_{store_};
  platform::PosixFileSystem fs_;
  RecordFiles files_{fs_, store_};
  JobServices services_{store_, numbers_, files_};
  SortJob job_{store_};
  // The batch store of the job under test, prepared as the program prepares it.
  BatchStore& batch() { return *batchStore_; }
  // Gives up the batch store and prepares a new one, for the next job in the same test.
  BatchStore& freshBatch() {
    batchStore_.reset();
    batchStore_.reset(new BatchStore(prepareBatchStore(services_)));
    return *batchStore_;
  }

 private:
  std::unique_ptr<BatchStore> batchStore_{new BatchStore(prepareBatchStore(services_))};
};

}  // namespace zkl::testing
