/* zklsort.h: the callers' kit of zklsort, the rules a calling program shares with the sort, as C.
 *
 * A calling program keeps its data in a file of fixed-length records. To have them in key order
 * it writes the job file SORTJOB.ZKL into a directory, runs zklsort there and reads the index
 * file the run wrote: the record numbers in key order. This library does each step as zklsort
 * expects it, and gives the key of a record or of a search key exactly as the sort compares
 * it, so that a binary search through the index finds every record the sort placed. It is built
 * from the program's own code: each rule has one definition, the one the sort uses.
 *
 * Every function that can fail returns a zkl_status: ZKL_OK, or what went wrong, described in
 * the zkl_error it is given (when that is not NULL). No function raises, aborts or writes to a
 * standard stream. Byte strings are given as a pointer and a length, and may hold any byte (NULs
 * included); names and paths are NUL-terminated, in the file system's own bytes. The functions
 * keep no state between calls but in a zkl_exchange, and may be called from several threads at
 * once, each exchange from one thread at a time.
 *
 * Build with `pkg-config --cflags --libs zklsort`; the header is C99 and C++. */
#ifndef ZKLSORT_ZKLSORT_H
#define ZKLSORT_ZKLSORT_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZKL_API __attribute__((visibility("default")))
#else
#define ZKL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library, which is that of the zklsort it comes with: "0.1.0". */
ZKL_API const char* zkl_version(void);

/* ------------------------------------------------------------------------------------------ */
/* Errors. */

/* What went wrong. The numbers are part of the interface and never change. */
typedef enum zkl_status {
  ZKL_OK = 0,
  ZKL_ERROR_ARGUMENT = 1,     /* an argument the function cannot take: NULL, a size too small */
  ZKL_ERROR_NAME = 2,         /* a data file name the job cannot give (failure: 52, 64 or 76) */
  ZKL_ERROR_LAYOUT = 3,       /* a record layout the sort refuses (failure: 5, 6 or 50) */
  ZKL_ERROR_NUMBER = 4,       /* a numeric key the sort cannot read (failure: 6 or 13) */
  ZKL_ERROR_KEY_TOO_LONG = 5, /* a text search key longer than the key field: no record has it */
  ZKL_ERROR_SYSTEM = 6,       /* a call of the operating system failed (system_error: errno) */
  ZKL_ERROR_SORT = 7,         /* zklsort did not end with 0 (failure: its exit status) */
  ZKL_ERROR_INDEX = 8,        /* the index file is no index of the data file */
  ZKL_ERROR_MEMORY = 9,       /* memory ran out */
  ZKL_ERROR_INTERNAL = 10     /* a fault of the library itself */
} zkl_status;

/* A description of what went wrong, filled in by the function that fails. */
typedef struct zkl_error {
  zkl_status status;
  /* The failure number of zklsort that the same cause gives (the exit status of a run that
   * failed, 6 or 13 for a number, 52, 64 or 76 for a name, 5, 6 or 50 for a layout); 0 for none. */
  int failure;
  int system_error;  /* the errno value, for ZKL_ERROR_SYSTEM; else 0 */
  char message[512]; /* in a person's words, NUL-terminated (cut to fit) */
} zkl_error;

/* The text of a status, such as "a numeric key the sort cannot read". Never NULL. */
ZKL_API const char* zkl_status_text(zkl_status status);

/* Frees what a function of this library allocated for the caller (an index). NULL is ignored. */
ZKL_API void zkl_free(void* memory);

/* ------------------------------------------------------------------------------------------ */
/* The job. */

/* A sort job: the five items of the job file. */
typedef struct zkl_job {
  /* The data file's name: relative to the directory the job runs in, or absolute (from "/" or
   * "C:\"); "\" and "/" both separate its components. NUL-terminated. */
  const char* data_file;
  int record_length; /* bytes per record: 1 to 32767 */
  int numeric;       /* nonzero: numeric keys (key type N); 0: text keys */
  int key_length;    /* bytes of the key field: 0 or more */
  int key_offset;    /* bytes of the record ahead of the key field: 0 or more */
} zkl_job;

