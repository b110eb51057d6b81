// The files of a sort job: their names and the file numbers they are open under.
//
// Every name but the data file's is fixed, and lies in the run's directory. File number 1 serves
// three files, one after another, each closed before the next is opened: the job file while the
// job is read, the data file while the runs are formed, the index file while the runs are merged.
// The work file is open as file 2 from the start of the run formation to the end of the merge.
#pragma once

#include <string_view>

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

}  // namespace zkl
