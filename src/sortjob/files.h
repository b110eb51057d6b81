// The files of a sort job: their names, the file numbers they are open under, and the roles by
// which failures name them.
//
// Every name but the data file's is fixed, and lies in the run's directory. File number 1 serves
// three files, one after another, each closed before the next is opened: the job file while the
// job is read, the data file while the runs are formed, the index file while the runs are merged.
// The work file is open as file 2 from the start of the run formation to the end of the merge.
// Each file is opened and deleted with the tag of its role (FileTag, services/frame/failure.h), so
// that the detail of every failure about it says which file it is.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/frame/failure.h"

namespace zkl {

// The job file, agreed with the calling program: it holds the job (jobfile.h) and is deleted once
// read.
inline constexpr std::string_view kJobFileName = "SORTJOB.ZKL";
// The work file, which holds the sorted runs (runs.h); deleted after the merge.
inline constexpr std::string_view kWorkFileName = "RUNSPOOL.IC";
// The index file, the job's result (merge.h).
inline constexpr std::string_view kIndexFileName = "SRTDLIST.ZKL";

inline constexpr int kJobFileNumber = 1;
inline constexpr int kDataFileNumber = 1;
inline constexpr int kIndexFileNumber = 1;
inline constexpr int kWorkFileNumber = 2;

// What a file is to the sort job.
enum class FileRole : std::uint8_t { None, JobFile, DataFile, WorkFile, IndexFile };

// The tag the sort job opens and deletes the file of `role` with.
constexpr FileTag tagOf(FileRole role) noexcept {
  return static_cast<FileTag>(role);
}

// The role of the file a failure's detail names by `tag`: None for a tag the sort job never gives.
constexpr FileRole roleOfTag(FileTag tag) noexcept {
  const auto role = static_cast<FileRole>(tag);
  return role <= FileRole::IndexFile ? role : FileRole::None;
}

}  // namespace zkl
