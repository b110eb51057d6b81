#include "services/recordfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace zkl {

using platform::Access;
using platform::DirEntry;
using platform::EntryKind;
using platform::FileHandle;

namespace {

constexpr int kDefaultRecordLength = 128;
constexpr int kDefaultInputBufferSize = 512;
constexpr std::size_t kMaxFullNameLength = 129;
constexpr int kEndOfText = 26;  // Ctrl-Z ends a sequential-input stream
constexpr std::uint64_t kMaxPosition = 0xFFFFFFFFu;
// A file opened for reading only is read in blocks of about this many bytes (whole records).
constexpr std::size_t kReadBlockBytes = 64 * 1024;
// Batched writes: held bytes are written out once this many are held, and no more records are
// held once the file's image would pass kImageLimit bytes.
constexpr std::size_t kHeldLimit = 256 * 1024;
constexpr std::size_t kImageLimit = 4 * 1024 * 1024;
// The image of a batched file grows by chunks of whole records of about this many bytes.
constexpr std::size_t kImageChunkBytes = 64 * 1024;

// ---------------------------------------------------------------------------------------------
// Operating-system errors. Every errno value the file system reports falls into one class; each
// operation turns a class into its failure number by its own rule.

enum class OsError : std::uint8_t {
  WriteProtected,  // device failure: "disk write-protected", 70
  DeviceIo,        // device failure: any other error of the device, 57
  DeviceMissing,   // device failure: unit not recognised, 68
  NoRoom,          // the disk or directory is full
  Sharing,         // another program holds the file shared or locked
  Refused,         // access refused otherwise
  NotFound,        // the entry does not exist
  PathNotFound,    // a directory on the way does not exist
  BadPosition,     // the file cannot be positioned there
  Other,
};

struct ErrnoRow {
  int error;
  OsError kind;
};

constexpr ErrnoRow kErrnoTable[] = {
    {EROFS, OsError::WriteProtected}, {EIO, OsError::DeviceIo},
    {ENXIO, OsError::DeviceMissing},  {ENODEV, OsError::DeviceMissing},
    {ENOSPC, OsError::NoRoom},        {EDQUOT, OsError::NoRoom},
    {EFBIG, OsError::NoRoom},         {EBUSY, OsError::Sharing},
    {ETXTBSY, OsError::Sharing},      {EAGAIN, OsError::Sharing},
    {EACCES, OsError::Refused},       {EPERM, OsError::Refused},
    {EISDIR, OsError::Refused},       {EBADF, OsError::Refused},
    {ENOENT, OsError::NotFound},      {ENOTDIR, OsError::PathNotFound},
    {EINVAL, OsError::BadPosition},   {EOVERFLOW, OsError::BadPosition},
    {ESPIPE, OsError::BadPosition},
};

OsError classify(int error) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error) return row.kind;
  }
  return OsError::Other;
}

// The failure of a device failure class; nothing for the other classes.
std::optional<FailureNumber> deviceFailure(OsError kind) {
  switch (kind) {
    case OsError::WriteProtected:
      return FailureNumber::PermissionDenied;
    case OsError::DeviceIo:
      return FailureNumber::DeviceIOError;
    case OsError::DeviceMissing:
      return FailureNumber::DeviceUnavailable;
    default:
      return std::nullopt;
  }
}

// A refused or failed transfer, size query or truncation: device failures by their number, a
// sharing conflict 70, a record transfer that cannot be positioned 63, anything else 75.
[[noreturn]] void raiseTransferError(int error, bool recordTransfer) {
  const OsError kind = classify(error);
  if (const auto device = deviceFailure(kind)) raise(*device);
  if (kind == OsError::Sharing) raise(FailureNumber::PermissionDenied);
  if (kind == OsError::BadPosition && recordTransfer) raise(FailureNumber::BadRecordNumber);
  raise(FailureNumber::PathFileAccessError);
}

// A failed look-up of a name (the current directory, a directory listing, an entry's kind):
// device failures by their number, a sharing conflict 70, access refused 75, anything else 76.
[[noreturn]] void raiseLookupError(int error) {
  const OsError kind = classify(error);
  if (const auto device = deviceFailure(kind)) raise(*device);
  if (kind == OsError::Sharing) raise(FailureNumber::PermissionDenied);
  if (kind == OsError::Refused) raise(FailureNumber::PathFileAccessError);
  raise(FailureNumber::PathNotFound);
}

