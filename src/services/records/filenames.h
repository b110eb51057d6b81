// File names: how a name the record files are given becomes a full name and is found on the
// platform's file system.
//
// A full name is "C:" followed by the absolute path, components joined by "\", letters a..z
// upper-cased. "\" and "/" both separate components and empty components are skipped; "." and
// ".." are resolved ("..", at the root, stays there); a name may begin with "C:" or "c:", and any
// other drive letter leads to no directory. A name is bad (64) when it holds a byte that no name
// may hold (forbiddenByteOf), when one of its components holds more than one dot, or when its full
// name is longer than 129 characters.
//
// Each component that the name supplies is looked up in its directory as it is spelt: first the
// entry spelt exactly as the name spells it, else the one spelt as its upper-cased form, else the
// entry equal to it ignoring the case of a..z (the first in byte order if several); a missing final
// component gets the upper-cased name. A directory on the way may be a symbolic link to one. A
// relative name starts from the current directory as it is: the components of its path (found once,
// platform::FileSystem::currentDirectory) are real names, not looked up, though they are
// upper-cased in the full name and counted in its length.
//
// Where a name leads on the platform. A name that begins at the root leads to an absolute path, and
// its components are looked up from the root. A relative name leads to a path relative to the
// run's directory (platform/files.h), never through the current directory's path: "." followed by
// ".." for each component of that path the name climbs above ("..", resolved in the name), then the
// components the name adds, looked up. So a directory on the way to the current directory that is
// renamed, or swapped for a link, during the run changes nothing of where the run's names lead.
// Every path a failure shows (its detail) is the absolute path: the current directory's path, less
// what the name climbs above, and the components as found.
//
// The wildcards * (any run of bytes) and ? (any one byte) match within the final component,
// ignoring the case of a..z. Every failed call of the file system fails as the file errors say
// (services/records/fileerrors.h), the look-up's own calls (the current directory, the listings) as
// the operation given for them: what a lack of free handles gives depends on what the name is
// looked up for. Every failure is about the file of the tag the look-up is given (failure.h): its
// detail carries that tag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

#include "services/records/fileerrors.h"

namespace zkl {

// The most characters a full name may have: a longer one is bad (64).
inline constexpr std::size_t kMaxFullNameLength = 129;

// The bytes that no name may hold besides the control bytes (0 to 31), one after another.
inline constexpr std::string_view kForbiddenNameBytes = "\"+,:;<=>[]|";

// The first byte of `name` that no name may hold, past the drive it may begin with ("C:", or any
// other letter and a colon): a control byte (0 to 31) or one of kForbiddenNameBytes. Nothing when
// it holds none. A name that holds one is bad wherever it is used: 64 "Bad file name".
std::optional<unsigned char> forbiddenByteOf(std::string_view name);

// A name made full: its components from the root, and whether each is a real name of the current
// directory (used as it is) or a name to look up.
struct FullName {
  struct Component {
    std::string name;
    bool real;
  };
  std::string text;  // "C:\...", as the program shows and counts it
  std::vector<Component> components;
  bool otherDrive = false;  // a drive other than C: leads to no directory
  bool wildcard = false;    // a component holds * or ?
  // A relative name: it leads to a path relative to the run's directory, climbing above it as many
  // directories as `climbs` says (the real components the name's ".." took away).
  bool relative = false;
  std::size_t climbs = 0;
};

// Where a full name leads on the platform.
struct Location {
  bool directoryFound = false;  // every directory on the way exists
  // The directory holding the final component: its path on the platform, and the absolute path
  // that failures show for it.
  std::string directory;
  std::string shownDirectory;
  bool exists = false;  // the final entry exists (a link that leads nowhere too)
  std::string name;     // its name as found, or upper-cased when it does not exist
  // The final entry as it is, a symbolic link not followed (kind Link), when it exists.
  platform::FileStatus entry;
  // When a directory on the way is not found: the path of the component that is missing, or
  // that is no directory (stoppedAtFile), as failures show it.
  std::string stoppedAt;
  bool stoppedAtFile = false;
  // The final entry's path on the platform; for a relative name whose final component is a real
  // one (a directory the name climbs to), "." and ".." that lead to it.
  std::string entryPath;
  const std::string& path() const { return entryPath; }
  // The final entry's absolute path, as failures show it.
  std::string shownPath() const;
};

// Makes `name` a full name, for the file tagged `file`. Raises 64 "Bad file name" for a bad name,
// its detail the cause (cause::ForbiddenByte, cause::SecondDot or cause::NameTooLong); a relative
// name reads the current directory, whose failure fails as `lookUp` says (LookUp, LookUpForInput
// or LookUpForDelete).
FullName fullNameOf(platform::FileSystem& fs, std::string_view name, FileOperation lookUp,
                    FileTag file);
// Finds where `full` leads, for the file tagged `file`: each directory on the way and the final
// entry looked up. A listing that fails fails as `lookUp` says.
Location locate(platform::FileSystem& fs, const FullName& full, FileOperation lookUp, FileTag file);
// What the entry `where` found leads to, links followed; nothing when it leads nowhere (a link
// to a missing entry) or does not exist. Other failures as FileOperation::EntryStatus says, for
// the file tagged `file`.
std::optional<platform::FileStatus> targetOf(platform::FileSystem& fs, const Location& where,
                                             FileTag file);
// The ordinary files (regular, links followed, not hidden) that the final component of `full`
// names in the directory `where` found for it, in byte order: those its wildcards match, or the
// entry itself; their names as found (the platform path of each is joinPath(where.directory, it)).
// Requires a final component. Listings fail as LookUpForDelete says, for the file tagged `file`.
std::vector<std::string> matchingFiles(platform::FileSystem& fs, const FullName& full,
                                       const Location& where, FileTag file);

// `directory` and `name` joined by "/".
std::string joinPath(const std::string& directory, std::string_view name);

}  // namespace zkl
