#!/usr/bin/env python3
"""An example calling program of zklsort in Python 3, over the callers' kit of zklsort (the module
zklsort, with the standard library only, over the library libzklsort).

It sorts a data file of fixed-length records with zklsort, then prints the records in key order,
or finds records by key with a binary search through the index:

  0. begins an exchange in the data file's directory (zklsort.Exchange, a context manager): takes
     the directory's lock and holds it until it has read the index, so that no other caller's job
     runs there in between; zklsort inherits the lock and goes on under it;
  1. writes the job file SORTJOB.ZKL there: the data file's name (quoted, which keeps blanks at
     its ends; no name may hold a comma or a double quote, and the kit says why a name cannot be
     used), the record length, the key type (N for numeric keys, T for text keys), the key length
     and the key offset;
  2. runs zklsort (the --zklsort path, or "zklsort" looked up in PATH) in that directory, with
     standard input from /dev/null (no key wait after a failure);
  3. relies on the exit status: 0 is a good run; after a failure zklsort.SortFailed carries the
     exit status (the failure number), zklsort's report (bytes in code page 437, the PC
     character set) and its line on standard error;
  4. reads the index under the name the run gave it (an existing srtdlist.zkl holds it under that
     spelling), checked against the data file: one record number per data record;
  5. ends the exchange, which releases the lock; then, without KEYs, prints each record in key
     order (its number and its bytes, trailing blanks and line ends dropped, control bytes shown
     as dots), or with KEYs finds each one by a binary search over the data file through the
     index, comparing keys exactly as the sort orders them (zklsort.compare_record): "1 000",
     "1000" and "1E3", or "&H10" and "16", are the same numeric key.

Exit status: 0 after a listing or when every KEY was found, 1 when a KEY was not found, 2 after a
usage error, a failed sort or a file it could not use.
"""

import argparse
import os
import sys

import zklsort


class Trouble(Exception):
    """Anything that stops the caller: a failed sort, a file it cannot use."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="caller.py",
        description="Sorts DATAFILE (records of RECLEN bytes, a key of KEYLEN bytes after "
        "KEYOFFSET bytes) with zklsort and prints its records in key order, or the records "
        "whose key is KEY.",
    )
    parser.add_argument("--zklsort", default=None,
                        help="the zklsort program (default: zklsort, looked up in PATH)")
    parser.add_argument("datafile", metavar="DATAFILE", help="the data file")
    parser.add_argument("reclen", metavar="RECLEN", type=int, help="bytes per record")
    parser.add_argument("keytype", metavar="KEYTYPE",
                        help="N for numeric keys, anything else for text keys")
    parser.add_argument("keylen", metavar="KEYLEN", type=int, help="bytes of the key field")
    parser.add_argument("keyoffset", metavar="KEYOFFSET", type=int,
                        help="bytes of the record ahead of the key field")
    parser.add_argument("keys", metavar="KEY", nargs="*", help="a key to look up")
    return parser.parse_args(argv)


def printable(record):
    """A record as a line: trailing blanks, line ends and bytes 0 dropped, control bytes as dots."""
    line = record.rstrip(b" \r\n\0")
    return bytes(ord(".") if b < 32 or b == 127 else b for b in line)


def sort_index(args, directory, job):
    """The index of the data file: the job written, zklsort run, the index read, all in one
    exchange under the directory's lock."""
    try:
        with zklsort.Exchange(directory) as exchange:
            exchange.write_job(job)
            result = exchange.run(args.zklsort)
            sys.stderr.write(result.errors)  # zklsort's own words for people: its warnings
            return exchange.read_index()
    except zklsort.SortFailed as failure:
        sys.stderr.write(failure.errors)  # zklsort's own words for people: what failed
        raise Trouble("zklsort failed with exit status %d: %s"
                      % (failure.exit_status, failure.report.decode("cp437"))) from failure
    except zklsort.Error as error:
        raise Trouble(error.message) from error


class DataFile:
    """The data file, read one record at a time by record number (from 1), as zklsort reads it:
    the missing bytes of a partial last record read as bytes 0."""

    def __init__(self, path, record_length):
        self.file = open(path, "rb")
        self.record_length = record_length

    def record(self, number):
        self.file.seek((number - 1) * self.record_length)
        return self.file.read(self.record_length).ljust(self.record_length, b"\0")


def find_key(job, data, index, wanted, out):
    """Prints every record whose key is `wanted`, or that it was not found; True when found.
    The binary search finds the first position whose key is not before `wanted`."""
    key = os.fsencode(wanted)
    low, high = 0, len(index)
    try:
        while low < high:
            middle = (low + high) // 2
            if zklsort.compare_record(job, data.record(index[middle]), key) < 0:
                low = middle + 1
            else:
                high = middle
        found = False
        while low < len(index) and zklsort.compare_record(job, data.record(index[low]), key) == 0:
            number = index[low]
            out.write(key + b": record %d: %s\n" % (number, printable(data.record(number))))
            found = True
            low += 1
    except zklsort.KeyTooLong:
        found = False  # longer than the key field: in no record
    except zklsort.BadNumber as error:
        out.write(key + b": not a number: %s\n" % error.message.encode())
        return False
    if not found:
        out.write(key + b": not found\n")
    return found


def list_records(data, index, out):
    for number in index:
        out.write(b"%5d  %s\n" % (number, printable(data.record(number))))


def main(argv):
    args = parse_arguments(argv)
    directory = os.path.dirname(args.datafile) or "."
    job = zklsort.Job(os.path.basename(args.datafile), args.reclen, args.keytype == "N",
                      args.keylen, args.keyoffset)
    out = sys.stdout.buffer
    try:
        index = sort_index(args, directory, job)
        data = DataFile(args.datafile, args.reclen)
        if not args.keys:
            list_records(data, index, out)
            out.flush()
            return 0
        all_found = True
        for wanted in args.keys:
            all_found = find_key(job, data, index, wanted, out) and all_found
        out.flush()
        return 0 if all_found else 1
    except BrokenPipeError:
        # The reader of the listing has gone (as `head` does): end quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 2
    except Trouble as trouble:
        print("caller.py: %s" % trouble, file=sys.stderr)
        return 2
    except OSError as error:
        where = "%s: " % error.filename if error.filename else ""
        print("caller.py: %s%s" % (where, error.strerror), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