// Whether a failed query of an entry's kind only says that there is no such entry.
bool isMissingEntry(int error) {
  const OsError kind = classify(error);
  return kind == OsError::NotFound || kind == OsError::PathNotFound;
}

// ---------------------------------------------------------------------------------------------
// Names.

char upperByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCased(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = upperByte(c);
  return out;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isForbiddenByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

bool hasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// Wildcard match of a whole component: * any run of bytes, ? any one byte; a..z match A..Z.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || upperByte(pattern[p]) == upperByte(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory == "/" ? std::string() : directory;
  path += '/';
  path += name;
  return path;
}

// Closes a handle on the way out unless it was released.
class HandleGuard {
 public:
  HandleGuard(platform::FileSystem& fs, FileHandle handle) noexcept : fs_(fs), handle_(handle) {}
  ~HandleGuard() {
    if (armed_) fs_.close(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  FileHandle release() noexcept {
    armed_ = false;
    return handle_;
  }

 private:
  platform::FileSystem& fs_;
  FileHandle handle_;
  bool armed_ = true;
};

// The table slot of a file number: 1..255 themselves, -1 the same slot as 255; -1 (no slot) for
// every other number.
int slotOf(int fileNumber) {
  if (fileNumber == -1) return 255;
  return fileNumber >= 1 && fileNumber <= 255 ? fileNumber : -1;
}

// Bytes [0, size()) of a file, as records of one length, kept in chunks of whole records so that
// growing copies nothing and a record never straddles two chunks.
class RecordImage {
 public:
  explicit RecordImage(std::size_t recordLength)
      : chunkBytes_(recordLength * std::max<std::size_t>(1, kImageChunkBytes / recordLength)) {}

  std::size_t size() const { return size_; }
  // The bytes from `position` (a record's start, below size()) to the end of its chunk.
  char* at(std::size_t position) {
    return chunks_[position / chunkBytes_].get() + position % chunkBytes_;
  }
  // How many bytes from `position` on lie in one stretch: to the end of its chunk or of the image.
  std::size_t stretchAt(std::size_t position) const {
    return std::min(size_ - position, chunkBytes_ - position % chunkBytes_);
  }
  // Appends one record.
  void append(const char* bytes, std::size_t length) {
    if (size_ % chunkBytes_ == 0) chunks_.emplace_back(new char[chunkBytes_]);
    std::memcpy(at(size_), bytes, length);
    size_ += length;
  }
  // Keeps the first `size` bytes (a whole number of records).
  void cut(std::size_t size) {
    size_ = std::min(size_, size);
    chunks_.resize((size_ + chunkBytes_ - 1) / chunkBytes_);
  }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunkBytes_;
  std::size_t size_ = 0;
};

bool sameSite(CallSite a, CallSite b) {
  return a.module == b.module && a.line == b.line;
}

// Where record n of length `recordLength` begins; beyond kMaxPosition when it cannot be reached.
std::uint64_t positionOf(std::int32_t recordNumber, int recordLength) {
  return static_cast<std::uint64_t>(recordNumber - 1) * static_cast<std::uint64_t>(recordLength);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct RecordFiles::OpenFile {
  FileMode mode;
  int recordLength;      // L for random access; the read buffer's size for sequential input
  std::string fullName;  // "C:\...", as the program shows and counts it
  std::string path;      // where the file was found on the platform
  FileHandle handle;
  bool writeProtected = false;  // opened for reading only because the medium refused writing
  StoreBlock block;
  // Random access: the record buffer, shared with the fields mapped onto it.
  std::shared_ptr<RecordBuffer> record;
  // Sequential input: the read buffer, the bytes it holds, the next of them, where the next
  // refill reads, whether the stream has ended, and the byte last read for put-back.
  std::vector<char> input;
  std::size_t held = 0;
  std::size_t next = 0;
  std::uint64_t refillOffset = 0;
  bool ended = false;
  int lastByte = kEndOfStream;
  bool putBack = false;
  // Batched writes (after batchWrites): `image` holds bytes [0, image.size()) of the file as this
  // program wrote them, record after record from record 1; [0, written) of them are in the file,
  // the rest are held, all written from `heldSite`. `appending` ends when the image is full.
  bool batched = false;
  bool appending = false;
  std::unique_ptr<RecordImage> image;
  std::size_t written = 0;
  CallSite heldSite{0, 0, 0};
  // Reading only: the block read last, bytes [aheadStart, aheadStart + aheadHeld) of the file.
  std::vector<char> ahead;
  std::uint64_t aheadStart = 0;
  std::size_t aheadHeld = 0;
};

// A name made full: its components from the root, and whether each is a real name of the current
// directory (used as it is) or a name to look up.
struct RecordFiles::FullName {
  struct Component {
    std::string name;
    bool real;
  };
  std::string text;
  std::vector<Component> components;
  bool otherDrive = false;
  bool wildcard = false;
};

// Where a full name leads on the platform.
struct RecordFiles::Location {
  bool directoryFound = false;  // every directory on the way exists
  std::string directory;        // the directory holding the final component
  bool exists = false;          // the final entry exists
  std::string name;             // its name as found, or upper-cased when it does not exist
  EntryKind kind = EntryKind::Other;
  std::string path() const { return joinPath(directory, name); }
};

RecordFiles::RecordFiles(platform::FileSystem& fs, TextStore& store) : fs_(fs), store_(store) {}

RecordFiles::~RecordFiles() {
  closeAll();
}

void RecordFiles::closeAll() noexcept {
  for (int slot = 0; slot < 256; ++slot) {
    writeHeldQuietly(slot);
    closeSlot(slot);
  }
}

RecordFiles::FullName RecordFiles::fullNameOf(std::string_view name) {
  FullName full;
  char drive = 'C';
  if (name.size() >= 2 && name[1] == ':' && upperByte(name[0]) >= 'A' &&
      upperByte(name[0]) <= 'Z') {
    drive = upperByte(name[0]);
    name.remove_prefix(2);
  }
  full.otherDrive = drive != 'C';
  if (std::any_of(name.begin(), name.end(), isForbiddenByte)) raise(FailureNumber::BadFileName);

  const bool absolute = !name.empty() && isSeparator(name.front());
  if (!absolute && !full.otherDrive) {
    std::string cwd;
    if (const int error = fs_.currentDirectory(cwd); error != 0) raiseLookupError(error);
    std::size_t start = 0;
    while (start < cwd.size()) {
      std::size_t end = cwd.find('/', start);
      if (end == std::string::npos) end = cwd.size();
      if (end > start) full.components.push_back({cwd.substr(start, end - start), true});
      start = end + 1;
    }
  }

  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end]))
      ++end;
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!full.components.empty()) full.components.pop_back();
      continue;
    }
    if (std::count(part.begin(), part.end(), '.') > 1) raise(FailureNumber::BadFileName);
    if (hasWildcard(part)) full.wildcard = true;
    full.components.push_back({std::string(part), false});
  }

  full.text = {drive, ':'};
  if (full.components.empty()) full.text += '\\';
  for (const auto& component : full.components) {
    full.text += '\\';
    full.text += upperCased(component.name);
  }
  if (full.text.size() > kMaxFullNameLength) raise(FailureNumber::BadFileName);
  return full;
}

