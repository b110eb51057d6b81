"""The callers' kit of zklsort for Python: job files, the callers' exchange and the key rules.

A calling program keeps its data in a file of fixed-length records. To have them in key order it
writes the job file SORTJOB.ZKL into a directory, runs zklsort there and reads the index file the
run wrote: the record numbers in key order. This module does each step as zklsort expects it and
gives the key of a record or of a search key exactly as the sort compares it, through the library
libzklsort (the program's own rules), with the standard library only:

    import zklsort

    job = zklsort.Job("customers.dat", record_length=37, numeric=False,
                      key_length=20, key_offset=6)
    with zklsort.Exchange("/srv/data") as exchange:   # the directory's lock, held
        index = exchange.sort(job)                    # job file, zklsort, index
    # index: the record numbers in key order

Errors are exceptions: zklsort.Error and its kinds (BadName, BadLayout, BadNumber, KeyTooLong,
SortFailed, BadIndex), OSError for a call of the operating system that failed, ValueError for an
argument the library cannot take, MemoryError. Keys and records are bytes; names are str or bytes
(a str is encoded as the file system encodes names, os.fsencode).

The library is loaded from the path in the environment variable ZKLSORT_LIBRARY when it is set,
else from beside the installed module, else by its name libzklsort.so.0.
"""

import ctypes
import os

__all__ = [
    "Job", "RunResult", "Exchange", "Error", "BadName", "BadLayout", "BadNumber", "KeyTooLong",
    "SortFailed", "BadIndex", "version", "check_name", "check_job", "job_text", "text_key",
    "numeric_key", "compare_text_keys", "compare_numeric_keys", "compare_record",
]

# The shared library's path: absolute in the build tree, relative to this module's directory once
# both are installed.
_LIBRARY_FROM_MODULE = "@ZKL_LIBRARY_FROM_MODULE@"
_SONAME = "libzklsort.so.0"


def _load():
    path = os.environ.get("ZKLSORT_LIBRARY")
    if not path:
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _LIBRARY_FROM_MODULE)
        path = beside if not _LIBRARY_FROM_MODULE.startswith("@") and os.path.exists(beside) \
            else _SONAME
    return ctypes.CDLL(path)


_lib = _load()

# The statuses of zklsort.h.
_OK, _ARGUMENT, _NAME, _LAYOUT, _NUMBER, _KEY_TOO_LONG, _SYSTEM, _SORT, _INDEX, _MEMORY, \
    _INTERNAL = range(11)


class _Error(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("failure", ctypes.c_int),
                ("system_error", ctypes.c_int), ("message", ctypes.c_char * 512)]


class _Job(ctypes.Structure):
    _fields_ = [("data_file", ctypes.c_char_p), ("record_length", ctypes.c_int),
                ("numeric", ctypes.c_int), ("key_length", ctypes.c_int),
                ("key_offset", ctypes.c_int)]


class _RunResult(ctypes.Structure):
    _fields_ = [("exit_status", ctypes.c_int), ("signal", ctypes.c_int),
                ("report", ctypes.c_char * 256), ("errors", ctypes.c_char * 2048)]


