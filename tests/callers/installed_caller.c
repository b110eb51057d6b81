/* A calling program in C99 written against the installed callers' kit alone (its header and its
 * library, found by pkg-config): sorts DIRECTORY/NAMES.DAT, records of 10 bytes with an 8-byte text
 * key first, with ZKLSORT, and finds each KEY by a binary search through the index.
 *
 *   installed_caller DIRECTORY ZKLSORT KEY...
 *
 * Prints "KEY: record N" for each record whose key is KEY, or "KEY: not found". Exit status 0, or
 * 2 when the sort failed, with the kit's message on standard error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zklsort/zklsort.h>

#define RECORD_LENGTH 10

static int readRecord(FILE *data, unsigned number, char record[RECORD_LENGTH]) {
  memset(record, 0, RECORD_LENGTH);
  if (fseek(data, (long)(number - 1) * RECORD_LENGTH, SEEK_SET) != 0) return 0;
  return fread(record, 1, RECORD_LENGTH, data) > 0;
}

int main(int argc, char **argv) {
  zkl_job job = {"NAMES.DAT", RECORD_LENGTH, 0, 8, 0};
  zkl_error error;
  zkl_exchange *exchange = NULL;
  uint16_t *records = NULL;
  size_t count = 0;
  char path[4096];
  FILE *data;
  int k;
  if (argc < 3) return 2;
  if (zkl_exchange_begin(argv[1], &exchange, &error) != ZKL_OK ||
      zkl_exchange_sort(exchange, &job, argv[2], &records, &count, NULL, &error) != ZKL_OK) {
    fprintf(stderr, "installed_caller: %s\n", error.message);
    zkl_exchange_end(exchange);
    return 2;
  }
  zkl_exchange_end(exchange);
  snprintf(path, sizeof path, "%s/NAMES.DAT", argv[1]);
  data = fopen(path, "rb");
  if (data == NULL) return 2;
  for (k = 3; k < argc; ++k) {
    const char *wanted = argv[k];
    size_t low = 0, high = count;
    char record[RECORD_LENGTH];
    int order = 0, found = 0;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      readRecord(data, records[middle], record);
      if (zkl_compare_record(&job, record, RECORD_LENGTH, wanted, strlen(wanted), &order,
                             &error) != ZKL_OK) {
        break;
      }
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    for (; low < count; ++low) {
      readRecord(data, records[low], record);
      if (zkl_compare_record(&job, record, RECORD_LENGTH, wanted, strlen(wanted), &order,
                             &error) != ZKL_OK ||
          order != 0) {
        break;
      }
      printf("%s: record %u\n", wanted, (unsigned)records[low]);
      found = 1;
    }
    if (!found) printf("%s: not found\n", wanted);
  }
  fclose(data);
  zkl_free(records);
  return 0;
}