// Looks `name` up in `directory`: the entry of exactly its upper-cased name, else the entry equal
// to it ignoring the case of a..z, the first in byte order if several.
bool RecordFiles::findEntry(const std::string& directory, std::string_view name, std::string& found,
                            EntryKind& kind) {
  const std::string wanted = upperCased(name);
  const int probe = fs_.kindOf(joinPath(directory, wanted), kind);
  if (probe == 0) {
    found = wanted;
    return true;
  }
  // A refused probe is left to the listing, which may still find the entry.
  if (!isMissingEntry(probe) && classify(probe) != OsError::Refused) raiseLookupError(probe);
  std::vector<DirEntry> entries;
  if (const int error = fs_.list(directory, entries); error != 0) raiseLookupError(error);
  const DirEntry* best = nullptr;
  for (const DirEntry& entry : entries) {
    if (upperCased(entry.name) != wanted) continue;
    if (entry.name == wanted) {
      best = &entry;
      break;
    }
    if (best == nullptr || entry.name < best->name) best = &entry;
  }
  if (best == nullptr) return false;
  found = best->name;
  kind = best->kind;
  return true;
}

RecordFiles::Location RecordFiles::locate(const FullName& full) {
  Location where;
  if (full.otherDrive) return where;
  where.directory.assign(1, '/');  // (not = "/": g++ 12 -O3 warns falsely of overlap)
  if (full.components.empty()) {
    where.directoryFound = where.exists = true;
    where.kind = EntryKind::Directory;
    return where;
  }
  const std::size_t last = full.components.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    const auto& component = full.components[i];
    if (component.real) {
      where.directory = joinPath(where.directory, component.name);
      continue;
    }
    std::string found;
    EntryKind kind;
    if (!findEntry(where.directory, component.name, found, kind) || kind != EntryKind::Directory) {
      return where;
    }
    where.directory = joinPath(where.directory, found);
  }
  where.directoryFound = true;
  const auto& final = full.components[last];
  if (final.real) {
    where.name = final.name;
    const int error = fs_.kindOf(where.path(), where.kind);
    if (error != 0 && !isMissingEntry(error)) raiseLookupError(error);
    where.exists = error == 0;
  } else {
    where.exists = findEntry(where.directory, final.name, where.name, where.kind);
    if (!where.exists) where.name = upperCased(final.name);
  }
  return where;
}

