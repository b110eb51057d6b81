// The C interface of the callers' kit (include/zklsort/zklsort.h): each function checks its
// arguments, calls the kit, and turns whatever the kit raises into the zkl_status it returns and
// the zkl_error it fills. Nothing raised passes it.
#include "zklsort/zklsort.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "callers/callererror.h"
#include "callers/exchange.h"
#include "callers/jobs.h"
#include "callers/keys.h"
#include "callers/names.h"
#include "platform/children.h"
#include "platform/files.h"
#include "services/frame/failure.h"
#include "services/numbers/numtext.h"
#include "services/texts/keyorder.h"

using zkl::callers::CallerError;

// What a caller holds between zkl_exchange_begin and zkl_exchange_end. The Exchange is made from
// `files` and `children`, so it is declared after them: members are destroyed in reverse order,
// and it goes while both still exist.
struct zkl_exchange {
  explicit zkl_exchange(std::string directory) : files(std::move(directory)) {}
  zkl::platform::PosixFileSystem files;
  zkl::platform::PosixChildren children;
  std::unique_ptr<zkl::callers::Exchange> exchange;
};

namespace {

// Copies `text` into `buffer` of `size` bytes, cut to fit, NUL-terminated.
void copyText(std::string_view text, char* buffer, std::size_t size) {
  // `size` must be at least 1, as one byte is kept for the NUL. With size 5, a text of 4 bytes is
  // copied whole and one of 5 is cut to 4. The cut counts bytes, so it can fall inside a multibyte
  // character.
  const std::size_t length = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

zkl_status report(zkl_error* error, zkl_status status, std::string_view message, int failure = 0,
                  int systemError = 0) noexcept {
  // The caller may pass no zkl_error; the returned status is then all it learns.
  if (error != nullptr) {
    error->status = status;
    error->failure = failure;
    error->system_error = systemError;
    copyText(message, error->message, sizeof error->message);
  }
  return status;
}

// Success fills the error too, so a zkl_error used for several calls does not keep the message of
// an earlier failure.
zkl_status succeeded(zkl_error* error) noexcept {
  return report(error, ZKL_OK, "");
}

// Runs `body`, which returns nothing or raises; what it raises becomes the status.
template <typename Body>
zkl_status guarded(zkl_error* error, Body&& body) noexcept {
  try {
    body();
    return succeeded(error);
  } catch (const CallerError& failed) {
    return report(error, failed.status(), failed.message(), failed.failure(), failed.systemError());
  } catch (const std::bad_alloc&) {
    return report(error, ZKL_ERROR_MEMORY, "out of memory");
  } catch (const zkl::Failure& failure) {
    return report(error, ZKL_ERROR_INTERNAL,
                  "zklsort's rules failed: " + std::string(failure.message()), failure.number());
  } catch (const std::exception& other) {
    return report(error, ZKL_ERROR_INTERNAL,
                  std::string("a fault of the library: ") + other.what());
  } catch (...) {
    return report(error, ZKL_ERROR_INTERNAL, "a fault of the library");
  }
}

[[noreturn]] void refuseArgument(const std::string& message) {
  throw CallerError(ZKL_ERROR_ARGUMENT, message);
}

// The job `job` gives; its data file name is needed unless `named` is false (a comparison).
zkl::callers::Job jobOf(const zkl_job* job, bool named = true) {
  if (job == nullptr) refuseArgument("no job given");
  // The null test of `job` has to come first, as this line reads through it.
  if (named && job->data_file == nullptr) refuseArgument("the job names no data file");
  // A missing name becomes an empty one, which only a comparison gets this far with. Any nonzero
  // `numeric` means a numeric key.
  return {job->data_file != nullptr ? job->data_file : "", job->record_length, job->numeric != 0,
          job->key_length, job->key_offset};
}

// No directory given means the current one.
std::string directoryOf(const char* directory) {
  return directory != nullptr ? directory : ".";
}

std::string_view bytesOf(const void* bytes, std::size_t size, const char* what) {
  // A null pointer with size 0 is accepted as empty bytes; with any other size it is refused
  // before it could be read.
  if (bytes == nullptr && size != 0) refuseArgument(std::string("no ") + what + " given");
  return {static_cast<const char*>(bytes), bytes == nullptr ? 0 : size};
}

int signOf(std::strong_ordering order) {
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

zkl::callers::Exchange& exchangeOf(zkl_exchange* exchange) {
  if (exchange == nullptr || !exchange->exchange) refuseArgument("no exchange given");
  return *exchange->exchange;
}

void fillResult(const zkl::platform::ChildEnd& end, zkl_run_result* result) {
  // The result is optional for the caller.
  if (result == nullptr) return;
  result->exit_status = end.exitStatus;
  result->signal = end.signal;
  copyText(zkl::callers::lastLineOf(end.output), result->report, sizeof result->report);
  // The error output is cut at its front, unlike the report line, so that its latest bytes
  // survive: an array of 8 bytes would keep the last 7 and the NUL.
  const std::size_t room = sizeof result->errors - 1;
  const std::string_view errors = end.errors;
  copyText(errors.size() > room ? errors.substr(errors.size() - room) : errors, result->errors,
           sizeof result->errors);
}

// Raises ZKL_ERROR_SORT for a run that did not end with 0.
void checkEnd(const zkl::platform::ChildEnd& end) {
  if (end.exitStatus == 0) return;
  // A negative exit status stands for an end by signal. The failure number then follows the
  // shell's custom of 128 plus the signal, so signal 9 gives 137.
  if (end.exitStatus < 0) {
    throw CallerError(ZKL_ERROR_SORT, "zklsort was ended by signal " + std::to_string(end.signal),
                      128 + end.signal);
  }
  const std::string report = zkl::callers::lastLineOf(end.output);
  throw CallerError(ZKL_ERROR_SORT,
                    "zklsort failed with exit status " + std::to_string(end.exitStatus) +
                        (report.empty() ? std::string() : ": " + report),
                    end.exitStatus);
}

void runIn(zkl_exchange* exchange, const char* program, zkl_run_result* result) {
  const zkl::platform::ChildEnd end =
      exchangeOf(exchange).run(program != nullptr ? program : "zklsort");
  // The result is filled before the end is judged, because checkEnd raises for a failed run and
  // the caller would otherwise lose that run's report and error output.
  fillResult(end, result);
  checkEnd(end);
}

void readIndexOf(zkl_exchange* exchange, std::uint16_t** records, std::size_t* count) {
  // Both places are tested and then cleared before anything else can fail, so after a later
  // failure the caller finds a null pointer and 0 rather than stale values.
  if (records == nullptr || count == nullptr) refuseArgument("no place for the index given");
  *records = nullptr;
  *count = 0;
  const std::vector<std::uint16_t> index = exchangeOf(exchange).readIndex();
  // An empty index is a success with a null pointer and a count of 0; nothing is allocated for it.
  if (index.empty()) return;
  // The vector ends with this function, so the caller gets a copy from malloc, which zkl_free
  // releases. An index of 3 records takes 6 bytes. The two places are set only once the copy is
  // complete.
  auto* copy = static_cast<std::uint16_t*>(std::malloc(index.size() * sizeof(std::uint16_t)));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, index.data(), index.size() * sizeof(std::uint16_t));
  *records = copy;
  *count = index.size();
}

}  // namespace

extern "C" {

const char* zkl_version(void) {
  return ZKL_VERSION;
}

const char* zkl_status_text(zkl_status status) {
  // The texts are string literals, so the caller must not free them. A C caller can pass a number
  // that is no zkl_status; it drops out of the switch to the last return.
  switch (status) {
    case ZKL_OK:
      return "no error";
    case ZKL_ERROR_ARGUMENT:
      return "an argument the function cannot take";
    case ZKL_ERROR_NAME:
      return "a data file name the job cannot give";
    case ZKL_ERROR_LAYOUT:
      return "a record layout the sort refuses";
    case ZKL_ERROR_NUMBER:
      return "a numeric key the sort cannot read";
    case ZKL_ERROR_KEY_TOO_LONG:
      return "a search key longer than the key field";
    case ZKL_ERROR_SYSTEM:
      return "a call of the operating system failed";
    case ZKL_ERROR_SORT:
      return "zklsort did not end with exit status 0";
    case ZKL_ERROR_INDEX:
      return "the index file is no index of the data file";
    case ZKL_ERROR_MEMORY:
      return "out of memory";
    case ZKL_ERROR_INTERNAL:
      return "a fault of the library";
  }
  return "an unknown status";
}

// Releases the index that zkl_exchange_read_index or zkl_exchange_sort handed out, with the free
// that matches their malloc. Null is allowed.
void zkl_free(void* memory) {
  std::free(memory);
}

zkl_status zkl_check_name(const char* directory, const char* name, zkl_error* error) {
  return guarded(error, [&] {
    if (name == nullptr) refuseArgument("no name given");
    zkl::platform::PosixFileSystem files(directoryOf(directory));
    // A refusal is an ordinary return value in the kit; raising it here lets guarded turn it into
    // status, reason and failure number.
    if (const auto refusal = zkl::callers::nameRefusal(files, name)) {
      throw CallerError(ZKL_ERROR_NAME, refusal->reason, refusal->failure);
    }
  });
}

zkl_status zkl_check_job(const char* directory, const zkl_job* job, zkl_error* error) {
  return guarded(error, [&] {
    const zkl::callers::Job checked = jobOf(job);
    zkl::platform::PosixFileSystem files(directoryOf(directory));
    zkl::callers::checkJob(files, checked);
  });
}

zkl_status zkl_job_text(const zkl_job* job, char* buffer, size_t size, size_t* length,
                        zkl_error* error) {
  return guarded(error, [&] {
    if (length == nullptr) refuseArgument("no place for the length given");
    const zkl::callers::Job checked = jobOf(job);
    // This function takes no directory, so the name and path checks are made against the current
    // directory.
    zkl::platform::PosixFileSystem files(".");
    zkl::callers::checkJob(files, checked);
    const std::string text = zkl::callers::jobFileText(checked);
    *length = text.size();
    // The length is stored before this test, so a caller can pass a null buffer, get
    // ZKL_ERROR_ARGUMENT and read the size needed. The job line "A.DAT",80,N,5,10 with CR LF needs
    // 19 bytes. No NUL is written after the text.
    if (buffer == nullptr || size < text.size()) {
      refuseArgument("the job file's " + std::to_string(text.size()) + " bytes do not fit in " +
                     std::to_string(buffer == nullptr ? 0 : size));
    }
    std::memcpy(buffer, text.data(), text.size());
  });
}

zkl_status zkl_exchange_begin(const char* directory, zkl_exchange** exchange, zkl_error* error) {
  return guarded(error, [&] {
    if (exchange == nullptr) refuseArgument("no place for the exchange given");
    *exchange = nullptr;
    // The unique_ptr owns the object until the last step, so if making the Exchange raises, the
    // object is freed and the caller's pointer stays null.
    auto made = std::make_unique<zkl_exchange>(directoryOf(directory));
    made->exchange = std::make_unique<zkl::callers::Exchange>(made->files, made->children);
    *exchange = made.release();
  });
}

zkl_status zkl_exchange_write_job(zkl_exchange* exchange, const zkl_job* job, zkl_error* error) {
  return guarded(error, [&] { exchangeOf(exchange).writeJob(jobOf(job)); });
}

zkl_status zkl_exchange_run(zkl_exchange* exchange, const char* program, zkl_run_result* result,
                            zkl_error* error) {
  return guarded(error, [&] { runIn(exchange, program, result); });
}

zkl_status zkl_exchange_read_index(zkl_exchange* exchange, uint16_t** records, size_t* count,
                                   zkl_error* error) {
  return guarded(error, [&] { readIndexOf(exchange, records, count); });
}

zkl_status zkl_exchange_sort(zkl_exchange* exchange, const zkl_job* job, const char* program,
                             uint16_t** records, size_t* count, zkl_run_result* result,
                             zkl_error* error) {
  return guarded(error, [&] {
    // Cleared here as well as in readIndexOf, because writing the job or running the program can
    // fail before that function is reached.
    if (records == nullptr || count == nullptr) refuseArgument("no place for the index given");
    *records = nullptr;
    *count = 0;
    // The order is fixed: the run needs the job file, and the index is read only after a run that
    // ended with 0. If writing the job fails, `result` is left as it was.
    exchangeOf(exchange).writeJob(jobOf(job));
    runIn(exchange, program, result);
    readIndexOf(exchange, records, count);
  });
}

// Ends the exchange and all it owns; the pointer must not be used afterwards. Deleting null does
// nothing.
void zkl_exchange_end(zkl_exchange* exchange) {
  delete exchange;
}

zkl_status zkl_text_key(const void* bytes, size_t bytes_size, size_t key_length, char* key,
                        size_t size, size_t* length, zkl_error* error) {
  return guarded(error, [&] {
    const std::string_view given = bytesOf(bytes, bytes_size, "bytes");
    if (length == nullptr) refuseArgument("no place for the length given");
    // The room must cover the whole key length even if the key turns out shorter once its blanks
    // are gone.
    if (key == nullptr || size < key_length) {
      refuseArgument("the place for the key holds fewer bytes than the key length " +
                     std::to_string(key_length));
    }
    const std::string text = zkl::callers::textKey(given, key_length);
    *length = text.size();
    // The key and its length are handed over before the length is judged, so a caller told the key
    // is too long can still see it. With key length 4, room for 6 and a key of 5 bytes, all 5 are
    // copied, the length is 5 and ZKL_ERROR_KEY_TOO_LONG follows. No NUL is added.
    std::memcpy(key, text.data(), text.size() < size ? text.size() : size);
    if (text.size() > key_length) {
      throw CallerError(ZKL_ERROR_KEY_TOO_LONG,
                        "the key of " + std::to_string(text.size()) +
                            " bytes without its blanks is longer than the key field of " +
                            std::to_string(key_length) + " bytes: no record holds it");
    }
  });
}

zkl_status zkl_numeric_key(const void* bytes, size_t bytes_size, double* value, zkl_error* error) {
  return guarded(error, [&] {
    const std::string_view given = bytesOf(bytes, bytes_size, "bytes");
    // The value is assigned only when the reading succeeds; after a failure the caller's double is
    // unchanged.
    if (value == nullptr) refuseArgument("no place for the value given");
    *value = zkl::callers::numericKey(given);
  });
}

// Compares the bytes as they are given, without making text keys of them first. There is no status
// to return, so a null pointer counts as an empty key whatever its size.
int zkl_compare_text_keys(const void* a, size_t a_size, const void* b, size_t b_size) {
  const std::string_view first(static_cast<const char*>(a), a == nullptr ? 0 : a_size);
  const std::string_view second(static_cast<const char*>(b), b == nullptr ? 0 : b_size);
  return signOf(zkl::compareKeyText(first, second));
}

int zkl_compare_numeric_keys(double a, double b) {
  // Only a NaN differs from itself. It is placed after every number and equal to another NaN: NaN
  // against 1 gives 1, 1 against NaN gives -1, which keeps the order usable for sorting.
  if (a != a || b != b) return a != a ? (b != b ? 0 : 1) : -1;  // no key is a NaN; order them
  return signOf(zkl::compareNumbers(a, b));
}

zkl_status zkl_compare_record(const zkl_job* job, const void* record, size_t record_size,
                              const void* wanted, size_t wanted_size, int* order,
                              zkl_error* error) {
  return guarded(error, [&] {
    if (order == nullptr) refuseArgument("no place for the order given");
    // A comparison opens no data file, so the job may leave its name null.
    const zkl::callers::Job checked = jobOf(job, false);
    *order = zkl::callers::compareRecord(checked, bytesOf(record, record_size, "record"),
                                         bytesOf(wanted, wanted_size, "search key"));
  });
}

}  // extern "C"
