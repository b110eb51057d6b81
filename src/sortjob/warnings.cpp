// The warnings about a job (warnings.h): the key type, and a data file that is not a whole number
// of records long.
#include "sortjob/warnings.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "sortjob/jobfile.h"
#include "sortjob/linewords.h"

namespace zkl {
namespace {

// Whether `keyType` selects text keys but would select numeric keys but for case or blanks.
bool nearlyNumeric(std::string_view keyType) {
  if (keyType == "N") return false;
  const std::size_t first = keyType.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::size_t last = keyType.find_last_not_of(" \t");
  const std::string_view core = keyType.substr(first, last - first + 1);
  return core == "N" || core == "n";
}

// The warning about a data file of notes.dataFileLength bytes that is not a whole number of
// records: empty when it is one, or when its count failed.
std::string partialRecordWarning(const SortJob& job, const JobNotes& notes) {
  const std::int64_t length = notes.dataFileLength;
  const int recordLength = job.recordLength;
  if (length < 0 || recordLength <= 0 || length % recordLength == 0) return {};
  const std::int64_t records = countedRecords(length, recordLength);
  if (records > kMaxCountedRecords) return {};  // the count failed
  const std::int64_t whole = length / recordLength;
  const std::int64_t partial = length - whole * recordLength;
  std::string line = std::string(kWarningLead) + theFile(FileRole::DataFile, notes.dataFilePath) +
                     " holds " + grouped(length) + " bytes, not a whole number of records of " +
                     item(JobItem::RecordLength, recordLength) +
                     "; rounded to the nearest whole number it holds " + grouped(records) +
                     (records == 1 ? " record" : " records") + ": the last " + grouped(partial) +
                     (partial == 1 ? " byte" : " bytes");
  if (records > whole) {
    const std::int64_t missing = recordLength - partial;
    line += (partial == 1 ? " makes record " : " make record ") + grouped(records) +
            ", read with " + grouped(missing) + (missing == 1 ? " byte 0" : " bytes 0") +
            (partial == 1 ? " after it" : " after them");
  } else {
    line += partial == 1 ? " is left out" : " are left out";
  }
  return line + "\n";
}

}  // namespace

std::string jobWarnings(const SortJob& job, const JobNotes& notes) noexcept {
  try {
    if (!notes.jobRead()) return {};
    std::string lines;
    if (nearlyNumeric(job.keyType.view())) {
      lines += std::string(kWarningLead) + std::string(jobItemName(JobItem::KeyType)) + " " +
               quoted(job.keyType.view()) + " " + itemMark(JobItem::KeyType) +
               " selects text keys; only a capital N alone selects numeric keys\n";
    }
    if (notes.step > JobStep::CountingRecords) lines += partialRecordWarning(job, notes);
    return lines;
  } catch (...) {
    return {};
  }
}

}  // namespace zkl