// Opens an existing file for reading: a missing directory 76, a missing file 53, a sharing
// conflict 70, access refused 75, a device failure its number, any other failure `otherwise`.
FileHandle RecordFiles::openForReading(const Location& where, FailureNumber otherwise) {
  if (!where.directoryFound) raise(FailureNumber::PathNotFound);
  if (!where.exists) raise(FailureNumber::FileNotFound);
  FileHandle handle = 0;
  const int error = fs_.open(where.path(), Access::ReadOnly, handle);
  if (error == 0) return handle;
  const OsError kind = classify(error);
  if (const auto device = deviceFailure(kind)) raise(*device);
  if (kind == OsError::Sharing) raise(FailureNumber::PermissionDenied);
  if (kind == OsError::Refused) raise(FailureNumber::PathFileAccessError);
  if (kind == OsError::NotFound) raise(FailureNumber::FileNotFound);
  if (kind == OsError::PathNotFound) raise(FailureNumber::PathNotFound);
  raise(otherwise);
}

FileHandle RecordFiles::openReadWrite(const Location& where, bool& writeProtected) {
  if (!where.directoryFound) raise(FailureNumber::PathNotFound);
  const std::string path = where.path();
  if (!where.exists) {
    FileHandle created = 0;
    const int error = fs_.create(path, created);
    if (error == 0) {
      if (const int closed = fs_.close(created); closed != 0) raiseTransferError(closed, false);
    } else if (error != EEXIST) {
      const OsError kind = classify(error);
      if (const auto device = deviceFailure(kind)) raise(*device);
      if (kind == OsError::NoRoom) raise(FailureNumber::TooManyFiles);
      raise(FailureNumber::PathFileAccessError);
    }
  }
  // Refused access falls back to writing only, then to reading only. A write-protected medium
  // refuses the first two like a read-only file; its writes then fail as write-protected.
  bool sharing = false;
  writeProtected = false;
  for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
    FileHandle handle = 0;
    const int error = fs_.open(path, access, handle);
    if (error == 0) return handle;
    const OsError kind = classify(error);
    if (kind == OsError::Sharing) {
      sharing = true;
      continue;
    }
    if (kind == OsError::WriteProtected) {
      writeProtected = true;
      continue;
    }
    if (kind == OsError::Refused) continue;
    if (const auto device = deviceFailure(kind)) raise(*device);
    if (kind == OsError::PathNotFound) raise(FailureNumber::PathNotFound);
    raise(FailureNumber::PathFileAccessError);
  }
  raise(sharing ? FailureNumber::PermissionDenied : FailureNumber::PathFileAccessError);
}

