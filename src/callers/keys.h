// Keys as the sort compares them: the text key of a field or a search key, the value of a numeric
// one, and their order. Each is the sort's own rule (services/texts/normalisedkey.h, numtext.h,
// keyorder.h); nothing here takes room in a text store.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "callers/jobs.h"

namespace zkl::callers {

// The text key of `bytes` for a key field of `keyLength` bytes (normalisedKeyText): longer than
// `keyLength` only when the trimmed bytes are, and then no key field holds it.
std::string textKey(std::string_view bytes, std::size_t keyLength);

// The value of a numeric key field or search key, as the sort reads the key of a field of its
// length: its text key read as a number. Raises CallerError ZKL_ERROR_NUMBER with failure 6 or
// 13 where the reading fails.
double numericKey(std::string_view bytes);

// The order of the key of `record` (at least keyOffset + keyLength bytes) against the search key
// `wanted`, as the sort orders the keys of `job`: negative, 0 or positive. Raises CallerError:
// ZKL_ERROR_KEY_TOO_LONG for a text search key longer than the key field, ZKL_ERROR_NUMBER for a
// numeric key that cannot be read, ZKL_ERROR_ARGUMENT for a record too short or a layout that
// checkLayout refuses.
int compareRecord(const Job& job, std::string_view record, std::string_view wanted);

}  // namespace zkl::callers