_p = ctypes.POINTER
_size = ctypes.c_size_t
_functions = {
    "zkl_version": (ctypes.c_char_p, []),
    "zkl_free": (None, [ctypes.c_void_p]),
    "zkl_check_name": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, _p(_Error)]),
    "zkl_check_job": (ctypes.c_int, [ctypes.c_char_p, _p(_Job), _p(_Error)]),
    "zkl_job_text": (ctypes.c_int, [_p(_Job), ctypes.c_char_p, _size, _p(_size), _p(_Error)]),
    "zkl_exchange_begin": (ctypes.c_int, [ctypes.c_char_p, _p(ctypes.c_void_p), _p(_Error)]),
    "zkl_exchange_write_job": (ctypes.c_int, [ctypes.c_void_p, _p(_Job), _p(_Error)]),
    "zkl_exchange_run": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, _p(_RunResult),
                                        _p(_Error)]),
    "zkl_exchange_read_index": (ctypes.c_int, [ctypes.c_void_p, _p(_p(ctypes.c_uint16)),
                                               _p(_size), _p(_Error)]),
    "zkl_exchange_end": (None, [ctypes.c_void_p]),
    "zkl_text_key": (ctypes.c_int, [ctypes.c_char_p, _size, _size, ctypes.c_char_p, _size,
                                    _p(_size), _p(_Error)]),
    "zkl_numeric_key": (ctypes.c_int, [ctypes.c_char_p, _size, _p(ctypes.c_double),
                                       _p(_Error)]),
    "zkl_compare_text_keys": (ctypes.c_int, [ctypes.c_char_p, _size, ctypes.c_char_p, _size]),
    "zkl_compare_numeric_keys": (ctypes.c_int, [ctypes.c_double, ctypes.c_double]),
    "zkl_compare_record": (ctypes.c_int, [_p(_Job), ctypes.c_char_p, _size, ctypes.c_char_p,
                                          _size, _p(ctypes.c_int), _p(_Error)]),
}
for _name, (_result, _arguments) in _functions.items():
    _function = getattr(_lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments


class Error(Exception):
    """What went wrong in a step of the kit: `failure` is the failure number of zklsort that the
    same cause gives (0 for none), `message` the library's words for it."""

    def __init__(self, message, failure=0):
        super().__init__(message)
        self.message = message
        self.failure = failure


class BadName(Error):
    """A data file name the job cannot give (failure 52, 64 or 76), with the reason."""


class BadLayout(Error):
    """A record layout the sort refuses (failure 5, 6 or 50)."""


class BadNumber(Error):
    """A numeric key the sort cannot read: failure 6 (Overflow) or 13 (Type mismatch)."""


class KeyTooLong(Error):
    """A text search key longer than the key field: no record has it."""


class SortFailed(Error):
    """zklsort did not end with exit status 0: `exit_status` (-1 after a signal), `signal`,
    `report` (the last line of its standard output, bytes in code page 437) and `errors` (its
    standard error, for people)."""

    def __init__(self, message, failure, result):
        super().__init__(message, failure)
        self.exit_status = result.exit_status
        self.signal = result.signal
        self.report = result.report
        self.errors = result.errors


class BadIndex(Error):
    """The index file is no index of the data file."""


_KINDS = {_NAME: BadName, _LAYOUT: BadLayout, _NUMBER: BadNumber, _KEY_TOO_LONG: KeyTooLong,
          _INDEX: BadIndex}


def _raise_for(status, error, result=None):
    if status == _OK:
        return
    message = error.message.decode("utf-8", "replace")
    if status == _SYSTEM:
        raise OSError(error.system_error, message)
    if status == _ARGUMENT:
        raise ValueError(message)
    if status == _MEMORY:
        raise MemoryError(message)
    if status == _SORT:
        raise SortFailed(message, error.failure, result)
    raise _KINDS.get(status, Error)(message, error.failure)


def _call(function, *arguments):
    error = _Error()
    _raise_for(function(*arguments, ctypes.byref(error)), error)


def _name_bytes(name):
    return None if name is None else os.fsencode(name)


class Job:
    """A sort job: the five items of the job file. `data_file` is relative to the directory the
    job runs in, or absolute; `numeric` selects numeric keys (key type N), else text keys."""

    def __init__(self, data_file, record_length, numeric, key_length, key_offset):
        self.data_file = data_file
        self.record_length = record_length
        self.numeric = bool(numeric)
        self.key_length = key_length
        self.key_offset = key_offset

    def __repr__(self):
        return "Job(%r, record_length=%d, numeric=%r, key_length=%d, key_offset=%d)" % (
            self.data_file, self.record_length, self.numeric, self.key_length, self.key_offset)

    def _c(self):
        return _Job(_name_bytes(self.data_file) or b"", self.record_length,
                    1 if self.numeric else 0, self.key_length, self.key_offset)


class RunResult:
    """How a run of zklsort ended: `exit_status` (-1 after a signal), `signal`, `report` (the last
    line of its standard output, bytes) and `errors` (its standard error, str)."""

    def __init__(self, c_result):
        self.exit_status = c_result.exit_status
        self.signal = c_result.signal
        self.report = c_result.report
        self.errors = c_result.errors.decode("utf-8", "replace")


def version():
    """The version of the library, that of the zklsort it comes with."""
    return _lib.zkl_version().decode("ascii")


def check_name(name, directory=None):
    """Raises BadName, with the reason, when `name` cannot be the data file name of a job run in
    `directory` (None: the current directory), as zklsort checks names."""
    _call(_lib.zkl_check_name, _name_bytes(directory), _name_bytes(name))


def check_job(job, directory=None):
    """Raises BadName or BadLayout when zklsort would refuse `job` in `directory` before it
    sorts: the name, the directory's path, the layout."""
    _call(_lib.zkl_check_job, _name_bytes(directory), ctypes.byref(job._c()))


def job_text(job):
    """The bytes of the job file of `job` (checked as check_job checks it)."""
    c_job = job._c()
    length = _size()
    error = _Error()
    status = _lib.zkl_job_text(ctypes.byref(c_job), None, 0, ctypes.byref(length),
                               ctypes.byref(error))
    if status != _ARGUMENT or length.value == 0:
        _raise_for(status, error)
    buffer = ctypes.create_string_buffer(length.value)
    _call(_lib.zkl_job_text, ctypes.byref(c_job), buffer, length.value, ctypes.byref(length))
    return buffer.raw[:length.value]


def text_key(key, key_length):
    """The text key of a key field or search key (bytes), as the sort orders text keys: without
    the blanks (byte 32 only) at either end, a to z made A to Z, filled with blanks to
    `key_length`. Raises KeyTooLong when the trimmed bytes are longer than `key_length`."""
    key = bytes(key)
    room = max(key_length, len(key))
    buffer = ctypes.create_string_buffer(room)
    length = _size()
    _call(_lib.zkl_text_key, key, len(key), key_length, buffer, room, ctypes.byref(length))
    return buffer.raw[:length.value]


def numeric_key(key):
    """The value of a numeric key field or search key (bytes), exactly as the sort reads it.
    Raises BadNumber (failure 6 or 13) for a text that fails the sort."""
    key = bytes(key)
    value = ctypes.c_double()
    _call(_lib.zkl_numeric_key, key, len(key), ctypes.byref(value))
    return value.value


def compare_text_keys(a, b):
    """The order of two text keys (bytes): negative, 0 or positive."""
    a, b = bytes(a), bytes(b)
    return _lib.zkl_compare_text_keys(a, len(a), b, len(b))


def compare_numeric_keys(a, b):
    """The order of two numeric key values: negative, 0 or positive; -0 equals 0."""
    return _lib.zkl_compare_numeric_keys(a, b)


def compare_record(job, record, wanted):
    """The order of the key of `record` (bytes: a data record of the job) against the search key
    `wanted` (bytes), as the sort orders the job's keys: negative, 0 or positive. Raises
    KeyTooLong for a text search key longer than the key field, BadNumber for a numeric one the
    sort cannot read."""
    record, wanted = bytes(record), bytes(wanted)
    order = ctypes.c_int()
    _call(_lib.zkl_compare_record, ctypes.byref(job._c()), record, len(record), wanted,
          len(wanted), ctypes.byref(order))
    return order.value


class Exchange:
    """The callers' exchange in `directory` (None: the current directory): its lock taken when
    the exchange begins (entering the `with` block, waiting while another caller or run holds
    it) and released when it ends (leaving it), so that no other caller's job runs in the
    directory in between. zklsort, run by run(), inherits the lock and goes on under it."""

    def __init__(self, directory=None):
        self._directory = _name_bytes(directory)
        self._handle = None

    def begin(self):
        """Takes the directory's lock, waiting for it."""
        if self._handle is None:
            handle = ctypes.c_void_p()
            _call(_lib.zkl_exchange_begin, self._directory, ctypes.byref(handle))
            self._handle = handle
        return self

    def end(self):
        """Releases the directory's lock."""
        if self._handle is not None:
            _lib.zkl_exchange_end(self._handle)
            self._handle = None

    def __enter__(self):
        return self.begin()

    def __exit__(self, *exception):
        self.end()
        return False

    def _begun(self):
        if self._handle is None:
            raise ValueError("the exchange has not begun")
        return self._handle

    def write_job(self, job):
        """Checks `job` as check_job does and writes it as the job file SORTJOB.ZKL."""
        _call(_lib.zkl_exchange_write_job, self._begun(), ctypes.byref(job._c()))

    def run(self, program=None):
        """Runs zklsort (`program`, or "zklsort" looked up in PATH) in the directory under the
        lock, with standard input from /dev/null; gives its RunResult when it ended with 0 and
        raises SortFailed when not."""
        result = _RunResult()
        error = _Error()
        status = _lib.zkl_exchange_run(self._begun(), _name_bytes(program), ctypes.byref(result),
                                       ctypes.byref(error))
        _raise_for(status, error, RunResult(result))
        return RunResult(result)

    def read_index(self):
        """After a run that ended with 0: the record numbers of the index in key order, read
        under the name the run gave the index file and checked against the data file."""
        records = _p(ctypes.c_uint16)()
        count = _size()
        _call(_lib.zkl_exchange_read_index, self._begun(), ctypes.byref(records),
              ctypes.byref(count))
        try:
            return [records[k] for k in range(count.value)]
        finally:
            _lib.zkl_free(records)

    def sort(self, job, program=None):
        """Writes the job, runs zklsort and reads the index: the record numbers in key order."""
        self.write_job(job)
        self.run(program)
        return self.read_index()