void RecordFiles::openFile(TextArg name, int fileNumber, int recordLength, FileMode mode,
                           CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  if (name.length() == 0) raise(FailureNumber::BadFileNameOrNumber);
  FullName full = fullNameOf(name.view());
  if (full.wildcard) raise(FailureNumber::BadFileName);

  const int slot = slotOf(fileNumber);
  if (slot < 0) raise(FailureNumber::BadFileNameOrNumber);
  if (files_[slot]) raise(FailureNumber::FileAlreadyOpen);

  const bool sequential = mode == FileMode::SequentialInput;
  if (recordLength == -1)
    recordLength = sequential ? kDefaultInputBufferSize : kDefaultRecordLength;
  if (recordLength <= 0 || recordLength > 32767) raise(FailureNumber::IllegalFunctionCall);

  const Location where = locate(full);
  FileHandle handle = 0;
  bool writeProtected = false;
  switch (mode) {
    case FileMode::SequentialInput:
      handle = openForReading(where, FailureNumber::FileNotFound);
      break;
    case FileMode::RandomAccess:
      handle = openReadWrite(where, writeProtected);
      break;
    case FileMode::RandomAccessReadOnly:
      handle = openForReading(where, FailureNumber::PathFileAccessError);
      break;
  }
  HandleGuard guard(fs_, handle);

  auto file = std::make_unique<OpenFile>();
  file->block = store_.takeBlock(
      TextStore::roomOfFileBlock(recordLength, static_cast<std::int32_t>(full.text.size())), site);
  file->mode = mode;
  file->recordLength = recordLength;
  file->fullName = std::move(full.text);
  file->path = where.path();
  file->writeProtected = writeProtected;
  if (sequential) {
    file->input.resize(static_cast<std::size_t>(recordLength));
  } else {
    file->record = std::make_shared<RecordBuffer>();
    file->record->bytes.assign(static_cast<std::size_t>(recordLength), '\0');
  }
  file->handle = guard.release();
  files_[slot] = std::move(file);
}

int RecordFiles::closeSlot(int slot) noexcept {
  std::unique_ptr<OpenFile> file = std::move(files_[slot]);
  if (!file) return 0;
  if (file->record) file->record->open = false;
  if (layout_.buffer == file->record) layout_ = Layout{};
  std::erase(batchedSlots_, slot);
  return fs_.close(file->handle);
}

void RecordFiles::closeFiles(std::initializer_list<int> fileNumbers, CallSite site) {
  store_.sites().note(site);
  // Every named file is closed; the first error a close reports is raised afterwards (the
  // platform gives the handle up even then).
  int firstError = 0;
  const auto close = [&](int slot) {
    const int error = closeSlot(slot);
    if (firstError == 0) firstError = error;
  };
  if (fileNumbers.size() == 0) {
    writeAllHeld();
    for (int slot = 0; slot < 256; ++slot)
      close(slot);
  } else {
    for (const int fileNumber : fileNumbers) {
      const int slot = slotOf(fileNumber);
      if (slot < 0 || !files_[slot]) continue;
      writeHeld(slot);
      close(slot);
    }
  }
  if (firstError != 0) raiseTransferError(firstError, false);
}

bool RecordFiles::namesOpenFile(TextArg name, int fileNumber, CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  const std::string& openPath = openedFile(fileNumber).path;
  const Location where = locate(fullNameOf(name.view()));
  return where.exists && where.path() == openPath;
}

void RecordFiles::deleteFile(TextArg name, CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  const FullName full = fullNameOf(name.view());
  if (full.components.empty()) raise(FailureNumber::FileNotFound);
  const Location where = locate(full);
  if (!where.directoryFound) raise(FailureNumber::FileNotFound);

  // The ordinary files that match: regular, not hidden.
  const auto ordinary = [](std::string_view entry, EntryKind kind) {
    return kind == EntryKind::Regular && !entry.empty() && entry.front() != '.';
  };
  std::vector<std::string> matches;
  const auto& final = full.components.back();
  if (!final.real && hasWildcard(final.name)) {
    std::vector<DirEntry> entries;
    if (const int error = fs_.list(where.directory, entries); error != 0) {
      raiseLookupError(error);
    }
    for (const DirEntry& entry : entries) {
      if (ordinary(entry.name, entry.kind) && wildcardMatch(final.name, entry.name)) {
        matches.push_back(entry.name);
      }
    }
    std::sort(matches.begin(), matches.end());
  } else if (where.exists && ordinary(where.name, where.kind)) {
    matches.push_back(where.name);
  }
  if (matches.empty()) raise(FailureNumber::FileNotFound);

  for (const std::string& match : matches) {
    const std::string path = joinPath(where.directory, match);
    for (const auto& file : files_) {
      if (file && file->path == path) raise(FailureNumber::FileAlreadyOpen);
    }
    const int error = fs_.remove(path);
    if (error == 0) continue;
    const OsError kind = classify(error);
    if (const auto device = deviceFailure(kind)) raise(*device);
    if (kind == OsError::Sharing) raise(FailureNumber::PermissionDenied);
    if (kind == OsError::Refused) raise(FailureNumber::PathFileAccessError);
    raise(FailureNumber::FileNotFound);
  }
}

