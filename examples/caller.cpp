// zklsort_caller: an example of a program that keeps its data in a file of fixed-length records and
// runs zklsort when it needs them in key order, for searching. It uses the callers' kit of
// zklsort, the library libzklsort, through its public header alone:
//
//   c++ -std=c++20 -o caller caller.cpp $(pkg-config --cflags --libs zklsort)
//   zklsort_caller [-z ZKLSORT] DATAFILE RECLEN KEYTYPE KEYLEN KEYOFFSET [KEY...]
//
// It does what every calling program of zklsort does:
//   0. begins an exchange in the data file's directory (zkl_exchange_begin): takes the
//      directory's lock and holds it until it has read the index, so that no other caller's job
//      runs there in between; zklsort inherits the lock and goes on under it;
//   1. writes the job file SORTJOB.ZKL there: the data file's name (quoted, which keeps blanks at
//      its ends; no name may hold a comma or a double quote, and the kit says why a name cannot
//      be used), the record length, the key type (N for numeric keys, T for text keys), the key
//      length and the key offset;
//   2. runs zklsort (ZKLSORT, or "zklsort" looked up in PATH) in that directory with standard
//      input from /dev/null, so that there is no key wait after a failure, and waits for it;
//   3. checks the exit status: 0 is a good run; after a failure the kit gives the exit status (the
//      failure number), zklsort's failure report and its line on standard error;
//   4. reads the index under the name the run gave it (an existing srtdlist.zkl holds it under
//      that spelling), checked against the data file: one record number per data record;
//   5. ends the exchange, which releases the lock; then, without KEYs, prints the records in index
//      order, or with KEYs finds each one by a binary search over the data file through the index,
//      comparing keys exactly as the sort orders them (zkl_compare_record): text keys without
//      their blanks at either end and upper-cased, numeric keys by the value zklsort reads, so
//      that "1 000", "1000" and "1E3", or "&H10" and "16", are the same key.
//
// Exit status: 0 when the records were listed or every KEY was found, 1 when a KEY was not found,
// 2 after a usage error, a failed sort or a file that could not be used.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <zklsort/zklsort.h>

namespace {

constexpr int kAllFound = 0;
constexpr int kSomeNotFound = 1;
constexpr int kTrouble = 2;

// Anything that stops the caller: a usage error, a failed sort, a file it cannot use.
struct Trouble {
  std::string message;
};

constexpr std::string_view kUsage =
    "usage: zklsort_caller [-z ZKLSORT] DATAFILE RECLEN KEYTYPE KEYLEN KEYOFFSET [KEY...]\n"
    "  Sorts DATAFILE (records of RECLEN bytes, key of KEYLEN bytes after KEYOFFSET bytes;\n"
    "  KEYTYPE N for numeric keys, anything else for text keys) with zklsort, then prints the\n"
    "  records in key order, or the records whose key is KEY.\n";

struct Options {
  const char* zklsort = nullptr;  // "zklsort" in PATH
  std::string directory;          // the data file's directory
  std::string dataFile;           // its name there
  zkl_job job{};
  std::vector<std::string> keys;
};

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
    options.zklsort = argv[next + 2];
    next += 2;
  }
  if (args.size() - next < 5) throw Trouble{std::string(kUsage)};
  const std::string path(args[next]);
  const std::size_t slash = path.rfind('/');
  options.directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  options.dataFile = slash == std::string::npos ? path : path.substr(slash + 1);
  options.job.record_length = parseInteger(args[next + 1], "RECLEN");
  options.job.numeric = args[next + 2] == "N" ? 1 : 0;
  options.job.key_length = parseInteger(args[next + 3], "KEYLEN");
  options.job.key_offset = parseInteger(args[next + 4], "KEYOFFSET");
  for (std::size_t i = next + 5; i < args.size(); ++i)
    options.keys.emplace_back(args[i]);
  return options;
}

// The index of the data file: the job written, zklsort run and the index read, in one exchange,
// all under the directory's lock. What zklsort wrote on standard error is shown on the caller's.
std::vector<std::uint16_t> sortIndex(Options& options) {
  options.job.data_file = options.dataFile.c_str();
  zkl_error error;
  zkl_exchange* exchange = nullptr;
  if (zkl_exchange_begin(options.directory.c_str(), &exchange, &error) != ZKL_OK) {
    throw Trouble{error.message};
  }
  std::uint16_t* records = nullptr;
  std::size_t count = 0;
  zkl_run_result result{};
  const zkl_status status =
      zkl_exchange_sort(exchange, &options.job, options.zklsort, &records, &count, &result, &error);
  zkl_exchange_end(exchange);         // releases the lock
  std::fputs(result.errors, stderr);  // zklsort's own words for people: warnings, a failure
  if (status != ZKL_OK) throw Trouble{error.message};
  std::vector<std::uint16_t> index(records, records + count);
  zkl_free(records);
  return index;
}

// The data file, read one record at a time by record number (from 1), as zklsort reads it: the
// missing bytes of a partial last record read as 0.
class DataFile {
 public:
  DataFile(const std::string& path, int recordLength)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), recordLength_(recordLength) {
    if (fd_ < 0) throw Trouble{"cannot open " + path + ": " + std::strerror(errno)};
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

// The order of the record at position k of the index against `wanted`, as the sort orders keys.
// A search key that no record can hold (a text key longer than the field, a number the sort
// cannot read) is reported by `error`.
zkl_status compareAt(const Options& options, const DataFile& data,
                     const std::vector<std::uint16_t>& index, std::size_t k,
                     const std::string& wanted, int& order, zkl_error& error) {
  const std::string record = data.record(index[k]);
  return zkl_compare_record(&options.job, record.data(), record.size(), wanted.data(),
                            wanted.size(), &order, &error);
}

// Prints every record whose key is `wanted`, or that it was not found; true when found. The
// binary search finds the first position whose key is not before `wanted`.
bool findKey(const Options& options, const DataFile& data, const std::vector<std::uint16_t>& index,
             const std::string& wanted) {
  zkl_error error;
  int order = 0;
  std::size_t low = 0;
  std::size_t high = index.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const zkl_status status = compareAt(options, data, index, middle, wanted, order, error);
    if (status == ZKL_ERROR_KEY_TOO_LONG) break;  // in no record: not found
    if (status == ZKL_ERROR_NUMBER) {
      std::printf("%s: not a number: %s\n", wanted.c_str(), error.message);
      return false;
    }
    if (status != ZKL_OK) throw Trouble{error.message};
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  bool found = false;
  for (std::size_t k = low; k < index.size(); ++k) {
    if (compareAt(options, data, index, k, wanted, order, error) != ZKL_OK || order != 0) break;
    std::printf("%s: record %d: %s\n", wanted.c_str(), index[k],
                printable(data.record(index[k])).c_str());
    found = true;
  }
  if (!found) std::printf("%s: not found\n", wanted.c_str());
  return found;
}

int run(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  const std::vector<std::uint16_t> index = sortIndex(options);
  const DataFile data(options.directory + "/" + options.dataFile, options.job.record_length);
  if (options.keys.empty()) {
    for (const std::uint16_t number : index) {
      std::printf("%5d  %s\n", number, printable(data.record(number)).c_str());
    }
    return kAllFound;
  }
  bool allFound = true;
  for (const std::string& wanted : options.keys) {
    allFound = findKey(options, data, index, wanted) && allFound;
  }
  return allFound ? kAllFound : kSomeNotFound;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Trouble& trouble) {
    std::fprintf(stderr, "zklsort_caller: %s\n", trouble.message.c_str());
  }
  return kTrouble;
}
