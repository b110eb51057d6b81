/*
 * Refuses a job whose numbers or names the sort would not take, and writes the job file's line for
 * a job that passed. checkJob tests the number ranges, the data file name, the directory and then
 * the layout; the first test to fail raises CallerError, so one refusal is reported at a time.
 * checkLayout tests the ranges again because compareRecord calls it without checkJob. jobFileText
 * checks nothing itself and relies on checkJob having accepted the job.
 */
#include "callers/jobs.h"

#include <utility>

#include "callers/callererror.h"
#include "callers/names.h"
#include "services/frame/failure.h"
#include "services/records/recordfiles.h"

namespace zkl::callers {
namespace {

[[noreturn]] void refuseLayout(FailureNumber number, const std::string& reason) {
  throw CallerError(ZKL_ERROR_LAYOUT, reason, static_cast<int>(number));
}

// The job file's integer items hold -32768..32767; the run fails with 6 on any other, as it reads
// the job file, before it looks at any name.
void checkItemRanges(const Job& job) {
  const std::pair<int, const char*> items[] = {{job.recordLength, "record length"},
                                               {job.keyLength, "key length"},
                                               {job.keyOffset, "key offset"}};
  for (const auto& [value, name] : items) {
    if (value < -32768 || value > 32767) {
      refuseLayout(FailureNumber::Overflow, std::string("the ") + name + " " +
                                                std::to_string(value) +
                                                " is outside -32768 to 32767, which the job "
                                                "file's items hold");
    }
  }
}

}  // namespace

void checkLayout(const Job& job) {
  // With each item held to 16 bits first, the sum in the last message below is at most 65534 and
  // cannot overflow an int.
  checkItemRanges(job);
  const std::string reclen = std::to_string(job.recordLength);
  if (job.recordLength <= 0 || job.recordLength > kMaxRecordLength) {
    refuseLayout(
        FailureNumber::IllegalFunctionCall,
        "the record length " + reclen + " is not 1 to " + std::to_string(kMaxRecordLength));
  }
  if (job.keyOffset < 0) {
    refuseLayout(FailureNumber::IllegalFunctionCall,
                 "the key offset " + std::to_string(job.keyOffset) + " is negative");
  }
  // An offset equal to the record length passes here, but it leaves no bytes for the key, so the
  // last check then accepts a key length of 0 alone.
  if (job.keyOffset > job.recordLength) {
    refuseLayout(FailureNumber::FieldOverflow, "the key offset " + std::to_string(job.keyOffset) +
                                                   " lies beyond the record length " + reclen);
  }
  if (job.keyLength < 0) {
    refuseLayout(FailureNumber::IllegalFunctionCall,
                 "the key length " + std::to_string(job.keyLength) + " is negative");
  }
  // The offset is already known to lie within the record, so the difference is not negative. With
  // record length 80 and key offset 75, a key length of 5 passes and 6 is refused, the message
  // giving 81.
  if (job.keyLength > job.recordLength - job.keyOffset) {
    refuseLayout(FailureNumber::FieldOverflow, "the key offset " + std::to_string(job.keyOffset) +
                                                   " plus the key length " +
                                                   std::to_string(job.keyLength) + " is " +
                                                   std::to_string(job.keyOffset + job.keyLength) +
                                                   ", more than the record length " + reclen);
  }
}

void checkJob(platform::FileSystem& fs, const Job& job) {
  checkItemRanges(job);
  if (const auto refusal = nameRefusal(fs, job.dataFile)) {
    throw CallerError(ZKL_ERROR_NAME, refusal->reason, refusal->failure);
  }
  if (const auto refusal = directoryRefusal(fs)) {
    throw CallerError(ZKL_ERROR_NAME, refusal->reason, refusal->failure);
  }
  checkLayout(job);
}

std::string jobFileText(const Job& job) {
  // The key length comes before the key offset. Data file A.DAT, record length 80, numeric, key
  // length 5 and key offset 10 give "A.DAT",80,N,5,10 and CR LF.
  return "\"" + job.dataFile + "\"," + std::to_string(job.recordLength) + "," +
         (job.numeric ? "N" : "T") + "," + std::to_string(job.keyLength) + "," +
         std::to_string(job.keyOffset) + "\r\n";
}

}  // namespace zkl::callers