RecordFiles::OpenFile& RecordFiles::openedFile(int fileNumber) {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) raise(FailureNumber::BadFileNameOrNumber);
  return *files_[slot];
}

RecordFiles::OpenFile& RecordFiles::randomAccessFile(int fileNumber, FailureNumber whenNotOpen) {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) raise(whenNotOpen);
  OpenFile& file = *files_[slot];
  if (file.mode == FileMode::SequentialInput) raise(FailureNumber::BadFileMode);
  return file;
}

RecordFiles::OpenFile* RecordFiles::randomAccessFileOrNull(int fileNumber) noexcept {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot] || files_[slot]->mode == FileMode::SequentialInput) return nullptr;
  return files_[slot].get();
}

void RecordFiles::startFieldLayout(int fileNumber, CallSite site) {
  store_.sites().note(site);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileMode);
  layout_ = Layout{file.record, 0, file.recordLength};
}

void RecordFiles::mapField(int width, RecordField& field, CallSite site) {
  store_.sites().note(site);
  if (width < 0) raise(FailureNumber::IllegalFunctionCall);
  if (!layout_.buffer || !layout_.buffer->open) raise(FailureNumber::BadFileMode);
  if (width > layout_.roomLeft) raise(FailureNumber::FieldOverflow);
  layout_.roomLeft -= width;
  if (width == 0) {
    field.unbind();
  } else {
    field.bind(layout_.buffer, layout_.next, width);
  }
  layout_.next += width;
}

void RecordFiles::readRecord(int fileNumber, std::int32_t recordNumber, CallSite site) {
  store_.sites().note(site);
  if (recordNumber > 0) {
    if (OpenFile* file = randomAccessFileOrNull(fileNumber)) {
      const std::uint64_t position = positionOf(recordNumber, file->recordLength);
      if (position <= kMaxPosition && readHeld(*file, position)) return;
    }
  }
  writeAllHeld();
  if (recordNumber <= 0) raise(FailureNumber::BadRecordNumber);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileNameOrNumber);
  const std::uint64_t position = positionOf(recordNumber, file.recordLength);
  if (position > kMaxPosition) raise(FailureNumber::BadRecordNumber);
  if (file.mode == FileMode::RandomAccessReadOnly) {
    readBlock(file, position);
    return;
  }
  std::vector<char>& bytes = file.record->bytes;
  std::size_t got = 0;
  const int error = fs_.readAt(file.handle, position, bytes.data(), bytes.size(), got);
  if (error != 0) raiseTransferError(error, true);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), '\0');
}

void RecordFiles::writeRecord(int fileNumber, std::int32_t recordNumber, CallSite site) {
  store_.sites().note(site);
  if (recordNumber > 0) {
    OpenFile* held = randomAccessFileOrNull(fileNumber);
    if (held != nullptr && held->batched) {
      const std::uint64_t position = positionOf(recordNumber, held->recordLength);
      if (position <= kMaxPosition && holdRecord(slotOf(fileNumber), position, site)) return;
    }
  }
  writeAllHeld();
  if (recordNumber <= 0) raise(FailureNumber::BadRecordNumber);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileNameOrNumber);
  const std::uint64_t position = positionOf(recordNumber, file.recordLength);
  if (position > kMaxPosition) raise(FailureNumber::BadRecordNumber);
  const std::vector<char>& bytes = file.record->bytes;
  std::size_t written = 0;
  const int error = fs_.writeAt(file.handle, position, bytes.data(), bytes.size(), written);
  dropReadBlocks();
  if (written < bytes.size() && (error == 0 || classify(error) == OsError::NoRoom)) {
    closeSlot(slotOf(fileNumber));
    raise(FailureNumber::DiskFull);
  }
  if (error != 0 && file.writeProtected && classify(error) == OsError::Refused) {
    raise(FailureNumber::PermissionDenied);
  }
  if (error != 0) raiseTransferError(error, true);
  // A record of the image written in place keeps the image true.
  if (file.batched && position + bytes.size() <= file.image->size()) {
    std::memcpy(file.image->at(position), bytes.data(), bytes.size());
  }
}

