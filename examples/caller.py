#!/usr/bin/env python3
"""An example calling program of zklsort in Python 3, with the standard library only.

It sorts a data file of fixed-length records with zklsort and prints the records in key order:

  0. takes the lock of the data file's directory (flock on the directory opened for reading) and
     holds it until it has read the index, so that no other caller's job runs there in between;
     zklsort inherits the descriptor (pass_fds) and goes on under that lock, and a caller of the
     same directory waits for it (when the directory cannot be opened or locked, it goes on
     without the lock, as zklsort does);
  1. writes the job file SORTJOB.ZKL into the data file's directory: the data file's name, the
     record length, the key type ("N" for numeric keys, anything else for text keys), the key
     length and the key offset, on one line ended by CR LF;
  2. runs zklsort (the --zklsort path, or "zklsort" looked up in PATH) in that directory, with
     standard input from /dev/null (no key wait after a failure) and standard output captured
     as bytes: zklsort writes the PC character set (code page 437), such as the byte 249 of its
     status text, which is not UTF-8, so the output must not be decoded as text by default;
  3. relies on the exit status: 0 is a good run; after a failure it is the failure number (1 for
     an internal failure) and the last line of standard output is the failure report;
  4. reads the index file SRTDLIST.ZKL: one 2-byte record number (low byte first) per data
     record, in key order; the number of data records is the data file's length divided by the
     record length, rounded half to even, as zklsort counts them;
  5. prints each record in key order: its number and its bytes (trailing blanks and line ends
     dropped, other control bytes shown as dots).

Exit status: 0 after a listing, 2 after a usage error, a failed sort or a file it could not use.
"""

import argparse
import fcntl
import os
import struct
import subprocess
import sys

JOB_FILE_NAME = "SORTJOB.ZKL"
INDEX_FILE_NAME = "SRTDLIST.ZKL"


class Trouble(Exception):
    """Anything that stops the caller: a failed sort, a file it cannot use."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="caller.py",
        description="Sorts DATAFILE (records of RECLEN bytes, a key of KEYLEN bytes after "
        "KEYOFFSET bytes) with zklsort and prints its records in key order.",
    )
    parser.add_argument("--zklsort", default="zklsort",
                        help="the zklsort program (default: zklsort, looked up in PATH)")
    parser.add_argument("datafile", metavar="DATAFILE", help="the data file")
    parser.add_argument("reclen", metavar="RECLEN", type=int, help="bytes per record")
    parser.add_argument("keytype", metavar="KEYTYPE",
                        help="N for numeric keys, anything else for text keys")
    parser.add_argument("keylen", metavar="KEYLEN", type=int, help="bytes of the key field")
    parser.add_argument("keyoffset", metavar="KEYOFFSET", type=int,
                        help="bytes of the record ahead of the key field")
    return parser.parse_args(argv)


def lock_directory(directory):
    """The directory's lock, held until the descriptor returned is closed; None without it.

    The descriptor is handed down to zklsort, which goes on under the lock it inherits. When the
    directory cannot be opened or locked, the caller goes on without the lock, as zklsort would.
    """
    try:
        lock = os.open(directory, os.O_RDONLY)
    except OSError:
        return None
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)  # waits while another caller holds it
    except OSError:
        os.close(lock)
        return None
    return lock


def write_job_file(directory, args):
    """The five items on one line; the texts quoted, so that a comma in the name stays in it."""
    name = os.path.basename(args.datafile)
    if '"' in name or '"' in args.keytype:
        raise Trouble("a data file name or key type with a double quote cannot be written as a job")
    line = '"%s",%d,"%s",%d,%d\r\n' % (name, args.reclen, args.keytype, args.keylen,
                                       args.keyoffset)
    with open(os.path.join(directory, JOB_FILE_NAME), "wb") as job:
        job.write(os.fsencode(line))


def failure_report(output):
    """The last line zklsort wrote (its lines end with CR LF), as text."""
    lines = [line for line in output.replace(b"\r", b"\n").split(b"\n") if line]
    return lines[-1].decode("cp437") if lines else ""


def run_zklsort(program, directory, lock):
    # A relative path with a directory in it would not survive the change of directory.
    if os.sep in program:
        program = os.path.abspath(program)
    try:
        # Standard output as bytes: no text=True, no encoding. The lock's descriptor goes to
        # zklsort: without it zklsort would wait for the lock this caller holds.
        result = subprocess.run([program], cwd=directory, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, check=False,
                                pass_fds=() if lock is None else (lock,))
    except OSError as error:
        raise Trouble("cannot run %s: %s" % (program, error.strerror)) from error
    if result.returncode < 0:
        raise Trouble("zklsort was ended by signal %d" % -result.returncode)
    if result.returncode != 0:
        raise Trouble("zklsort failed with exit status %d: %s"
                      % (result.returncode, failure_report(result.stdout)))


def record_count(length, record_length):
    """The number of records zklsort sorts: length / record_length, rounded half to even."""
    count, rest = divmod(length, record_length)
    if 2 * rest > record_length or (2 * rest == record_length and count % 2 == 1):
        count += 1
    return count


def read_index(path, count):
    with open(path, "rb") as index_file:
        data = index_file.read()
    if len(data) < 2 * count:
        raise Trouble("the index file holds fewer records than the data file")
    index = struct.unpack("<%dH" % count, data[:2 * count])
    if any(number < 1 or number > count for number in index):
        raise Trouble("the index file holds a bad record number")
    return index


def printable(record):
    """A record as a line: trailing blanks, line ends and bytes 0 dropped, control bytes as dots."""
    line = record.rstrip(b" \r\n\0")
    return bytes(ord(".") if b < 32 or b == 127 else b for b in line)


def sort_index(args, directory):
    """The index of the data file: the job written, zklsort run, the index read, all under the
    directory's lock."""
    lock = lock_directory(directory)
    try:
        write_job_file(directory, args)
        run_zklsort(args.zklsort, directory, lock)
        if args.reclen < 1 or args.keyoffset < 0 or args.keylen < 0 \
                or args.keyoffset + args.keylen > args.reclen:
            raise Trouble("the key does not fit in the record")  # a good run means it does
        count = record_count(os.path.getsize(args.datafile), args.reclen)
        return read_index(os.path.join(directory, INDEX_FILE_NAME), count)
    finally:
        if lock is not None:
            os.close(lock)  # releases the lock


def list_records(args, index):
    out = sys.stdout.buffer
    with open(args.datafile, "rb") as data:
        for number in index:
            data.seek((number - 1) * args.reclen)
            # The missing bytes of a partial last record read as bytes 0.
            record = data.read(args.reclen).ljust(args.reclen, b"\0")
            out.write(b"%5d  %s\n" % (number, printable(record)))
    out.flush()


def main(argv):
    args = parse_arguments(argv)
    directory = os.path.dirname(args.datafile) or "."
    try:
        list_records(args, sort_index(args, directory))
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
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
