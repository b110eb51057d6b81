// A whole run of the program on an in-memory file system, in-process. The input is split at the
// first "#DATA#" into the job file and the data file DATA.DAT (no marker: no data file), and the
// data at the first "#TREE#" after it: the bytes after that marker plant entries in the current
// directory /D/RUN three bytes each, before the run: a symbolic link, a hard link, a FIFO, a
// device, a directory, a small regular file, or none, under names the program uses or might be
// tricked into using (the work and index files' names in either case, the job and data files'
// names, a link to ".", a file in a directory OUT beside them). /D/RUN/OUT/FILE exists before the
// plants. Beside the run's directory, /E/RUN holds a copy of its job and data files and an index,
// and the link /L leads to /E. The plants end at the first "#SWAP#", whose next three bytes move a
// directory on the way to the run's: just before the n-th call of a kind (the first two bytes),
// /D is exchanged for the link /L (as renameat2 RENAME_EXCHANGE does), or renamed /M with /E
// renamed /D in its place (the third byte).
//
// Whatever the bytes: the run ends normally or with a failure report and the failure's exit
// status, and on standard error at most warnings and, after a failure, one line that explains it;
// no file stays open; every regular file the program may not write (all but the entries
// the work file and the index file are found as, when they are regular files and not the data
// file) keeps its bytes, the data file above all, and none disappears but by the deletes of the job
// file and the work file; nothing is made but the work file and the index file, in the run's
// directory wherever it is after a move, and nothing at all while the job file stays; nothing
// outside the run's directory changes. After a normal end the job file and the work file are gone,
// neither
// the work file nor the index file was a link or a special file nor the data file a special file,
// and the index holds every record number 1..totalRecords once, in key order (text keys: the
// normalised key, then the record number's two bytes low byte first; numeric keys: ascending value
// of the key text written back to the work file, which is the key's own value for key texts of
// steps 1 and 2).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "services/frame/failure.h"
#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/keyorder.h"
#include "services/texts/textstore.h"
#include "sortjob/driver.h"
#include "sortjob/jobfile.h"
#include "sortjob/sortjob.h"
#include "support/fake_terminal.h"
#include "support/memory_files.h"

namespace {

using zkl::platform::EntryKind;
using zkl::platform::FileStatus;
using zkl::platform::Links;
using zkl::testing::FsCall;
using zkl::testing::MemoryFileSystem;

constexpr std::string_view kMarker = "#DATA#";
constexpr std::string_view kTreeMarker = "#TREE#";
constexpr std::string_view kSwapMarker = "#SWAP#";
const std::string kRun = "/D/RUN";            // the run's directory, before any move
const std::string kJobPath = "/SORTJOB.ZKL";  // in readJob's own file system
const std::string kDataPath = "/D/RUN/DATA.DAT";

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

// The lines on standard error: warnings first, then, after a failure, one line that explains it,
// and nothing after that; each "zklsort: " and words without control bytes, ended by a line feed.
void checkStandardError(const std::string& errors, bool failed) {
  int failureLines = 0;
  for (std::size_t start = 0; start < errors.size();) {
    const std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) finding("a line on standard error without its line feed");
    const std::string_view line(errors.data() + start, end - start);
    if (!line.starts_with("zklsort: ")) finding("a line on standard error without its lead");
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < 32 || c == 127)
        finding("a control byte on standard error");
    }
    if (failureLines > 0) finding("a line on standard error after the line of the failure");
    if (!line.starts_with("zklsort: warning: ")) ++failureLines;
    start = end + 1;
  }
  if (failed && failureLines != 1) finding("a failure without its line on standard error");
  if (!failed && failureLines != 0) finding("a line of a failure after a normal end");
}

// ---- The tree: planting entries, and looking at it as the program's rules say, apart from them.

