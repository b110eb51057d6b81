// The modules of the sort job, numbered as the first group of the failure location shows them, and
// the call sites they pass.
//
// Every call a module of the sort job makes that can fail passes the site of the call: the
// module's number and the source line (see CallSite in failure.h). Each module holds one
// ModuleCallSites, `here`, so that its number is stated once, and passes `here()`, whose line is
// the line where it is written. A failure's report shows that line, so moving code in a module
// changes the locations its failures show (tests match them with a pattern).
#pragma once

#include <cstdint>

#include "services/frame/failure.h"

namespace zkl {

inline constexpr std::uint16_t kDriverModule = 1;
inline constexpr std::uint16_t kJobFileModule = 2;
inline constexpr std::uint16_t kRunsModule = 3;
inline constexpr std::uint16_t kQuicksortModule = 4;
inline constexpr std::uint16_t kMergeModule = 5;

// The call sites of module `Module`: here() is the site of a call on the line where it is written,
// made at compile time.
template <std::uint16_t Module>
struct ModuleCallSites {
  consteval CallSite operator()(unsigned line = __builtin_LINE()) const noexcept {
    return {Module, static_cast<std::uint16_t>(line)};
  }
};

}  // namespace zkl
