// File names (filenames.h): the bytes of a name, its full name, and where it leads on the
// platform's file system, each directory on the way and the final entry looked up as spelt.
//
// Sections, in this order:
//   Bytes and spellings: upper-casing a..z, the drive, separators, wildcards and their match,
//     ordinary files.
//   Looking up: an entry as it is, a component as it is spelt, a link that leads to a directory,
//     the run's directory climbed.
//   Paths and full names: joinPath, a location's shown path, forbiddenByteOf, fullNameOf.
//   Where a name leads: locate, targetOf, matchingFiles.
#include "services/records/filenames.h"

#include <algorithm>

#include "services/frame/failure.h"
#include "services/records/fileerrors.h"
#include "services/texts/textbytes.h"

namespace zkl {

using platform::DirEntry;
using platform::EntryKind;
using platform::FileStatus;
using platform::Links;

namespace {

// =============================================================================================
// Bytes and spellings

// The length of the drive ("C:", any letter) that `name` begins with; 0 when it names none.
std::size_t driveLengthOf(std::string_view name) {
  const bool drive = name.size() >= 2 && name[1] == ':' && upperCaseByte(name[0]) >= 'A' &&
                     upperCaseByte(name[0]) <= 'Z';
  return drive ? 2 : 0;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool hasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// Wildcard match of a whole component: * any run of bytes, ? any one byte; a..z match A..Z.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || upperCaseByte(pattern[p]) == upperCaseByte(name[n]))) {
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

// Whether a directory entry is an ordinary file: regular, not hidden.
bool isOrdinaryFile(std::string_view name, EntryKind kind) {
  return kind == EntryKind::Regular && !name.empty() && name.front() != '.';
}

// =============================================================================================
// Looking up

// A path on the platform and the absolute path that failures show for it.
struct Spot {
  std::string path;
  std::string shown;
};

Spot joined(const Spot& directory, std::string_view name) {
  return {joinPath(directory.path, name), joinPath(directory.shown, name)};
}

// The entry `at` as it is (a link not followed): nothing when there is none or the look is
// refused, as `operation` says (ProbeEntry goes on to the listing; EntryStatus fails).
std::optional<FileStatus> entryAt(platform::FileSystem& fs, const Spot& at, FileOperation operation,
                                  FileTag file) {
  FileStatus status;
  const int error = fs.status(at.path, Links::NoFollow, status);
  if (error == 0) return status;
  checkFileError(operation, error, {FileAction::LookAt, at.shown, file});
  return std::nullopt;
}

// Looks `name` up in `directory` as it is spelt: the entry spelt exactly so, else the one spelt as
// its upper-cased form, else the entry equal to it ignoring the case of a..z, the first in byte
// order if several. A listing that fails fails as `lookUp` says, for the file tagged `file`.
bool findEntry(platform::FileSystem& fs, const Spot& directory, std::string_view name,
               FileOperation lookUp, FileTag file, std::string& found, FileStatus& entry) {
  const std::string wanted = upperCased(name);
  std::vector<std::string_view> spellings{name};
  if (wanted != name) spellings.push_back(wanted);
  for (const std::string_view spelling : spellings) {
    if (const auto status =
            entryAt(fs, joined(directory, spelling), FileOperation::ProbeEntry, file)) {
      found = spelling;
      entry = *status;
      return true;
    }
  }
  std::vector<DirEntry> entries;
  if (const int error = fs.list(directory.path, entries); error != 0) {
    raiseFileError(lookUp, error, {FileAction::ListDirectory, directory.shown, file});
  }
  // When the probes were refused the listing decides alone, with the same preferences.
  const DirEntry* best = nullptr;
  const auto rank = [&](const std::string& candidate) {
    return candidate == name ? 0 : candidate == wanted ? 1 : 2;
  };
  for (const DirEntry& candidate : entries) {
    if (upperCased(candidate.name) != wanted) continue;
    if (best == nullptr || rank(candidate.name) < rank(best->name) ||
        (rank(candidate.name) == rank(best->name) && candidate.name < best->name)) {
      best = &candidate;
    }
  }
  if (best == nullptr) return false;
  const auto status = entryAt(fs, joined(directory, best->name), FileOperation::EntryStatus, file);
  if (!status) return false;  // gone since the listing
  found = best->name;
  entry = *status;
  return true;
}

// Whether the entry `at`, found as `entry`, is a directory or a symbolic link that leads to one.
bool leadsToDirectory(platform::FileSystem& fs, const Spot& at, const FileStatus& entry,
                      FileTag file) {
  if (entry.kind != EntryKind::Link) return entry.kind == EntryKind::Directory;
  FileStatus target;
  const int error = fs.status(at.path, Links::Follow, target);
  if (error == 0) return target.kind == EntryKind::Directory;
  checkFileError(FileOperation::DirectoryStatus, error, {FileAction::LookAt, at.shown, file});
  return false;
}

// The run's directory, or the directory `climbs` directories above it, on the platform: "." and
// as many "..".
std::string climbed(std::size_t climbs) {
  std::string path = ".";
  for (std::size_t i = 0; i < climbs; ++i)
    path += "/..";
  return path;
}

}  // namespace

// =============================================================================================
// Paths and full names

std::string Location::shownPath() const {
  return joinPath(shownDirectory, name);
}

std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory == "/" ? std::string() : directory;
  path += '/';
  path += name;
  return path;
}

std::optional<unsigned char> forbiddenByteOf(std::string_view name) {
  for (const char c : name.substr(driveLengthOf(name))) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || kForbiddenNameBytes.find(c) != std::string_view::npos) return byte;
  }
  return std::nullopt;
}