void RecordFiles::batchWrites(int fileNumber, CallSite site) {
  store_.sites().note(site);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileNameOrNumber);
  if (file.mode != FileMode::RandomAccess || file.batched) return;
  file.batched = true;
  file.appending = true;
  file.image = std::make_unique<RecordImage>(static_cast<std::size_t>(file.recordLength));
  batchedSlots_.push_back(slotOf(fileNumber));
}

void RecordFiles::flushWrites(int fileNumber, CallSite site) {
  store_.sites().note(site);
  const int slot = slotOf(fileNumber);
  if (slot >= 0 && files_[slot]) writeHeld(slot);
}

// Takes the record buffer as the record at `position` of a batched file when it is the record
// after the last one of the image; false when it must go to the file itself.
bool RecordFiles::holdRecord(int slot, std::uint64_t position, CallSite site) {
  OpenFile& file = *files_[slot];
  const std::vector<char>& bytes = file.record->bytes;
  if (!file.appending || position != file.image->size()) return false;
  if (file.image->size() + bytes.size() > kImageLimit) {
    file.appending = false;
    return false;
  }
  if (file.written < file.image->size() && !sameSite(site, file.heldSite)) writeHeld(slot);
  file.heldSite = site;
  file.image->append(bytes.data(), bytes.size());
  if (file.image->size() - file.written >= kHeldLimit) writeHeld(slot);
  return true;
}

// Serves a read of the record at `position` from memory: from a batched file's image, or from
// the block last read of a file opened for reading only. False when the file must be read.
bool RecordFiles::readHeld(OpenFile& file, std::uint64_t position) {
  std::vector<char>& bytes = file.record->bytes;
  const std::size_t length = bytes.size();
  if (file.batched) {
    if (position + length > file.image->size()) return false;
    std::memcpy(bytes.data(), file.image->at(position), length);
    return true;
  }
  if (file.mode != FileMode::RandomAccessReadOnly || position < file.aheadStart ||
      position + length > file.aheadStart + file.aheadHeld || anythingHeld()) {
    return false;
  }
  std::memcpy(bytes.data(), file.ahead.data() + (position - file.aheadStart), length);
  return true;
}

// Reads the block of a file opened for reading only that begins with the record at `position`
// and takes that record from it; bytes past the end of the file read as 0.
void RecordFiles::readBlock(OpenFile& file, std::uint64_t position) {
  std::vector<char>& bytes = file.record->bytes;
  const std::size_t length = bytes.size();
  file.ahead.resize(std::max<std::size_t>(1, kReadBlockBytes / length) * length);
  file.aheadHeld = 0;
  std::size_t got = 0;
  const int error = fs_.readAt(file.handle, position, file.ahead.data(), file.ahead.size(), got);
  if (error != 0) raiseTransferError(error, true);
  file.aheadStart = position;
  file.aheadHeld = got;
  const std::size_t taken = std::min(got, length);
  std::memcpy(bytes.data(), file.ahead.data(), taken);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(taken), bytes.end(), '\0');
}

// Writes out the records that the file in `slot` holds. A failure is that of the writeRecord of
// the record that failed; what was held after it is given up (and the file closed on a short
// write).
void RecordFiles::writeHeld(int slot) {
  OpenFile& file = *files_[slot];
  if (!file.batched) return;
  while (file.written < file.image->size()) {
    const std::size_t size = file.image->stretchAt(file.written);
    std::size_t went = 0;
    const int error =
        fs_.writeAt(file.handle, file.written, file.image->at(file.written), size, went);
    dropReadBlocks();
    file.written += went;
    if (went == size && error == 0) continue;
    const CallSite site = file.heldSite;
    file.batched = file.appending = false;
    file.image.reset();
    file.written = 0;
    store_.sites().note(site);
    if (went < size && (error == 0 || classify(error) == OsError::NoRoom)) {
      closeSlot(slot);
      raise(FailureNumber::DiskFull);
    }
    if (error != 0 && file.writeProtected && classify(error) == OsError::Refused) {
      raise(FailureNumber::PermissionDenied);
    }
    raiseTransferError(error, true);
  }
}

