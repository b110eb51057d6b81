// The program's services on the in-memory file system, made afresh for each run of a step that a
// test holds beside another run: the program's way and the text operations it stands for, at each
// room or capacity of the text store.
#pragma once

#include <cstdint>

#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/records/recordfiles.h"
#include "services/texts/textstore.h"
#include "sortjob/sortjob.h"
#include "support/memory_files.h"

namespace zkl::testing {

struct MemoryServices {
  MemoryServices() = default;
  // Over a text store of `capacity` bytes.
  explicit MemoryServices(std::int32_t capacity) : texts(sites, capacity) {}

  MemoryFileSystem fs;
  CallSites sites;
  TextStore texts{sites};
  NumText numbers{texts};
  RecordFiles files{fs, texts};
  JobServices services{texts, numbers, files};
};

}  // namespace zkl::testing