FullName fullNameOf(platform::FileSystem& fs, std::string_view name, FileOperation lookUp,
                    FileTag file) {
  const std::string_view given = name;
  FullName full;
  const std::size_t driveLength = driveLengthOf(name);
  const char drive = driveLength == 0 ? 'C' : upperCaseByte(name[0]);
  name.remove_prefix(driveLength);
  full.otherDrive = drive != 'C';
  if (const std::optional<unsigned char> byte = forbiddenByteOf(given)) {
    raise(FailureNumber::BadFileName, [&] {
      return FailureDetail{file, cause::ForbiddenByte{.name = std::string(given), .byte = *byte}};
    });
  }

  const bool absolute = !name.empty() && isSeparator(name.front());
  // The working directory of a relative name, and the characters of the full name it gives ("C:"
  // and its path).
  std::string cwd;
  std::size_t directoryLength = 0;
  if (!absolute && !full.otherDrive) {
    if (const int error = fs.currentDirectory(cwd); error != 0) {
      raiseFileError(lookUp, error, {FileAction::FindWorkingDirectory, {}, file});
    }
    directoryLength = 2;
    std::size_t start = 0;
    while (start < cwd.size()) {
      std::size_t end = cwd.find('/', start);
      if (end == std::string::npos) end = cwd.size();
      if (end > start) {
        full.components.push_back({cwd.substr(start, end - start), true});
        directoryLength += 1 + end - start;
      }
      start = end + 1;
    }
  }

  const std::size_t depth = full.components.size();  // the current directory's components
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
    if (std::count(part.begin(), part.end(), '.') > 1) {
      raise(FailureNumber::BadFileName, [&] {
        return FailureDetail{
            file, cause::SecondDot{.name = std::string(given), .component = std::string(part)}};
      });
    }
    if (hasWildcard(part)) full.wildcard = true;
    full.components.push_back({std::string(part), false});
  }
  if (!absolute && !full.otherDrive) {
    full.relative = true;
    const auto real = std::count_if(full.components.begin(), full.components.end(),
                                    [](const FullName::Component& c) { return c.real; });
    full.climbs = depth - static_cast<std::size_t>(real);
  }

  full.text = {drive, ':'};
  if (full.components.empty()) full.text += '\\';
  for (const auto& component : full.components) {
    full.text += '\\';
    full.text += upperCased(component.name);
  }
  if (full.text.size() > kMaxFullNameLength) {
    raise(FailureNumber::BadFileName, [&] {
      return FailureDetail{
          file, cause::NameTooLong{.name = std::string(given),
                                   .workingDirectory = cwd,
                                   .length = static_cast<std::int64_t>(full.text.size()),
                                   .directoryLength = static_cast<std::int64_t>(directoryLength)}};
    });
  }
  return full;
}

