// The modules of the sort job, numbered as the first group of the failure location shows them.
//
// Every call a module of the sort job makes that can fail passes the site of the call: the
// module's number and the source line (see CallSite in failure.h). Each module makes its sites
// with a file-local `here()`, so that the number is stated once per module and the line is the
// line of the call.
#pragma once

#include <cstdint>

namespace zkl {

inline constexpr std::uint16_t kDriverModule = 1;
inline constexpr std::uint16_t kJobFileModule = 2;
inline constexpr std::uint16_t kRunsModule = 3;
inline constexpr std::uint16_t kQuicksortModule = 4;
inline constexpr std::uint16_t kMergeModule = 5;

}  // namespace zkl
