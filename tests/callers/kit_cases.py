"""Runs cases through the Python module of the callers' kit and prints what it gives, one line per
case, for tests/callers/python_kit_test.cpp to compare with the C interface's answers.

  kit_cases.py CASES      each line of the file CASES a case (bytes in hexadecimal, - for none):
      numeric FIELD                        -> value FLOAT.hex() | fails FAILURE
      text FIELD KEYLEN                    -> key KEY | too-long LENGTH
      compare RECLEN NUMERIC KEYLEN OFFSET RECORD WANTED
                                           -> order SIGN | too-long | fails FAILURE
      job DIRECTORY NAME RECLEN NUMERIC KEYLEN OFFSET
                                           -> ok JOBTEXT | refused KIND FAILURE
  kit_cases.py --exchange DIRECTORY ZKLSORT
      sorts DIRECTORY/FRUIT.DAT (records of 6 bytes, text keys) in an exchange and prints what
      it sees: the lock inside and after it, the index, a failed sort, a read before a good run.
"""

import fcntl
import os
import sys

import zklsort


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def sign(number):
    return (number > 0) - (number < 0)


def run_case(words):
    kind = words[0]
    if kind == "numeric":
        try:
            return "value " + zklsort.numeric_key(unhex(words[1])).hex()
        except zklsort.BadNumber as error:
            return "fails %d" % error.failure
    if kind == "text":
        field, key_length = unhex(words[1]), int(words[2])
        try:
            return "key " + zklsort.text_key(field, key_length).hex()
        except zklsort.KeyTooLong:
            return "too-long %d" % len(field.strip(b" "))
    if kind == "compare":
        job = zklsort.Job(None, int(words[1]), words[2] == "1", int(words[3]), int(words[4]))
        try:
            return "order %d" % sign(zklsort.compare_record(job, unhex(words[5]), unhex(words[6])))
        except zklsort.KeyTooLong:
            return "too-long"
        except zklsort.BadNumber as error:
            return "fails %d" % error.failure
    if kind == "job":
        directory = os.fsdecode(unhex(words[1]))
        job = zklsort.Job(os.fsdecode(unhex(words[2])), int(words[3]), words[4] == "1",
                          int(words[5]), int(words[6]))
        try:
            zklsort.check_job(job, directory)
            return "ok " + zklsort.job_text(job).hex()
        except zklsort.Error as error:
            return "refused %s %d" % (type(error).__name__, error.failure)
    return "unknown case " + kind


def lock_is_free(directory):
    fd = os.open(directory, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return "free"
    except BlockingIOError:
        return "held"
    finally:
        os.close(fd)


def exchange(directory, program):
    job = zklsort.Job("fruit.dat", 6, False, 6, 0)
    with zklsort.Exchange(directory) as ex:
        print("inside", lock_is_free(directory))
        try:
            ex.read_index()
        except ValueError:
            print("read before a run refused")
        ex.write_job(job)
        result = ex.run(program)
        print("run", result.exit_status, repr(result.errors), result.report.decode("cp437"))
        print("index", ex.read_index())
        try:
            ex.sort(zklsort.Job("MISSING.DAT", 6, False, 6, 0), program)
        except zklsort.SortFailed as failure:
            print("failed", failure.failure, failure.exit_status,
                  failure.report.decode("cp437").split(" in module")[0],
                  failure.errors.startswith("zklsort: "))
        try:
            ex.sort(job, os.path.join(directory, "no-zklsort"))
        except OSError as error:
            print("cannot run", error.errno == __import__("errno").ENOENT)
    print("after", lock_is_free(directory))


def main(argv):
    if argv[0] == "--exchange":
        exchange(argv[1], argv[2])
        return 0
    with open(argv[0]) as cases:
        for line in cases:
            print(run_case(line.split()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