// =============================================================================================
// Where a name leads

Location locate(platform::FileSystem& fs, const FullName& full, FileOperation lookUp,
                FileTag file) {
  Location where;
  if (full.otherDrive) return where;
  // The directory walked into: the root, or for a relative name the run's directory, climbed as
  // the name climbs, and (shown) the current directory's path less as many components.
  Spot directory{full.relative ? climbed(full.climbs) : std::string(1, '/'), std::string(1, '/')};
  const auto walked = [&] {
    where.directory = directory.path;
    where.shownDirectory = directory.shown;
  };
  if (full.components.empty()) {
    walked();
    where.directoryFound = true;
    where.entryPath = directory.path;
    if (const auto root = entryAt(fs, directory, FileOperation::EntryStatus, file)) {
      where.exists = true;
      where.entry = *root;
    }
    return where;
  }
  const std::size_t last = full.components.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    const auto& component = full.components[i];
    if (component.real) {
      directory.shown = joinPath(directory.shown, component.name);
      if (!full.relative) directory.path = directory.shown;
      continue;
    }
    std::string found;
    FileStatus entry;
    if (!findEntry(fs, directory, component.name, lookUp, file, found, entry)) {
      walked();
      where.stoppedAt = joinPath(directory.shown, component.name);
      return where;
    }
    const Spot next = joined(directory, found);
    if (!leadsToDirectory(fs, next, entry, file)) {
      walked();
      where.stoppedAt = next.shown;
      where.stoppedAtFile = true;
      return where;
    }
    directory = next;
  }
  walked();
  where.directoryFound = true;
  const auto& final = full.components[last];
  if (final.real) {
    // A directory the name climbs to, or the current directory itself: for a relative name the
    // run's directory climbed as far, and its parent the directory that holds it.
    where.name = final.name;
    Spot at = joined(directory, final.name);
    if (full.relative) {
      at.path = climbed(full.climbs);
      where.directory = climbed(full.climbs + 1);
    }
    where.entryPath = at.path;
    if (const auto entry = entryAt(fs, at, FileOperation::EntryStatus, file)) {
      where.exists = true;
      where.entry = *entry;
    }
  } else {
    where.exists = findEntry(fs, directory, final.name, lookUp, file, where.name, where.entry);
    if (!where.exists) where.name = upperCased(final.name);
    where.entryPath = joinPath(where.directory, where.name);
  }
  return where;
}

std::optional<FileStatus> targetOf(platform::FileSystem& fs, const Location& where, FileTag file) {
  if (!where.exists) return std::nullopt;
  if (where.entry.kind != EntryKind::Link) return where.entry;
  FileStatus target;
  const int error = fs.status(where.path(), Links::Follow, target);
  if (error == 0) return target;
  checkFileError(FileOperation::EntryStatus, error, {FileAction::LookAt, where.shownPath(), file});
  return std::nullopt;
}

std::vector<std::string> matchingFiles(platform::FileSystem& fs, const FullName& full,
                                       const Location& where, FileTag file) {
  std::vector<std::string> matches;
  const auto& final = full.components.back();
  if (!final.real && hasWildcard(final.name)) {
    std::vector<DirEntry> entries;
    if (const int error = fs.list(where.directory, entries); error != 0) {
      raiseFileError(FileOperation::LookUpForDelete, error,
                     {FileAction::ListDirectory, where.shownDirectory, file});
    }
    for (const DirEntry& entry : entries) {
      if (isOrdinaryFile(entry.name, entry.kind) && wildcardMatch(final.name, entry.name)) {
        matches.push_back(entry.name);
      }
    }
    std::sort(matches.begin(), matches.end());
  } else if (const auto target = targetOf(fs, where, file);
             target && isOrdinaryFile(where.name, target->kind)) {
    matches.push_back(where.name);
  }
  return matches;
}

}  // namespace zkl
