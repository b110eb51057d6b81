// The numeric keys of a job by the text operations that the run formation's shortcuts stand for,
// written out one by one: the model the tests hold the reading of key values and the writing of
// key texts to.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext.h"
#include "services/texts/flattextarray.h"
#include "services/texts/textstore.h"
#include "sortjob/sortjob.h"
#include "support/failures.h"

namespace zkl::testing {

// The numeric value of a sort record's key: the numeric value of its leftmost keyLength bytes.
inline double keyValueBySteps(JobServices& services, const SortJob& job, TextArg sortRecord) {
  return services.numbers.numericValue(services.texts.leftmost(sortRecord, job.keyLength));
}

// The post-pass of a batch by its steps, the n-th record of the batch's order at position n of
// `sortRecords` and its value values[n - 1]: t = the text of the number without its leading
// blanks, held in a variable; a key text of step 2 made while t is held and assigned in its place;
// the variable filled up with blanks (5 when nothing fits), then the record number.
inline void writeKeyTextsBySteps(JobServices& services, const SortJob& job, TextArray& sortRecords,
                                 const std::vector<double>& values) {
  TextStore& texts = services.texts;
  Text number(texts);
  for (std::size_t n = 1; n <= values.size(); ++n) {
    Text& sortRecord = sortRecords[static_cast<int>(n)];
    const double value = values[n - 1];
    texts.assign(number, texts.trimLeading(services.numbers.textOfNumber(value)));
    const std::optional<KeyText> key = keyTextFor(value, job.keyLength);
    if (key && key->step == KeyTextStep::Shortest)
      texts.assign(number, texts.makeText(key->view()));
    Text padded = texts.concat(number, texts.blanks(job.keyLength - number.length()));
    texts.assign(sortRecord, texts.concat(std::move(padded), sortRecord));
  }
}

// What the key text at the front of `sortRecord` reads back to: the numeric value of its leftmost
// `keyLength` bytes, read by the text operations in a store of their own; a NaN when it does not
// read, and 0 for -0.
inline double valueReadBack(std::string_view sortRecord, int keyLength) {
  CallSites sites;
  TextStore texts(sites);
  NumText numbers(texts);
  double value = std::numeric_limits<double>::quiet_NaN();
  failureOf([&] { value = numbers.numericValue(texts.leftmost(sortRecord, keyLength)); });
  return value == 0 ? 0.0 : value;
}

}  // namespace zkl::testing
