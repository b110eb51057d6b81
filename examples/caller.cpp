// zklsort_caller: an example of a program that keeps its data in a file of fixed-length records and
// runs zklsort when it needs them in key order, for searching.
//
//   zklsort_caller [-z ZKLSORT] DATAFILE RECLEN KEYTYPE KEYLEN KEYOFFSET [KEY...]
//
// It does what every calling program of zklsort does:
//   0. takes the lock of the data file's directory (flock on the directory opened for reading, on
//      a descriptor that zklsort inherits) and holds it until it has read the index, so that no
//      other caller's job runs there in between: zklsort goes on under the lock it inherits, and
//      a caller of the same directory waits for it (when the directory cannot be opened or locked,
//      it goes on without the lock, as zklsort does);
//   1. writes the job file SORTJOB.ZKL into the data file's directory: the data file's name, the
//      record length, the key type ("N" for numeric keys, anything else for text keys), the key
//      length and the key offset;
//   2. runs zklsort (ZKLSORT, or "zklsort" looked up in PATH) as a child in that directory, with
//      standard input from /dev/null and standard output into a pipe, so that there is no key wait
//      after a failure and the screen is left alone, and waits for it;
//   3. checks the exit status: 0 is a good run; after a failure it is the failure number (1 for an
//      internal failure) and the last line zklsort wrote is its failure report;
//   4. reads the index file SRTDLIST.ZKL: one 2-byte record number (low byte first) per data
//      record, in key order. The number of data records is the data file's length divided by the
//      record length, rounded half to even, as zklsort counts them;
//   5. without KEYs prints the records in index order; with KEYs finds each one by a binary search
//      over the data file through the index. Keys are compared exactly as the sort orders them,
//      with the program's own functions (it links zklsort's library for them): a key field and a
//      KEY are normalised alike (blanks trimmed, letters upper-cased, blanks added up to the key
//      length), text keys compare byte by byte, numeric keys by the value zklsort reads from the
//      normalised text, so that "1 000", "1000" and "1E3", or "&H10" and "16", are the same key.
//
// Exit status: 0 when the records were listed or every KEY was found, 1 when a KEY was not found,
// 2 after a usage error, a failed sort or a file that could not be used.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "services/failure.h"
#include "services/keyorder.h"
#include "services/normalisedkey.h"
#include "services/numtext.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJobFileName = "SORTJOB.ZKL";
constexpr std::string_view kIndexFileName = "SRTDLIST.ZKL";

constexpr int kAllFound = 0;
constexpr int kSomeNotFound = 1;
constexpr int kTrouble = 2;
constexpr int kCannotStart = 127;

// Anything that stops the caller: a usage error, a failed sort, a file it cannot use.
struct Trouble {
  std::string message;
};

struct Job {
  fs::path dataFile;
  int recordLength = 0;
  std::string keyType;
  int keyLength = 0;
  int keyOffset = 0;

  bool numericKeys() const { return keyType == "N"; }
  fs::path directory() const {
    const fs::path dir = dataFile.parent_path();
    return dir.empty() ? fs::path(".") : dir;
  }
};

struct Options {
  std::string zklsort = "zklsort";
  Job job;
  std::vector<std::string> keys;
};

constexpr std::string_view kUsage =
    "usage: zklsort_caller [-z ZKLSORT] DATAFILE RECLEN KEYTYPE KEYLEN KEYOFFSET [KEY...]\n"
    "  Sorts DATAFILE (records of RECLEN bytes, key of KEYLEN bytes after KEYOFFSET bytes;\n"
    "  KEYTYPE N for numeric keys, anything else for text keys) with zklsort, then prints the\n"
    "  records in key order, or the records whose key is KEY.\n";

int parseInteger(std::string_view text, std::string_view what) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < -32768 || value > 32767) {
    throw Trouble{std::string(what) +
                  " must be an integer from -32768 to 32767: " + std::string(text)};
  }
  return value;
}

Options parseOptions(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Options options;
  std::size_t next = 0;
  if (next < args.size() && args[next] == "-z") {
    if (next + 1 >= args.size()) throw Trouble{"-z needs the path of zklsort"};
    options.zklsort = std::string(args[next + 1]);
    next += 2;
  }
  if (args.size() - next < 5) throw Trouble{std::string(kUsage)};
  Job& job = options.job;
  job.dataFile = std::string(args[next]);
  job.recordLength = parseInteger(args[next + 1], "RECLEN");
  job.keyType = std::string(args[next + 2]);
  job.keyLength = parseInteger(args[next + 3], "KEYLEN");
  job.keyOffset = parseInteger(args[next + 4], "KEYOFFSET");
  for (std::size_t i = next + 5; i < args.size(); ++i)
    options.keys.emplace_back(args[i]);
  return options;
}

// ---------------------------------------------------------------------------------------------
// Running the sort.

// The lock of a directory, held from its construction to its end: the directory opened for
// reading without FD_CLOEXEC, so that zklsort inherits the descriptor and goes on under the lock,
// and locked by flock (waiting while another caller holds it). Without it (the directory cannot be
// opened or locked) the caller goes on, as zklsort would.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      close(fd_);
      fd_ = -1;
    }
  }
  // Closing the descriptor releases the lock.
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