/* Checks that `name` may be the data file name of a job run in `directory` (NULL: the current
 * directory) as zklsort checks names: it is not empty (else failure 52); no component it gives
 * holds a byte below 32, one of " + , : ; < = > [ ] | (a colon only after a drive letter), * or
 * ?, or a second dot; its full name ("C:" and the absolute path) has at most 129 characters
 * (else 64); it names no drive but C: (else 76). The file need not exist. ZKL_ERROR_NAME, with
 * the reason, when it may not; ZKL_ERROR_SYSTEM when the directory's path cannot be found. */
ZKL_API zkl_status zkl_check_name(const char* directory, const char* name, zkl_error* error);

/* Checks a job as zklsort will, before it runs: the data file name as zkl_check_name checks it,
 * the directory's path short enough for its job, work and index files (at most 114
 * characters), and the layout (each number within -32768 to 32767, which the job file's items
 * hold, else failure 6; the record length 1 to 32767, the key length and offset not negative,
 * else 5; the key field within the record, else 50). */
ZKL_API zkl_status zkl_check_job(const char* directory, const zkl_job* job, zkl_error* error);

/* Gives the bytes of the job file of `job` (checked as zkl_check_job checks it, against the
 * current directory for a relative name): its five items on one line ended by CR LF, the name
 * quoted, so that its blanks at either end stay, the key type N or T. Writes at most `size`
 * bytes into `buffer` (no NUL) and their number into `length`; ZKL_ERROR_ARGUMENT when they do
 * not fit, with the number needed in `length`. */
ZKL_API zkl_status zkl_job_text(const zkl_job* job, char* buffer, size_t size, size_t* length,
                                zkl_error* error);

/* ------------------------------------------------------------------------------------------ */
/* The callers' exchange: the directory's lock, held from before the job file is written until
 * the index has been read, so that no other caller's job runs in the directory in between. */

typedef struct zkl_exchange zkl_exchange;

/* How a run of zklsort ended. */
typedef struct zkl_run_result {
  int exit_status; /* 0 to 255; -1 when a signal ended it */
  int signal;      /* the signal that ended it, else 0 */
  /* The last line of its standard output: after a failure its report (the message, the module
   * and the address: "File not found in module ZKLSORT  at address ..."), its bytes as written,
   * in code page 437. */
  char report[256];
  /* Its standard error, for people: after a failure the line that explains it, before it any
   * warnings; its last 2047 bytes. Empty after a clean run. */
  char errors[2048];
} zkl_run_result;

/* Opens `directory` (NULL: the current directory) and takes its lock, an exclusive flock(2) on
 * it, waiting while another caller or run holds it. When the directory can be opened but not
 * locked, the exchange goes on without the lock, as zklsort does. The descriptor is close-on-exec:
 * only the zklsort that zkl_exchange_run starts inherits it. Gives a new exchange in `exchange`,
 * which zkl_exchange_end ends. */
ZKL_API zkl_status zkl_exchange_begin(const char* directory, zkl_exchange** exchange,
                                      zkl_error* error);

/* Checks `job` as zkl_check_job does and writes it as the job file SORTJOB.ZKL of the exchange's
 * directory, in place of any file of that name (never through a symbolic link). Copies the job:
 * zkl_exchange_read_index reads the index of this job. */
ZKL_API zkl_status zkl_exchange_write_job(zkl_exchange* exchange, const zkl_job* job,
                                          zkl_error* error);

/* Runs zklsort (`program`: a path, or NULL for "zklsort" looked up in PATH) in the exchange's
 * directory under the exchange's lock, which it inherits: standard input from /dev/null (no key
 * wait after a failure), standard output and standard error collected, and waits for its end,
 * which `result` receives (NULL: not wanted). ZKL_OK when it ended with 0; ZKL_ERROR_SORT when
 * not (failure: the exit status; message: the exit status and the report; its line on standard
 * error in `result`); ZKL_ERROR_SYSTEM when it could not be started. */