// Writes out what the file in `slot` holds, as far as it goes, reporting nothing.
void RecordFiles::writeHeldQuietly(int slot) noexcept {
  OpenFile* file = files_[slot].get();
  if (file == nullptr || !file->batched) return;
  while (file->written < file->image->size()) {
    const std::size_t size = file->image->stretchAt(file->written);
    std::size_t went = 0;
    const int error =
        fs_.writeAt(file->handle, file->written, file->image->at(file->written), size, went);
    dropReadBlocks();
    file->written += went;
    if (went < size || error != 0) return;
  }
}

// Writes out what every batched file holds, before an operation that can fail.
void RecordFiles::writeAllHeld() {
  for (std::size_t n = 0; n < batchedSlots_.size(); ++n)
    writeHeld(batchedSlots_[n]);
}

// Whether a batched file holds records not yet written: a block read before they reach the file
// might show bytes they replace.
bool RecordFiles::anythingHeld() const {
  for (const int slot : batchedSlots_) {
    const OpenFile& file = *files_[slot];
    if (file.batched && file.written < file.image->size()) return true;
  }
  return false;
}

// Forgets the blocks read of files opened for reading only, after a write that may have changed
// the bytes they show (the same file may be open twice).
void RecordFiles::dropReadBlocks() noexcept {
  for (const auto& file : files_) {
    if (file) file->aheadHeld = 0;
  }
}

std::int32_t RecordFiles::fileLength(int fileNumber, CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  OpenFile& file = openedFile(fileNumber);
  std::uint64_t bytes = 0;
  const int error = fs_.size(file.handle, bytes);
  if (error != 0) raiseTransferError(error, false);
  // A 32-bit length: larger sizes keep their low 32 bits.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes));
}

void RecordFiles::truncateFile(int fileNumber, std::int32_t length, CallSite site) {
  store_.sites().note(site);
  writeAllHeld();
  if (length < 0) raise(FailureNumber::IllegalFunctionCall);
  OpenFile& file = randomAccessFile(fileNumber, FailureNumber::BadFileNameOrNumber);
  std::uint64_t bytes = 0;
  int error = fs_.size(file.handle, bytes);
  if (error == 0 && bytes > static_cast<std::uint64_t>(length)) {
    error = fs_.truncate(file.handle, static_cast<std::uint64_t>(length));
    dropReadBlocks();
    if (error != 0 && file.writeProtected) raise(FailureNumber::PermissionDenied);
  }
  if (error != 0) raiseTransferError(error, false);
  // The image keeps only the whole records the file still has.
  const auto kept = static_cast<std::size_t>(length);
  if (file.batched && file.image->size() > kept) {
    file.image->cut(kept - kept % static_cast<std::size_t>(file.recordLength));
    file.written = std::min(file.written, file.image->size());
  }
}

void RecordFiles::assignLeft(TextArg t, RecordField& field) {
  const int width = field.width();
  if (width == 0) return;
  char* bytes = field.data();
  const std::string_view text = t.view();
  const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(width));
  std::memmove(bytes, text.data(), copied);
  std::memset(bytes + copied, ' ', static_cast<std::size_t>(width) - copied);
}

int RecordFiles::readByte(int fileNumber, CallSite site) {
  store_.sites().note(site);
  OpenFile& file = openedFile(fileNumber);
  if (file.mode != FileMode::SequentialInput) raise(FailureNumber::BadFileMode);
  if (file.putBack) {
    file.putBack = false;
    return file.lastByte;
  }
  file.lastByte = kEndOfStream;
  if (file.ended) return kEndOfStream;
  if (file.next == file.held) {
    std::size_t got = 0;
    const int error =
        fs_.readAt(file.handle, file.refillOffset, file.input.data(), file.input.size(), got);
    if (error != 0) raiseTransferError(error, false);
    file.refillOffset += got;
    file.held = got;
    file.next = 0;
    if (got == 0) {
      file.ended = true;
      return kEndOfStream;
    }
  }
  const int byte = static_cast<unsigned char>(file.input[file.next]);
  if (byte == kEndOfText) {
    file.ended = true;  // the stream stays at the Ctrl-Z
    return kEndOfStream;
  }
  ++file.next;
  file.lastByte = byte;
  return byte;
}

void RecordFiles::putBack(int fileNumber) {
  const int slot = slotOf(fileNumber);
  if (slot < 0 || !files_[slot]) return;
  OpenFile& file = *files_[slot];
  if (file.mode == FileMode::SequentialInput && file.lastByte != kEndOfStream) file.putBack = true;
}

}  // namespace zkl