// The job file: the five items on one line, the two texts quoted so that a comma in the data
// file's name stays part of it.
void writeJobFile(const Job& job) {
  const std::string name = job.dataFile.filename().string();
  if (name.find('"') != std::string::npos || job.keyType.find('"') != std::string::npos) {
    throw Trouble{"a data file name or key type with a double quote cannot be written as a job"};
  }
  const fs::path path = job.directory() / kJobFileName;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << '"' << name << "\"," << job.recordLength << ",\"" << job.keyType << "\"," << job.keyLength
      << ',' << job.keyOffset << "\r\n";
  out.close();
  if (!out) throw Trouble{"cannot write the job file " + path.string()};
}

struct SortResult {
  int waitStatus = 0;
  std::string output;  // everything zklsort wrote to its standard output
};

// In the child: standard input from /dev/null, standard output into the pipe, the data file's
// directory as the current directory, then zklsort. Never returns.
[[noreturn]] void execZklsort(const std::string& program, const fs::path& dir, int outputFd) {
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(outputFd, STDOUT_FILENO) < 0 ||
      chdir(dir.c_str()) != 0) {
    _exit(kCannotStart);
  }
  close(devNull);
  close(outputFd);
  std::string argv0 = program;
  char* const argv[] = {argv0.data(), nullptr};
  execvp(argv0.c_str(), argv);
  const std::string message =
      "zklsort_caller: cannot run " + program + ": " + std::strerror(errno) + "\n";
  const ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  _exit(kCannotStart);
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

SortResult runZklsort(std::string program, const fs::path& dir) {
  // A relative path with a directory in it would not survive the change of directory.
  if (program.find('/') != std::string::npos) program = fs::absolute(program).string();
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw Trouble{std::string("pipe: ") + std::strerror(errno)};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw Trouble{std::string("fork: ") + std::strerror(errno)};
  if (child == 0) {
    close(pipeFds[0]);
    execZklsort(program, dir, pipeFds[1]);
  }
  close(pipeFds[1]);
  SortResult result;
  result.output = readAll(pipeFds[0]);
  close(pipeFds[0]);
  while (waitpid(child, &result.waitStatus, 0) < 0) {
    if (errno != EINTR) throw Trouble{std::string("waitpid: ") + std::strerror(errno)};
  }
  return result;
}

// The failure report is the last line zklsort wrote (its lines end with CR LF).
std::string failureReport(std::string_view output) {
  std::string_view last;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = output.size();
    if (end > start) last = output.substr(start, end - start);
    start = end + 1;
  }
  return std::string(last);
}

void checkSortResult(const SortResult& result) {
  const int status = result.waitStatus;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFSIGNALED(status)) {
    throw Trouble{"zklsort was ended by signal " + std::to_string(WTERMSIG(status))};
  }
  if (WEXITSTATUS(status) == kCannotStart) throw Trouble{"zklsort could not be started"};
  throw Trouble{"zklsort failed with exit status " + std::to_string(WEXITSTATUS(status)) + ": " +
                failureReport(result.output)};
}

// ---------------------------------------------------------------------------------------------
// Reading the result.

// The number of records zklsort sorts: length / recordLength, rounded half to even.
int recordCount(std::uintmax_t length, int recordLength) {
  const auto width = static_cast<std::uintmax_t>(recordLength);
  std::uintmax_t count = length / width;
  const std::uintmax_t rest = length % width;
  if (2 * rest > width || (2 * rest == width && count % 2 == 1)) ++count;
  return static_cast<int>(count);
}

std::vector<int> readIndex(const fs::path& path, int count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Trouble{"cannot read the index file " + path.string()};
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 2 * static_cast<std::size_t>(count)) {
    throw Trouble{"the index file holds fewer records than the data file"};
  }
  std::vector<int> index(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < index.size(); ++k) {
    const auto low = static_cast<unsigned char>(bytes[2 * k]);
    const auto high = static_cast<unsigned char>(bytes[2 * k + 1]);
    index[k] = low | high << 8;
    if (index[k] < 1 || index[k] > count) throw Trouble{"the index file holds a bad record number"};
  }
  return index;
}

