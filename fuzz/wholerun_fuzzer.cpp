// A whole run of the program on an in-memory file system, in-process. The input is split at the
// first "#DATA#" into the job file and the data file DATA.DAT (no marker: no data file).
//
// Whatever the bytes: the run ends normally or with a failure report and the failure's exit
// status; the data file is unchanged; no file stays open. After a normal end the job file and the
// work file are gone and the index holds every record number 1..totalRecords once, in key order
// (text keys: the normalised key, then the record number's two bytes low byte first; numeric
// keys: ascending value of the key text written back to the work file, which is the key's own value
// for key texts of steps 1 and 2).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "services/failure.h"
#include "services/keyorder.h"
#include "services/numtext.h"
#include "services/recordfiles.h"
#include "services/textstore.h"
#include "sortjob/driver.h"
#include "sortjob/jobfile.h"
#include "sortjob/sortjob.h"
#include "support/fake_terminal.h"
#include "support/memory_files.h"

namespace {

using zkl::testing::MemoryFileSystem;

constexpr std::string_view kMarker = "#DATA#";
const std::string kJobPath = "/SORTJOB.ZKL";
const std::string kDataPath = "/DATA.DAT";
const std::string kWorkPath = "/RUNSPOOL.IC";
const std::string kIndexPath = "/SRTDLIST.ZKL";

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "wholerun_fuzzer: %s\n", what);
  std::abort();
}

// The job as the program reads it, from a copy of the job file; false when it cannot be read.
struct JobValues {
  std::string dataFileName;
  int recordLength = 0;
  bool numeric = false;
  int keyLength = 0;
  int keyOffset = 0;
};

bool readJob(const std::string& jobBytes, JobValues& values) {
  MemoryFileSystem fs;
  fs.addFile(kJobPath, jobBytes);
  zkl::CallSites sites;
  zkl::TextStore texts(sites);
  zkl::NumText numbers(texts);
  zkl::RecordFiles files(fs, texts);
  zkl::JobServices services{texts, numbers, files};
  zkl::SortJob job(texts);
  try {
    zkl::readSortJob(services, job);
  } catch (const zkl::Failure&) {
    return false;
  }
  values.dataFileName = std::string(job.dataFileName.view());
  values.recordLength = job.recordLength;
  values.numeric = job.numericKeys();
  values.keyLength = job.keyLength;
  values.keyOffset = job.keyOffset;
  return true;
}

// The nearest integer to x, an exact half to the even neighbour.
long roundHalfEven(double x) {
  return std::lrint(x);  // the default rounding mode is to nearest, ties to even
}

char upperByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The normalised key of data record n (1-based): its key field trimmed of blanks at both ends,
// filled up with blanks to the key length, upper-cased; bytes past the end of the file are 0.
std::string normalisedKey(const std::string& data, const JobValues& job, long n) {
  std::string field(static_cast<std::size_t>(job.keyLength), '\0');
  const std::size_t start =
      static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(job.recordLength) +
      static_cast<std::size_t>(job.keyOffset);
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (start + i < data.size()) field[i] = data[start + i];
  }
  const std::size_t first = field.find_first_not_of(' ');
  std::string key = first == std::string::npos
                        ? std::string()
                        : field.substr(first, field.find_last_not_of(' ') - first + 1);
  key.resize(field.size(), ' ');
  std::transform(key.begin(), key.end(), key.begin(), upperByte);
  return key;
}

std::string recordNumberBytes(long n) {
  const auto value = static_cast<std::uint16_t>(n);
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void checkFailureReport(const std::string& output, int status) {
  if (status < 5 || status > 76) finding("an exit status outside the failure numbers");
  const std::string_view message = zkl::failureMessage(status);
  if (message == "Unprintable error") finding("an exit status that is no failure number");
  const std::string head = std::string(zkl::kStatusText) + "\r\n" + std::string(message) +
                           " in module ZKLSORT  at address ";
  if (output.size() != head.size() + 11 || !output.starts_with(head) || !output.ends_with("\r\n")) {
    finding("a failure report of the wrong form");
  }
  const std::string_view location(output.data() + head.size(), 9);
  for (std::size_t i = 0; i < location.size(); ++i) {
    if (i == 4 ? location[i] != ':' : !isHexDigit(location[i])) finding("a bad failure location");
  }
}

// Where a data file name leads on the in-memory file system, whose root is the current directory:
// drive C: and separators dropped, "." and ".." resolved, letters a..z upper-cased.
std::string pathOf(std::string_view name) {
  if (name.size() >= 2 && (name[0] == 'C' || name[0] == 'c') && name[1] == ':') {
    name.remove_prefix(2);
  }
  std::vector<std::string> components;
  std::string part;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') {
      part.push_back(upperByte(name[i]));
      continue;
    }
    if (part == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.push_back(part);
    }
    part.clear();
  }
  std::string path;
  for (const std::string& component : components)
    path += "/" + component;
  return path;
}

