// The names a job may give its data file: zklsort's own rules (services/records/filenames.h), asked
// the way a job writer asks them, so that a name is refused before the run with the reason why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace zkl::callers {

// Why a name cannot be used: the failure number the run would end with (52, 64 or 76) and the
// reason in a person's words.
struct NameRefusal {
  int failure = 0;
  std::string reason;
};

// Whether `name` may be the data file name of a job whose run's directory is that of `fs`:
// nothing when it may, else why not. The name's file need not exist. Raises CallerError
// (ZKL_ERROR_SYSTEM) when the directory's path cannot be found.
//
// This is the one place the kit asks the program's rules about a name.
std::optional<NameRefusal> nameRefusal(platform::FileSystem& fs, std::string_view name);

// Why the run's directory of `fs` cannot hold a run's files: its full name with "\SRTDLIST.ZKL"
// passes 129 characters. Nothing when it can. Raises as nameRefusal.
std::optional<NameRefusal> directoryRefusal(platform::FileSystem& fs);

}  // namespace zkl::callers