// The data file, read one record at a time by record number (from 1), as zklsort reads it: the
// missing bytes of a partial last record read as 0.
class DataFile {
 public:
  DataFile(const fs::path& path, int recordLength)
      : fd_(open(path.c_str(), O_RDONLY)), recordLength_(recordLength) {
    if (fd_ < 0) throw Trouble{"cannot open " + path.string() + ": " + std::strerror(errno)};
  }
  ~DataFile() { close(fd_); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  std::string record(int number) const {
    std::string bytes(static_cast<std::size_t>(recordLength_), '\0');
    const off_t offset = static_cast<off_t>(number - 1) * recordLength_;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got =
          pread(fd_, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
      if (got == 0) break;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Trouble{std::string("cannot read the data file: ") + std::strerror(errno)};
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  int fd_;
  int recordLength_;
};

// ---------------------------------------------------------------------------------------------
// Keys, in the order of the sort.

// A key to search for, normalised as the sort normalises key fields; for numeric jobs with its
// value as the sort reads it.
struct SearchKey {
  std::string text;
  double value = 0;
};

// The data records through the index, and their keys.
class SortedView {
 public:
  SortedView(const Job& job, const DataFile& data, std::vector<int> index)
      : job_(job), data_(data), index_(std::move(index)) {}

  std::size_t size() const { return index_.size(); }
  int recordNumber(std::size_t k) const { return index_[k]; }
  std::string record(std::size_t k) const { return data_.record(index_[k]); }

  // The key at position k: its normalised text and, for numeric jobs, its value. The sort has read
  // every key's value, so none fails here.
  SearchKey key(std::size_t k) const {
    const std::string bytes = record(k);
    const auto keyLength = static_cast<std::size_t>(job_.keyLength);
    const std::string_view field =
        std::string_view(bytes).substr(static_cast<std::size_t>(job_.keyOffset), keyLength);
    SearchKey here{zkl::normalisedKeyText(field, keyLength), 0};
    if (job_.numericKeys()) here.value = zkl::numericValueOf(here.text);
    return here;
  }

  // The order of the key at position k against `wanted`.
  std::strong_ordering compareAt(std::size_t k, const SearchKey& wanted) const {
    const SearchKey here = key(k);
    if (job_.numericKeys()) return zkl::compareNumbers(here.value, wanted.value);
    return zkl::compareKeyText(here.text, wanted.text);  // byte by byte, as unsigned bytes
  }

  // The first position whose key is not before `wanted`: a binary search, one record read per
  // step.
  std::size_t lowerBound(const SearchKey& wanted) const {
    std::size_t low = 0;
    std::size_t high = size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (compareAt(middle, wanted) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

 private:
  const Job& job_;
  const DataFile& data_;
  std::vector<int> index_;
};

// A record as a line: trailing blanks and line ends dropped, other control bytes shown as dots.
std::string printable(std::string_view record) {
  const std::size_t end = record.find_last_not_of(std::string_view(" \r\n\0", 4));
  std::string line(record.substr(0, end == std::string_view::npos ? 0 : end + 1));
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '.';
  }
  return line;
}

void listRecords(const SortedView& sorted) {
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    std::printf("%5d  %s\n", sorted.recordNumber(k), printable(sorted.record(k)).c_str());
  }
}

// Prints every record whose key is `wanted`, or that it was not found; true when found. A text
// KEY longer than the key field, once trimmed, is in no record; a numeric KEY is looked for by its
// value, whatever its length, and one whose value the sort could not read is reported as such.
bool findKey(const Job& job, const SortedView& sorted, const std::string& wanted) {
  SearchKey key{zkl::normalisedKeyText(wanted, static_cast<std::size_t>(job.keyLength)), 0};
  if (job.numericKeys()) {
    try {
      key.value = zkl::numericValueOf(key.text);
    } catch (const zkl::Failure& failure) {
      std::printf("%s: not a number (%.*s)\n", wanted.c_str(),
                  static_cast<int>(failure.message().size()), failure.message().data());
      return false;
    }
  } else if (key.text.size() > static_cast<std::size_t>(job.keyLength)) {
    std::printf("%s: not found\n", wanted.c_str());
    return false;
  }
  bool found = false;
  for (std::size_t k = sorted.lowerBound(key); k < sorted.size() && sorted.compareAt(k, key) == 0;
       ++k) {
    std::printf("%s: record %d: %s\n", wanted.c_str(), sorted.recordNumber(k),
                printable(sorted.record(k)).c_str());
    found = true;
  }
  if (!found) std::printf("%s: not found\n", wanted.c_str());
  return found;
}

int run(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const Job& job = options.job;
  std::vector<int> index;
  {
    // From before the job file is written until the index is read, no other caller's job runs in
    // the directory.
    const DirectoryLock lock(job.directory());
    writeJobFile(job);
    checkSortResult(runZklsort(options.zklsort, job.directory()));

    // A good run means the layout fits the records.
    if (job.recordLength < 1 || job.keyOffset < 0 || job.keyLength < 0 ||
        job.keyOffset + job.keyLength > job.recordLength) {
      throw Trouble{"the key does not fit in the record"};
    }
    const int count = recordCount(fs::file_size(job.dataFile), job.recordLength);
    index = readIndex(job.directory() / kIndexFileName, count);
  }
  const DataFile data(job.dataFile, job.recordLength);
  const SortedView sorted(job, data, std::move(index));
  if (options.keys.empty()) {
    listRecords(sorted);
    return kAllFound;
  }
  bool allFound = true;
  for (const std::string& wanted : options.keys) {
    allFound = findKey(job, sorted, wanted) && allFound;
  }
  return allFound ? kAllFound : kSomeNotFound;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Trouble& trouble) {
    std::fprintf(stderr, "zklsort_caller: %s\n", trouble.message.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zklsort_caller: %s\n", error.what());
  }
  return kTrouble;
}