void checkIndex(const MemoryFileSystem& fs, const std::string& jobBytes, const std::string& data) {
  JobValues job;
  if (!readJob(jobBytes, job)) finding("a normal end with a job file that cannot be read");
  if (job.recordLength <= 0) finding("a normal end with a record length below 1");
  const std::string index = fs.contents(kIndexPath);
  const std::string dataPath = pathOf(job.dataFileName);
  // The work file and the index file are refused as data files. Any other existing file is
  // DATA.DAT itself.
  if (dataPath == kWorkPath || dataPath == kIndexPath) {
    finding("a normal end with the work file or the index file as the data file");
  }
  if (dataPath != kDataPath) finding("a normal end with a data file that does not exist");
  const long total = roundHalfEven(static_cast<double>(data.size()) / job.recordLength);
  if (index.size() != static_cast<std::size_t>(total) * 2) finding("an index of the wrong size");

  std::vector<long> order;
  std::vector<bool> seen(static_cast<std::size_t>(total) + 1, false);
  for (std::size_t i = 0; i < index.size(); i += 2) {
    const long n = static_cast<std::uint8_t>(index[i]) |
                   (static_cast<long>(static_cast<std::uint8_t>(index[i + 1])) << 8);
    if (n < 1 || n > total || seen[static_cast<std::size_t>(n)]) finding("no permutation");
    seen[static_cast<std::size_t>(n)] = true;
    order.push_back(n);
  }
  if (job.numeric) {
    double previous = -INFINITY;
    for (const long n : order) {
      const double value = zkl::numericValueOf(normalisedKey(data, job, n));
      const std::optional<zkl::KeyText> key = zkl::keyTextFor(value, job.keyLength);
      if (!key) finding("a normal end with a numeric key that has no key text");
      const std::optional<double> written = zkl::numericValueIfReadable(key->view());
      if (!written) finding("a normal end with a key text that does not read");
      if (key->step != zkl::KeyTextStep::CanonicalInexact && *written != value) {
        finding("a key text of steps 1 or 2 that does not read back");
      }
      if (*written < previous) finding("numeric keys out of order");
      previous = *written;
    }
  } else {
    std::string previous;
    for (const long n : order) {
      std::string record = normalisedKey(data, job, n) + recordNumberBytes(n);
      if (!previous.empty() && zkl::compareKeyText(previous, record) >= 0) {
        finding("text keys out of order");
      }
      previous = std::move(record);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size > 65536) return -1;
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  const std::size_t marker = input.find(kMarker);
  const std::string jobBytes = input.substr(0, marker);
  const bool hasData = marker != std::string::npos;
  const std::string data = hasData ? input.substr(marker + kMarker.size()) : std::string();

  MemoryFileSystem fs;
  fs.addFile(kJobPath, jobBytes);
  if (hasData) fs.addFile(kDataPath, data);
  fs.setRecording(false);
  zkl::testing::EventLog log;
  zkl::testing::FakeTerminal terminal(log);
  terminal.inputTerminal = false;
  terminal.outputTerminal = false;
  zkl::testing::FakeSystem system(log);
  zkl::platform::Platform platform{fs, terminal, system};

  const int status = zkl::runProgram(platform);

  if (fs.openHandles() != 0) finding("a file left open");
  if (hasData && (!fs.exists(kDataPath) || fs.contents(kDataPath) != data)) {
    finding("the data file changed");
  }
  if (!hasData && fs.exists(kDataPath)) finding("a data file made");
  if (fs.exists(kJobPath) && (fs.exists(kWorkPath) || fs.exists(kIndexPath))) {
    finding("the job file kept after the job went on");
  }
  if (status == 0) {
    const std::string normal =
        std::string(zkl::kStatusText) + "\r\n" + std::string(zkl::kClosingText);
    if (terminal.output != normal) finding("a normal end with the wrong output");
    if (fs.exists(kJobPath) || fs.exists(kWorkPath))
      finding("job or work file left after a normal end");
    checkIndex(fs, jobBytes, data);
  } else {
    checkFailureReport(terminal.output, status);
  }
  return 0;
}
