"""The host library through ctypes: finding it, and conversion handles."""

import ctypes
import errno
import os
import threading
from pathlib import Path

#: Environment variable naming the host library file to load.
LIBRARY_VARIABLE = "VEL_ICONV_LIBRARY"
#: Environment variable naming an install prefix whose lib/ holds the library.
PREFIX_VARIABLE = "VEL_ICONV_PREFIX"
#: The soname: the ABI this package speaks.
SONAME = "libvel-iconv-host.so.2"

# Behaviour flags of the modules (vel_iconv_common.h).
ICV_REPLACE_INVALID = 0x0002
ICV_ILLEGAL_DISCARD = 0x0100
ICV_ILLEGAL_REPLACE_HEX = 0x0200
ICV_NON_IDENTICAL_DISCARD = 0x0800
ICV_NON_IDENTICAL_REPLACE_HEX = 0x1000

_FAILED = ctypes.c_size_t(-1).value
_FAILED_OPEN = ctypes.c_void_p(-1).value
_LIBRARY_DIRECTORIES = ("lib", "lib64", "lib/x86_64-linux-gnu")


def _candidates():
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        yield Path(named)
        return
    prefix = os.environ.get(PREFIX_VARIABLE)
    if prefix:
        for directory in _LIBRARY_DIRECTORIES:
            yield Path(prefix) / directory / SONAME
    # Inside an installed tree (PREFIX/lib/python3/site-packages/vel_iconv),
    # the library is in a lib/ directory above the package.
    for parent in list(Path(__file__).resolve().parents)[1:5]:
        yield parent / SONAME
        for directory in _LIBRARY_DIRECTORIES:
            yield parent / directory / SONAME


def _load():
    for path in _candidates():
        if path.is_file():
            return ctypes.CDLL(str(path), use_errno=True)
    if os.environ.get(LIBRARY_VARIABLE):
        raise OSError(f"{LIBRARY_VARIABLE}={os.environ[LIBRARY_VARIABLE]}: no such file")
    # The dynamic loader's own search: LD_LIBRARY_PATH, the system's directories.
    try:
        return ctypes.CDLL(SONAME, use_errno=True)
    except OSError as error:
        raise OSError(
            f"cannot find {SONAME}: set {LIBRARY_VARIABLE} to the library file or "
            f"{PREFIX_VARIABLE} to the install prefix ({error})"
        ) from None


_library = None
_library_lock = threading.Lock()


def library():
    """The loaded host library, loaded on first use."""
    global _library
    with _library_lock:
        if _library is None:
            lib = _load()
            pointer, size = ctypes.c_void_p, ctypes.c_size_t
            lib.vel_iconv_open_attr.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                                ctypes.c_char_p]
            lib.vel_iconv_open_attr.restype = pointer
            lib.vel_iconv.argtypes = [pointer, ctypes.POINTER(pointer), ctypes.POINTER(size),
                                      ctypes.POINTER(pointer), ctypes.POINTER(size)]
            lib.vel_iconv.restype = size
            lib.vel_iconv_close.argtypes = [pointer]
            lib.vel_iconv_close.restype = ctypes.c_int
            lib.vel_iconv_error.argtypes = []
            lib.vel_iconv_error.restype = ctypes.c_char_p
            _library = lib
        return _library


class Outcome:
    """What one run over an input gave."""

    __slots__ = ("output", "stop", "error", "non_identical")

    def __init__(self, output, stop, error, non_identical):
        self.output = output  # bytes written
        self.stop = stop  # input offset reached
        self.error = error  # 0, errno.EILSEQ or errno.EINVAL
        self.non_identical = non_identical  # count of non-identical conversions


class Handle:
    """One conversion handle of the host library, from `source` to `target`."""

    def __init__(self, target, source, flags, growth):
        self._cd = None
        lib = library()
        self._lib = lib
        self._growth = growth  # output bytes per input byte that usually suffice
        directory = os.environ.get("VEL_ICONV_MODULE_DIR") or None
        cd = lib.vel_iconv_open_attr(target.encode(), source.encode(), flags,
                                     directory.encode() if directory else None)
        if cd is None or cd == _FAILED_OPEN:
            message = lib.vel_iconv_error().decode(errors="replace")
            raise LookupError(message or f"cannot open {source} to {target}")
        self._cd = ctypes.c_void_p(cd)

    def close(self):
        if self._cd is not None:
            self._lib.vel_iconv_close(self._cd)
            self._cd = None

    __del__ = close

    def run(self, data, start=0, flush=True, end=None, text=None):
        """Converts the bytes data[start:end] until their end or the first error.

        flush: True ends with the flush-and-reset call, which writes what the
        module holds and returns the count of a run that failed; None makes
        that call only after a failure (for modules that hold nothing); False
        never, so the count of a failed run comes with the next success.
        text: a function that turns output bytes (any buffer) into str; the
        output is then str, made without copying the bytes first."""
        lib = self._lib
        end = len(data) if end is None else end
        left = end - start
        address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        in_pointer = ctypes.c_void_p(address + start)
        in_left = ctypes.c_size_t(left)
        capacity = left * self._growth + 64
        out_pointer = ctypes.c_void_p()
        out_left = ctypes.c_size_t()
        pieces = []
        count = 0
        error = 0
        # Output space straight from malloc: no time spent clearing it.
        buffer = _allocate(capacity)

        def call(with_input):
            nonlocal buffer, capacity
            while True:
                out_pointer.value = buffer
                out_left.value = capacity
                if with_input:
                    result = lib.vel_iconv(self._cd, ctypes.byref(in_pointer),
                                           ctypes.byref(in_left), ctypes.byref(out_pointer),
                                           ctypes.byref(out_left))
                else:
                    result = lib.vel_iconv(self._cd, None, None, ctypes.byref(out_pointer),
                                           ctypes.byref(out_left))
                code = ctypes.get_errno() if result == _FAILED else 0
                written = capacity - out_left.value
                if written:
                    if text is None:
                        pieces.append(ctypes.string_at(buffer, written))
                    else:
                        pieces.append(text((ctypes.c_char * written).from_address(buffer)))
                if code != errno.E2BIG:
                    return result, code
                if written == 0:  # one character needs more room than there is
                    _free(buffer)
                    buffer = None
                    capacity *= 2
                    buffer = _allocate(capacity)

        try:
            if left:
                result, error = call(True)
                if result != _FAILED:
                    count += result
            stop = end - in_left.value
            if flush or (flush is None and error):
                result, _ = call(False)
                if result != _FAILED:
                    count += result
        finally:
            _free(buffer)
        if len(pieces) == 1:
            output = pieces[0]
        else:
            output = ("" if text is not None else b"").join(pieces)
        return Outcome(output, stop, error, count)


_libc = ctypes.CDLL(None)
_libc.malloc.argtypes = [ctypes.c_size_t]
_libc.malloc.restype = ctypes.c_void_p
_libc.free.argtypes = [ctypes.c_void_p]
_libc.free.restype = None


def _allocate(size):
    address = _libc.malloc(size)
    if not address:
        raise MemoryError(f"cannot allocate {size} bytes of output")
    return address


def _free(address):
    if address:
        _libc.free(address)
