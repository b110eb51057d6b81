/*
 * Resolves DOS-style file names to entries of the platform's file system, ignoring the case of
 * a..z. fullNameOf splits a name into components, putting those of the working directory before a
 * relative one; locate walks them from the root to a directory and an entry; matchingFiles lists
 * the ordinary files that the last component stands for. locate must run before matchingFiles,
 * which takes its result. Components marked real come from the working directory and keep their
 * exact spelling, while the others go through findEntry.
 */
#include "services/filenames.h"

#include <algorithm>

#include "services/failure.h"
#include "services/fileerrors.h"

namespace zkl {

using platform::DirEntry;
using platform::EntryKind;

namespace {

constexpr std::size_t kMaxFullNameLength = 129;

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
  // Where char is signed, a byte from 128 up is negative and would count as a control byte without
  // this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

bool hasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// Wildcard match of a whole component: * any run of bytes, ? any one byte; a..z match A..Z.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // Only the latest * is remembered; on a mismatch it swallows one more byte and matching resumes
  // after it. With *A.B and xaa.b, the * takes x, the first a matches A, the next a is no dot, so
  // the * takes xa and the rest matches.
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

// Whether a directory entry is an ordinary file: regular, not hidden.
bool isOrdinaryFile(std::string_view name, EntryKind kind) {
  return kind == EntryKind::Regular && !name.empty() && name.front() != '.';
}

// Looks `name` up in `directory`: the entry of exactly its upper-cased name, else the entry equal
// to it ignoring the case of a..z, the first in byte order if several.
bool findEntry(platform::FileSystem& fs, const std::string& directory, std::string_view name,
               std::string& found, EntryKind& kind) {
  const std::string wanted = upperCased(name);
  const int probe = fs.kindOf(joinPath(directory, wanted), kind);
  if (probe == 0) {
    found = wanted;
    return true;
  }
  // An error for which fileFailure gives no failure only means that the upper-cased spelling was
  // not found; other spellings are sought in the listing.
  if (const auto failure = fileFailure(FileOperation::ProbeEntry, probe)) raise(*failure);
  std::vector<DirEntry> entries;
  if (const int error = fs.list(directory, entries); error != 0) {
    raiseFileError(FileOperation::LookUp, error);
  }
  const DirEntry* best = nullptr;
  for (const DirEntry& entry : entries) {
    if (upperCased(entry.name) != wanted) continue;
    if (entry.name == wanted) {
      best = &entry;
      break;
    }
    // Keeps the choice independent of the listing's order: Data.txt wins over data.txt, since D is
    // byte 68 and d is 100.
    if (best == nullptr || entry.name < best->name) best = &entry;
  }
  if (best == nullptr) return false;
  found = best->name;
  kind = best->kind;
  return true;
}

}  // namespace

std::string Location::path() const {
  return joinPath(directory, name);
}

std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory == "/" ? std::string() : directory;
  path += '/';
  path += name;
  return path;
}

FullName fullNameOf(platform::FileSystem& fs, std::string_view name) {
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
    if (const int error = fs.currentDirectory(cwd); error != 0) {
      raiseFileError(FileOperation::LookUp, error);
    }
    std::size_t start = 0;
    while (start < cwd.size()) {
      std::size_t end = cwd.find('/', start);
      if (end == std::string::npos) end = cwd.size();
      // These components skip the checks below, so a working directory named v1.2.3 is accepted
      // despite its two dots.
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
    // Must come before the dot count, which would refuse it. It works on the text alone and does
    // nothing at the root: from /srv/data, the name ..\in.txt drops data and gives C:\SRV\IN.TXT.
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
  // The limit covers the drive, the separators and the working directory's part, so a short
  // relative name can fail in a deep directory.
  if (full.text.size() > kMaxFullNameLength) raise(FailureNumber::BadFileName);
  return full;
}

Location locate(platform::FileSystem& fs, const FullName& full) {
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
    // kind has no value until findEntry succeeds, so it is tested second. The lookup is literal: a
    // * in a directory component matches only itself. On a miss, directory stays at the deepest
    // level reached.
    if (!findEntry(fs, where.directory, component.name, found, kind) ||
        kind != EntryKind::Directory) {
      return where;
    }
    where.directory = joinPath(where.directory, found);
  }
  where.directoryFound = true;
  const auto& final = full.components[last];
  // The last component is real when the given name adds none of its own, as with an empty name, a
  // single dot or only climbing steps.
  if (final.real) {
    where.name = final.name;
    const int error = fs.kindOf(where.path(), where.kind);
    if (error != 0) {
      if (const auto failure = fileFailure(FileOperation::EntryKind, error)) raise(*failure);
    }
    where.exists = error == 0;
  } else {
    where.exists = findEntry(fs, where.directory, final.name, where.name, where.kind);
    // A missing entry still gets a name, so path() can say where it would stand.
    if (!where.exists) where.name = upperCased(final.name);
  }
  return where;
}

std::vector<std::string> matchingFiles(platform::FileSystem& fs, const FullName& full,
                                       const Location& where) {
  std::vector<std::string> matches;
  // Needs at least one component, so a full name of the root must not come here.
  const auto& final = full.components.back();
  if (!final.real && hasWildcard(final.name)) {
    std::vector<DirEntry> entries;
    if (const int error = fs.list(where.directory, entries); error != 0) {
      raiseFileError(FileOperation::LookUp, error);
    }
    for (const DirEntry& entry : entries) {
      if (isOrdinaryFile(entry.name, entry.kind) && wildcardMatch(final.name, entry.name)) {
        matches.push_back(entry.name);
      }
    }
    std::sort(matches.begin(), matches.end());
  } else if (where.exists && isOrdinaryFile(where.name, where.kind)) {
    matches.push_back(where.name);
  }
  return matches;
}

}  // namespace zkl
