// Types every module of the sort job shares: the job, and the services the modules work through.
#pragma once

#include <cstdint>

#include "services/numtext.h"
#include "services/recordfiles.h"
#include "services/textstore.h"

namespace zkl {

// What the job file asks for; read once, constant afterwards.
struct SortJob {
  explicit SortJob(TextStore& store) noexcept : dataFileName(store), keyType(store) {}

  Text dataFileName;
  std::int16_t recordLength = 0;
  // Exactly the one-byte text "N" selects numeric keys; anything else text keys.
  Text keyType;
  std::int16_t keyLength = 0;
  // The bytes of a record ahead of its key.
  std::int16_t keyOffset = 0;

  bool numericKeys() const noexcept { return keyType.view() == "N"; }
};

// The run-time services the sort job uses. Not owned: the program makes them once.
struct JobServices {
  TextStore& texts;
  NumText& numbers;
  RecordFiles& files;
};

}  // namespace zkl
