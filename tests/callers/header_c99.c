/* The public header of the callers' kit compiles as C99 with every warning an error, and its
 * declarations are usable from C: each function is taken by its address. */
#include <zklsort/zklsort.h>

typedef zkl_status (*zkl_compare_record_type)(const zkl_job *, const void *, size_t, const void *,
                                              size_t, int *, zkl_error *);

int zkl_header_c99_check(void);

int zkl_header_c99_check(void) {
  zkl_error error = {ZKL_OK, 0, 0, {0}};
  zkl_job job = {"DATA.DAT", 10, 0, 4, 0};
  zkl_run_result result;
  zkl_compare_record_type compare = zkl_compare_record;
  result.exit_status = 0;
  return (int)error.status + job.record_length + result.exit_status + (compare != 0);
}