// The names a plant makes (in the root, the current directory) and the targets of its links.
constexpr const char* kPlantNames[] = {
    "SRTDLIST.ZKL", "RUNSPOOL.IC", "SORTJOB.ZKL", "DATA.DAT", "data.dat",
    "srtdlist.zkl", "runspool.ic", "LNK",         "OUT/FILE", "OUT",
};
constexpr const char* kPlantTargets[] = {
    "DATA.DAT",
    "/D/RUN/DATA.DAT",
    ".",
    "/D/RUN/OUT/FILE",
    "SRTDLIST.ZKL",
    "RUNSPOOL.IC",
    "MISSING",
    "LNK",
    "OUT",
    "/D/RUN/OUT/NEW",
    "SORTJOB.ZKL",
    "data.dat",
    "../../E/RUN/DATA.DAT",
    "/E/RUN/SRTDLIST.ZKL",
};

// Plants one entry: byte `kind` says what, `name` and `target` choose from the tables. A plant the
// tree cannot take (a hard link to a directory or to nothing, a name under a link) is left out.
void plant(MemoryFileSystem& fs, std::uint8_t kind, std::uint8_t name, std::uint8_t target) {
  const std::string path = kRun + "/" + kPlantNames[name % std::size(kPlantNames)];
  const std::string to = kPlantTargets[target % std::size(kPlantTargets)];
  try {
    switch (kind % 8) {
      case 0:
        fs.addSymlink(path, to);
        break;
      case 1:
        fs.addHardLink(to.front() == '/' ? to : kRun + "/" + to, path);
        break;
      case 2:
        fs.addFifo(path);
        break;
      case 3:
        fs.addZeroDevice(path);
        break;
      case 4:
        fs.addDevice(path);
        break;
      case 5:
        fs.addDirectory(path);
        break;
      case 6:
        fs.addFile(path, to);
        break;
      case 7:
        fs.remove(path);
        break;
    }
  } catch (const std::invalid_argument&) {
  }
}

// What the entry `path` is, a link not followed; nothing when there is none.
std::optional<FileStatus> entryAt(MemoryFileSystem& fs, const std::string& path) {
  FileStatus status;
  if (fs.status(path, Links::NoFollow, status) != 0) return std::nullopt;
  return status;
}

// What `path` leads to, links followed.
std::optional<FileStatus> targetAt(MemoryFileSystem& fs, const std::string& path) {
  FileStatus status;
  if (fs.status(path, Links::Follow, status) != 0) return std::nullopt;
  return status;
}

std::string joined(const std::string& directory, const std::string& name) {
  return (directory == "/" ? "" : directory) + "/" + name;
}

// The entry of `directory` that `name` names by the rules of names: spelt as it is, else
// upper-cased, else the first in byte order of those equal to it ignoring the case of a..z.
std::optional<std::string> entryNamed(MemoryFileSystem& fs, const std::string& directory,
                                      const std::string& name) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), upperByte);
  for (const std::string& spelling : {name, upper}) {
    if (entryAt(fs, joined(directory, spelling))) return joined(directory, spelling);
  }
  for (const std::string& entry : fs.names(directory)) {  // in byte order
    std::string entryUpper = entry;
    std::transform(entryUpper.begin(), entryUpper.end(), entryUpper.begin(), upperByte);
    if (entryUpper == upper) return joined(directory, entry);
  }
  return std::nullopt;
}

// Where a data file name leads in the tree, from the current directory /D/RUN when it does not
// begin at the root: a drive C: and separators dropped, "." and ".." resolved in the name, each
// component then found by the rules of names (those of the current directory as they are), the
// directories on the way (links followed) directories. Nothing when it leads nowhere.
std::optional<std::string> pathOf(MemoryFileSystem& fs, std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c') return std::nullopt;
    name.remove_prefix(2);
  }
  std::vector<std::string> components;
  std::size_t real = 0;  // the current directory's components, at the start of `components`
  if (name.empty() || (name.front() != '/' && name.front() != '\\')) {
    components = {"D", "RUN"};
    real = 2;
  }
  std::string part;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') {
      part.push_back(name[i]);
      continue;
    }
    if (part == "..") {
      if (!components.empty()) components.pop_back();
      real = std::min(real, components.size());
    } else if (!part.empty() && part != ".") {
      components.push_back(part);
    }
    part.clear();
  }
  std::string path = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i < real) {
      path = joined(path, components[i]);
      continue;
    }
    const auto found = entryNamed(fs, path, components[i]);
    if (!found) return std::nullopt;
    path = *found;
    if (i + 1 < components.size()) {
      const auto target = targetAt(fs, path);
      if (!target || target->kind != EntryKind::Directory) return std::nullopt;
    }
  }
  return path;
}