ZKL_API zkl_status zkl_exchange_run(zkl_exchange* exchange, const char* program,
                                    zkl_run_result* result, zkl_error* error);

/* After a run that ended with 0, reads the index file under the name the run wrote it (found as
 * zklsort finds SRTDLIST.ZKL: as spelt, else upper-cased, else ignoring case, so an existing
 * srtdlist.zkl holds it) and checks it against the data file of the job written: one record
 * number for each data record (the data file's length over the record length, rounded half to
 * even), each record once. Gives the record numbers in key order as a new array in `records`
 * (free it with zkl_free; NULL for an empty index) and their number in `count`. */
ZKL_API zkl_status zkl_exchange_read_index(zkl_exchange* exchange, uint16_t** records,
                                           size_t* count, zkl_error* error);

/* Writes the job, runs zklsort and reads the index, as the three functions above do one after
 * the other. */
ZKL_API zkl_status zkl_exchange_sort(zkl_exchange* exchange, const zkl_job* job,
                                     const char* program, uint16_t** records, size_t* count,
                                     zkl_run_result* result, zkl_error* error);

/* Releases the directory's lock and frees the exchange. NULL is ignored. */
ZKL_API void zkl_exchange_end(zkl_exchange* exchange);

/* ------------------------------------------------------------------------------------------ */
/* Keys, as the sort compares them. */

/* The text key of a key field or a search key, as the sort orders text keys: the bytes without
 * the blanks (byte 32 only: not tabs, not NULs) at either end, the letters a to z made A to Z
 * (no other byte changed), filled up with blanks to `key_length`. Writes it into `key` (at most
 * `size` bytes, at least `key_length`) and its length into `length`. A trimmed text longer
 * than `key_length` is in no key field: ZKL_ERROR_KEY_TOO_LONG, `length` its whole length, and
 * as much of it as fits written. */
ZKL_API zkl_status zkl_text_key(const void* bytes, size_t bytes_size, size_t key_length, char* key,
                                size_t size, size_t* length, zkl_error* error);

/* The value of a numeric key field or search key, exactly as the sort reads it (the text key of
 * the bytes read as a number, in extended precision): for example "1 000", "1E3" and "&H3E8"
 * are 1000, "12abc" is 12, "abc" is 0. ZKL_ERROR_NUMBER with failure 6 (Overflow) or 13 (Type
 * mismatch) for a text that fails the sort. The manual page's table shows the grammar. */
ZKL_API zkl_status zkl_numeric_key(const void* bytes, size_t bytes_size, double* value,
                                   zkl_error* error);

/* The order of two text keys: bytes compared as unsigned numbers, a text that begins a longer
 * one first. Negative, 0 or positive. */
ZKL_API int zkl_compare_text_keys(const void* a, size_t a_size, const void* b, size_t b_size);

/* The order of two numeric key values: by value, -0 equal to 0. Negative, 0 or positive. */
ZKL_API int zkl_compare_numeric_keys(double a, double b);

/* The order of the key of `record` (a data record of the job, `record_size` bytes, at least the
 * key offset plus the key length) against the search key `wanted`, as the sort orders the job's
 * keys: for the binary search of an index. Writes into `order` a negative number, 0 or a
 * positive number when the record's key comes before, is equal to or comes after `wanted`.
 * ZKL_ERROR_KEY_TOO_LONG for a text search key longer than the key field (no record has it),
 * ZKL_ERROR_NUMBER for a numeric one the sort cannot read. */
ZKL_API zkl_status zkl_compare_record(const zkl_job* job, const void* record, size_t record_size,
                                      const void* wanted, size_t wanted_size, int* order,
                                      zkl_error* error);

#ifdef __cplusplus
}
#endif

#endif /* ZKLSORT_ZKLSORT_H */