// The tree as it is: every entry by path (links not followed, directories walked), with its
// kind, its inode, a link's target length and a regular file's bytes.
struct Node {
  EntryKind kind;
  std::uint64_t inode;
  std::string bytes;  // a regular file's
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

void walk(MemoryFileSystem& fs, const std::string& directory, Tree& tree) {
  for (const std::string& name : fs.names(directory)) {
    const std::string path = joined(directory, name);
    const FileStatus status = *entryAt(fs, path);
    Node node{status.kind, status.inode, {}};
    if (status.kind == EntryKind::Regular) node.bytes = fs.contents(path);
    if (status.kind == EntryKind::Link) node.bytes = std::to_string(status.size);
    tree[path] = node;
    if (status.kind == EntryKind::Directory) walk(fs, path, tree);
  }
}

Tree treeOf(MemoryFileSystem& fs) {
  Tree tree;
  walk(fs, "/", tree);
  return tree;
}

// The regular files of a tree by inode: their bytes and every path they have.
struct RegularFile {
  std::string bytes;
  std::vector<std::string> paths;
};
std::map<std::uint64_t, RegularFile> regularFilesOf(const Tree& tree) {
  std::map<std::uint64_t, RegularFile> files;
  for (const auto& [path, node] : tree) {
    if (node.kind != EntryKind::Regular) continue;
    files[node.inode].bytes = node.bytes;
    files[node.inode].paths.push_back(path);
  }
  return files;
}

// What the program finds as one of its fixed files in the current directory before the run: the
// entry's path (when there is one) and whether it is a regular file and no link.
struct FixedFile {
  std::optional<std::string> path;
  std::optional<FileStatus> entry;
  bool regular() const { return entry && entry->kind == EntryKind::Regular; }
};
FixedFile fixedFile(MemoryFileSystem& fs, const std::string& name) {
  FixedFile file;
  file.path = entryNamed(fs, kRun, name);
  if (file.path) file.entry = entryAt(fs, *file.path);
  return file;
}

// Whether `path` is `name` (as upper-cased) in the run's directory, as it was before the run.
bool sameName(const std::string& path, std::string_view name) {
  if (!path.starts_with(kRun + "/")) return false;
  std::string upper = path.substr(kRun.size() + 1);
  std::transform(upper.begin(), upper.end(), upper.begin(), upperByte);
  return upper == name;
}

// A move of a directory on the way to the run's, and where the entries of the tree are after it.
struct Move {
  bool exchange = false;  // /D exchanged for the link /L; else /D renamed /M and /E renamed /D
  bool done = false;      // it has been made (before the call it was due at)
  // Where the entry at `path` before the move is after it; empty for the entries moved themselves.
  std::string after(const std::string& path) const {
    if (!done) return path;
    const auto under = [&](const std::string& top) {
      return path == top || path.starts_with(top + "/");
    };
    if (exchange) {
      if (path == "/D" || path == "/L") return {};
      return under("/D") ? "/L" + path.substr(2) : path;
    }
    if (path == "/D" || path == "/E" || path == "/M") return {};
    if (under("/D")) return "/M" + path.substr(2);
    if (under("/E")) return "/D" + path.substr(2);
    return path;
  }
};

// After a normal end: the index at `indexPath` sorts `data` as the job read from `jobBytes` says.
void checkIndex(const MemoryFileSystem& fs, const std::string& jobBytes, const std::string& data,
                const std::string& indexPath) {
  JobValues job;
  if (!readJob(jobBytes, job)) finding("a normal end with a job file that cannot be read");
  if (job.recordLength <= 0) finding("a normal end with a record length below 1");
  const std::string index = fs.contents(indexPath);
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
  std::string data = hasData ? input.substr(marker + kMarker.size()) : std::string();
  std::string plants;
  if (const std::size_t tree = data.find(kTreeMarker); tree != std::string::npos) {
    plants = data.substr(tree + kTreeMarker.size());
    data.resize(tree);
  }
  std::string swap;
  if (const std::size_t at = plants.find(kSwapMarker); at != std::string::npos) {
    swap = plants.substr(at + kSwapMarker.size());
    plants.resize(at);
  }

  MemoryFileSystem fs;
  fs.addFile(kRun + "/SORTJOB.ZKL", jobBytes);
  if (hasData) fs.addFile(kDataPath, data);
  fs.addFile(kRun + "/OUT/FILE", "outside");
  // Beside the run's directory, one with the same names: what a move may send the run into.
  fs.addFile("/E/RUN/SORTJOB.ZKL", jobBytes);
  if (hasData) fs.addFile("/E/RUN/DATA.DAT", data);
  fs.addFile("/E/RUN/SRTDLIST.ZKL", "another index");
  fs.addSymlink("/L", "/E");
  fs.setCurrentDirectory(kRun);
  for (std::size_t i = 0; i + 2 < plants.size(); i += 3) {
    plant(fs, static_cast<std::uint8_t>(plants[i]), static_cast<std::uint8_t>(plants[i + 1]),
          static_cast<std::uint8_t>(plants[i + 2]));
  }
  fs.setRecording(false);

  // What the program will find, by the rules of names, apart from the program.
  const Tree before = treeOf(fs);
  const FixedFile jobFile = fixedFile(fs, "SORTJOB.ZKL");
  const FixedFile workFile = fixedFile(fs, "RUNSPOOL.IC");
  const FixedFile indexFile = fixedFile(fs, "SRTDLIST.ZKL");
  std::optional<std::string> jobRead;  // the bytes of the job file, when it is a regular file
  if (jobFile.path) {
    if (const auto target = targetAt(fs, *jobFile.path);
        target && target->kind == EntryKind::Regular)
      jobRead = fs.contents(*jobFile.path);
  }
  std::optional<std::uint64_t> dataInode;
  std::string dataRead;
  bool dataRegular = false;
  if (JobValues job; jobRead && readJob(*jobRead, job)) {
    if (const auto path = pathOf(fs, job.dataFileName)) {
      if (const auto target = targetAt(fs, *path)) {
        dataInode = target->inode;
        dataRegular = target->kind == EntryKind::Regular;
        if (dataRegular) dataRead = fs.contents(*path);
      }
    }
  }
  // The files the program may write: the work file and the index file as found, when they are
  // regular files, unless one of them is the data file.
  std::set<std::uint64_t> writable;
  for (const FixedFile* file : {&workFile, &indexFile}) {
    if (file->regular() && file->entry->inode != dataInode) writable.insert(file->entry->inode);
  }

  zkl::testing::EventLog log;
  zkl::testing::FakeTerminal terminal(log);
  terminal.inputTerminal = false;
  terminal.outputTerminal = false;
  zkl::testing::FakeSystem system(log);
  zkl::platform::Platform platform{fs, terminal, system};

  Move move;
  if (swap.size() >= 3) {
    constexpr FsCall kKinds[] = {FsCall::Open,  FsCall::Create,   FsCall::Close,   FsCall::Read,
                                 FsCall::Write, FsCall::Remove,   FsCall::List,    FsCall::Status,
                                 FsCall::Size,  FsCall::StatusOf, FsCall::Truncate};
    move.exchange = (static_cast<std::uint8_t>(swap[2]) & 1) != 0;
    // (The calls are counted since the file system was made: the looks above count too.)
    const FsCall kind = kKinds[static_cast<std::uint8_t>(swap[0]) % std::size(kKinds)];
    fs.beforeCall(kind, fs.callCount(kind) + 1 + static_cast<std::uint8_t>(swap[1]) % 32,
                  [&move](MemoryFileSystem& tree) {
                    if (move.exchange) {
                      tree.exchangeEntries("/D", "/L");
                    } else {
                      tree.renameEntry("/D", "/M");
                      tree.renameEntry("/E", "/D");
                    }
                    move.done = true;
                  });
  }
  const int status = zkl::runProgram(platform);
  fs.clearFaults();  // a move the run did not reach is not made by the looks below

  if (fs.openHandles() != 0) finding("a file left open");
  checkStandardError(terminal.errors, status != 0);
  const Tree after = treeOf(fs);
  const std::string run = move.after(kRun);  // where the run's directory is now
  // Nothing outside the run's directory changes: every entry there is as it was, where the move
  // put it, and none is made.
  for (const auto& [path, node] : before) {
    const std::string now = move.after(path);
    if (now.empty() || now == run || now.starts_with(run + "/")) continue;
    const auto found = after.find(now);
    if (found == after.end()) finding("an entry outside the run's directory deleted");
    if (!(found->second == node)) finding("an entry outside the run's directory changed");
  }
  // Every regular file keeps its bytes unless the program may write it, and stays unless it was
  // the job file or the work file, which the program deletes.
  for (const auto& [inode, file] : regularFilesOf(before)) {
    const Node* now = nullptr;
    for (const std::string& path : file.paths) {
      const auto found = after.find(move.after(path));
      if (found != after.end() && found->second.kind == EntryKind::Regular &&
          found->second.inode == inode) {
        now = &found->second;
      }
    }
    if (now == nullptr) {
      const bool deletable = std::any_of(file.paths.begin(), file.paths.end(), [](const auto& p) {
        return sameName(p, "SORTJOB.ZKL") || sameName(p, "RUNSPOOL.IC");
      });
      // (The data file may be the job file, through a link: it is gone before the data file's
      // open, which then fails.)
      if (!deletable) finding(inode == dataInode ? "the data file deleted" : "a file deleted");
      continue;
    }
    if (now->bytes != file.bytes && writable.count(inode) == 0) {
      finding(inode == dataInode ? "the data file changed" : "a file changed that is not written");
    }
  }
  // Nothing is made but the work file and the index file, in the run's directory.
  std::set<std::string> was;
  for (const auto& [path, node] : before)
    was.insert(move.after(path));
  for (const auto& [path, node] : after) {
    if (was.count(path) == 0 && path != run + "/RUNSPOOL.IC" && path != run + "/SRTDLIST.ZKL" &&
        !(move.done && (path == "/D" || path == "/L" || path == "/M"))) {
      finding("a file made");
    }
  }
  // A job file that stays: the run failed before it went on.
  if (jobFile.path && after.count(move.after(*jobFile.path)) != 0) {
    bool changed = false;
    for (const auto& [path, node] : before) {
      const std::string now = move.after(path);
      if (now.empty()) continue;
      const auto found = after.find(now);
      changed = changed || found == after.end() || !(found->second == node);
    }
    if (changed || after.size() != before.size())
      finding("the job file kept after the job went on");
  }

  if (status == 0) {
    const std::string normal =
        std::string(zkl::kStatusText) + "\r\n" + std::string(zkl::kClosingText);
    if (terminal.output != normal) finding("a normal end with the wrong output");
    if (!jobRead) finding("a normal end without a job file to read");
    if (after.count(move.after(*jobFile.path)) != 0) {
      finding("the job file left after a normal end");
    }
    if (workFile.path && !workFile.regular()) {
      finding("a normal end with the work file a link or a special file");
    }
    if (indexFile.path && !indexFile.regular()) {
      finding("a normal end with the index file a link or a special file");
    }
    if (after.count(move.after(workFile.path.value_or(kRun + "/RUNSPOOL.IC"))) != 0) {
      finding("the work file left after a normal end");
    }
    if (!dataInode || !dataRegular)
      finding("a normal end with a data file that is no regular file");
    if (workFile.regular() && workFile.entry->inode == dataInode) {
      finding("a normal end with the work file as the data file");
    }
    if (indexFile.regular() && indexFile.entry->inode == dataInode) {
      finding("a normal end with the index file as the data file");
    }
    checkIndex(fs, *jobRead, dataRead, move.after(indexFile.path.value_or(kRun + "/SRTDLIST.ZKL")));
  } else {
    checkFailureReport(terminal.output, status);
  }
  return 0;
}
