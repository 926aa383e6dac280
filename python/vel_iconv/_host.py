"""The host library through ctypes: finding it, and conversion handles."""

import codecs
import ctypes
import errno
import functools
import os
import sys
import threading
from pathlib import Path

from . import _storage
from ._borrowed import Borrowed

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

# Output forms of Handle.whole: bytes, or a str made from UTF-16LE, UCS-2 or
# UCS-4 code units (the last two as CPython stores a str, 2 and 4 bytes).
BYTES, UTF16, UCS2, UCS4 = -1, 0, 2, 4

_FAILED = ctypes.c_size_t(-1).value
_SCRATCH = 64 * 1024  # bytes of output space each handle keeps for short input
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
# Reentrant: a signal handler may convert while its thread loads the library
# (it then loads a copy of its own, which the loader shares).
_library_lock = threading.RLock()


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
            # vel_iconv once more without argtypes, whose checks cost more than
            # the conversion of a short string: every argument is a ctypes
            # object of the right type. The copy loaded as a PyDLL keeps the
            # GIL, which a call of a few microseconds is better off not
            # releasing and taking back; long input releases it.
            lib.convert_releasing = lib["vel_iconv"]
            lib.convert_releasing.restype = size
            holding = ctypes.PyDLL(lib._name, use_errno=True)
            lib.convert_holding = holding["vel_iconv"]
            lib.convert_holding.restype = size
            _library = lib
        return _library


class Outcome:
    """What one run over an input gave."""

    __slots__ = ("output", "stop", "error", "non_identical")

    def __init__(self, output, stop, error, non_identical):
        self.output = output  # what was written: bytes, or a str made of them
        self.stop = stop  # input offset reached
        self.error = error  # 0, errno.EILSEQ or errno.EINVAL
        self.non_identical = non_identical  # count of non-identical conversions


def _one_call_at_a_time(method):
    """The method with the handle's lock held, and with ctypes' copy of this
    thread's errno as it was before it. A signal handler runs between the
    module's call and the read of its errno, where a conversion of its own
    would otherwise leave its errno for the interrupted one to read."""

    @functools.wraps(method)
    def serialised(self, *arguments, **options):
        with self._lock:
            kept = ctypes.get_errno()
            try:
                return method(self, *arguments, **options)
            finally:
                ctypes.set_errno(kept)

    return serialised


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
        # A handle shared by threads (an incremental encoder passed around)
        # takes one call at a time: the module's state and the call's
        # arguments below are the handle's own.
        self._lock = threading.Lock()
        self._convert_holding = lib.convert_holding
        # The call's arguments, made once: a short string costs little more
        # than the calls themselves.
        self._in_pointer = ctypes.c_void_p()
        self._in_left = ctypes.c_size_t()
        self._out_pointer = ctypes.c_void_p()
        self._out_left = ctypes.c_size_t()
        self._input_arguments = (ctypes.byref(self._in_pointer), ctypes.byref(self._in_left),
                                 ctypes.byref(self._out_pointer), ctypes.byref(self._out_left))
        self._flush_arguments = (None, None, ctypes.byref(self._out_pointer),
                                 ctypes.byref(self._out_left))
        # Whole input given as bytes: its address is taken by ctypes itself.
        self._in_bytes = ctypes.c_char_p()
        self._whole_arguments = (ctypes.byref(self._in_bytes), ctypes.byref(self._in_left),
                                 ctypes.byref(self._out_pointer), ctypes.byref(self._out_left))
        self._flush_only = (ctypes.c_void_p(), ctypes.c_void_p(), ctypes.byref(self._out_pointer),
                            ctypes.byref(self._out_left))
        self._scratch_bytes = bytearray(_SCRATCH)
        self._scratch = ctypes.c_char.from_buffer(self._scratch_bytes)
        self._scratch_address = ctypes.addressof(self._scratch)
        self._scratch_view = memoryview(self._scratch_bytes)

    @property
    def address(self):
        """The host library's handle (a c_void_p), for callers that make
        their own calls on it; valid while this object lives."""
        return self._cd

    def busy(self):
        """Whether a call of this handle's is under way (in this thread, for
        a handle that only one thread uses)."""
        return self._lock.locked()

    def output_space(self):
        """(address, memoryview, size) of the output space the handle keeps,
        for callers that make their own calls on it and no other calls of
        the handle's."""
        return self._scratch_address, self._scratch_view, _SCRATCH

    def close(self):
        if self._cd is not None:
            with self._lock:
                if self._cd is not None:
                    self._lib.vel_iconv_close(self._cd)
                    self._cd = None

    __del__ = close

    @_one_call_at_a_time
    def reset(self):
        """The flush-and-reset call, its output and count dropped."""
        self._reset()

    def _reset(self):
        self._out_pointer.value = self._scratch_address
        self._out_left.value = _SCRATCH
        self._lib.convert_holding(self._cd, *self._flush_only)

    @_one_call_at_a_time
    def region(self, address, length, out_address, capacity):
        """Converts `length` bytes at `address` into `capacity` bytes at
        `out_address` in one call with the GIL released, then makes the
        flush-and-reset call. Returns (count, errno or 0, bytes consumed,
        bytes written)."""
        convert = self._lib.convert_releasing
        self._in_pointer.value = address
        self._in_left.value = length
        self._out_pointer.value = out_address
        self._out_left.value = capacity
        result = convert(self._cd, *self._input_arguments)
        error = ctypes.get_errno() if result == _FAILED else 0
        flushed = convert(self._cd, *self._flush_only)
        if flushed == _FAILED:
            error = error or ctypes.get_errno()
            self._reset()
        count = 0 if error else result + flushed
        return count, error, length - self._in_left.value, capacity - self._out_left.value

    @_one_call_at_a_time
    def whole(self, data, form, flush):
        return self._whole(data, form, flush)

    def _whole(self, data, form, flush):
        """Converts all of the bytes `data` in one call into output space
        that is sure to hold it; returns an Outcome whose output is as `form`
        says (BYTES, UTF16, UCS2 or UCS4), or None if the output did not fit.
        flush: make the flush-and-reset call after a success too (for modules
        that may hold a character); after a failure it is always made, which
        also resets the handle."""
        size = len(data)
        capacity = size * self._growth + 64
        short = capacity <= _SCRATCH
        if form in (UCS2, UCS4) and not short and _storage.HAS_STORAGE:
            return self._whole_in_place(data, form, flush)
        if short:
            buffer, convert = self._scratch_address, self._lib.convert_holding
        else:
            buffer, convert = allocate_buffer(capacity), self._lib.convert_releasing
        try:
            in_left, out_left = self._in_left, self._out_left
            self._in_bytes.value = input_of(data)
            in_left.value = size
            self._out_pointer.value = buffer
            out_left.value = capacity
            result = convert(self._cd, *self._whole_arguments)
            self._in_bytes.value = None  # holds no reference to the input
            stop = size - in_left.value
            error = 0
            if result == _FAILED:
                error = ctypes.get_errno()
                if error == errno.E2BIG:
                    self._reset()
                    return None
            result = self._flushed(convert, result, error, flush)
            if result is None:
                return None
            written = capacity - out_left.value
            if form == BYTES:
                output = (self._scratch_view[:written].tobytes() if short
                          else ctypes.string_at(buffer, written))
            elif form == UTF16:
                output = (codecs.utf_16_le_decode(self._scratch_view[:written], "strict", True)[0]
                          if short else utf16_text(buffer, written))
            else:
                output = _from_kind_and_data(form, buffer, written // form)
            return Outcome(output, stop, error, result)
        finally:
            if not short:
                free_buffer(buffer)

    def _flushed(self, convert, result, error, flush):
        """The result of a whole conversion after the flush call it needs
        (after an error, or when asked to), made into the output space the
        conversion left; None, with the handle reset, when that call fails.
        After an error the flush call's count stands alone."""
        if not (error or flush):
            return result
        count = convert(self._cd, *self._flush_only)
        if count == _FAILED:
            self._reset()
            return None
        return count if error else result + count

    def _whole_in_place(self, data, form, flush):
        """As _whole for form UCS2 or UCS4 (a module that writes at most one
        unit of that many bytes per input byte), written straight into the
        storage of a new str. The str starts with room for the units that
        text in Japanese mostly needs, and grows to one per input byte if the
        module runs out of room: a block of that size would be a fresh
        mapping of the allocator's each time, whose first writes fault a page
        at a time."""
        size = len(data)
        text = _storage.NewText(min(size, size * 5 // 8 + 64), form)
        try:
            convert = self._lib.convert_releasing
            in_left, out_left, out_pointer = self._in_left, self._out_left, self._out_pointer
            advise_huge(text.address, form * text.capacity)
            self._in_bytes.value = input_of(data)
            in_left.value = size
            out_pointer.value = text.address
            out_left.value = form * text.capacity
            while True:
                result = convert(self._cd, *self._whole_arguments)
                error = ctypes.get_errno() if result == _FAILED else 0
                if error != errno.E2BIG or text.capacity >= size:
                    break
                written = form * text.capacity - out_left.value
                text.grow(size)
                out_pointer.value = text.address + written
                out_left.value = form * text.capacity - written
            self._in_bytes.value = None  # holds no reference to the input
            stop = size - in_left.value
            if error == errno.E2BIG:
                self._reset()
                return None
            result = self._flushed(convert, result, error, flush)
            if result is None:
                return None
            written = form * text.capacity - out_left.value
            return Outcome(text.finish(written // form), stop, error, result)
        finally:
            self._in_bytes.value = None
            text.discard()

    @_one_call_at_a_time
    def run(self, data, start=0, flush=True, end=None, text=None):
        return self._run(data, start, flush, end, text)

    @_one_call_at_a_time
    def run_at(self, address, length):
        """As run(data) with the flush-and-reset call, over the `length`
        bytes at `address`, which the caller keeps alive and unchanged. The
        output, bytes, is written straight into a new bytes object where
        the interpreter allows, as long as the input to begin with: an
        encoder writes no more for text in Japanese."""
        if not _storage.HAS_BYTES or length * self._growth + 64 <= _SCRATCH:
            return self._run(None, address, True, length, None)
        return self._run_into_bytes(address, length)

    def _run_into_bytes(self, address, length):
        convert = self._lib.vel_iconv
        out_pointer, out_left = self._out_pointer, self._out_left
        output = _storage.NewBytes(length + 64)
        try:
            def call(arguments):
                """The call, into more room while the module needs it."""
                while True:
                    result = convert(self._cd, *arguments)
                    if result != _FAILED or ctypes.get_errno() != errno.E2BIG:
                        return result
                    written = output.capacity - out_left.value
                    output.grow(max(2 * output.capacity, length * self._growth + 64))
                    out_pointer.value = output.address + written
                    out_left.value = output.capacity - written

            self._in_pointer.value = address
            self._in_left.value = length
            out_pointer.value = output.address
            out_left.value = output.capacity
            count = 0
            error = 0
            result = call(self._input_arguments)
            if result == _FAILED:
                error = ctypes.get_errno()
            else:
                count += result
            stop = length - self._in_left.value
            result = call(self._flush_arguments)
            if result != _FAILED:
                count += result
            written = output.capacity - out_left.value
            return Outcome(output.finish(written), stop, error, count)
        finally:
            output.discard()

    def _run(self, data, start, flush, end, text):
        """Converts the bytes data[start:end] until their end or the first error
        (data None: the `end` bytes at address `start`).

        flush: True ends with the flush-and-reset call, which writes what the
        module holds and returns the count of a run that failed; None makes
        that call only after a failure (for modules that hold nothing); False
        never, so the count of a failed run comes with the next success.
        text: a function of (address, length) that turns output bytes into
        str; the output is then str, made without copying the bytes first."""
        convert = self._lib.vel_iconv
        cd = self._cd
        end = len(data) if end is None else end
        left = end
        in_pointer, in_left = self._in_pointer, self._in_left
        out_pointer, out_left = self._out_pointer, self._out_left
        if data is None:  # start is the address of the input, end its length
            in_pointer.value = start
        else:
            in_pointer.value = address_of(data) + start
            left -= start
        in_left.value = left
        capacity = left * self._growth + 64
        pieces = []
        count = 0
        error = 0
        # Output space that needs no clearing: the handle's own for short
        # input, else fresh memory.
        if capacity <= _SCRATCH:
            capacity = _SCRATCH
            buffer = ctypes.addressof(self._scratch)
        else:
            buffer = allocate_buffer(capacity)

        def call(arguments):
            nonlocal buffer, capacity
            while True:
                out_pointer.value = buffer
                out_left.value = capacity
                result = convert(cd, *arguments)
                code = ctypes.get_errno() if result == _FAILED else 0
                written = capacity - out_left.value
                if written:
                    if text is None:
                        pieces.append(ctypes.string_at(buffer, written))
                    else:
                        pieces.append(text(buffer, written))
                if code != errno.E2BIG:
                    return result, code
                if written == 0:  # one character needs more room than there is
                    if buffer != ctypes.addressof(self._scratch):
                        free_buffer(buffer)
                    buffer = None
                    capacity *= 2
                    buffer = allocate_buffer(capacity)

        try:
            if left:
                result, error = call(self._input_arguments)
                if result != _FAILED:
                    count += result
            stop = end - in_left.value
            if flush or (flush is None and error):
                result, _ = call(self._flush_arguments)
                if result != _FAILED:
                    count += result
        finally:
            if buffer != ctypes.addressof(self._scratch):
                free_buffer(buffer)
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
_libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                       ctypes.c_long]
_libc.mmap.restype = ctypes.c_void_p
_libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
_libc.madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]

# Large output goes to memory of its own, in huge pages where the kernel has
# them: the first writes to fresh memory fault a page at a time, and with
# 4 KiB pages that costs as much as the conversion. One such mapping, of up
# to _KEPT_LIMIT bytes, is kept for the next long conversion, which then
# writes to pages that are there already; between uses the kernel may take
# them back (MADV_FREE) when it runs short of memory.
_MAPPED = 1 << 20
_HUGE_PAGE = 2 << 20
_KEPT_LIMIT = 64 << 20
_PROT_READ_WRITE = 0x3
_MAP_PRIVATE_ANONYMOUS = 0x22
_MADV_FREE = 8
_MADV_HUGEPAGE = 14
_mapped_sizes = {}
_kept = None  # address of the kept mapping
_kept_in_use = False
_kept_lock = threading.Lock()


def _map(size):
    length = (size + _HUGE_PAGE - 1) // _HUGE_PAGE * _HUGE_PAGE
    address = _libc.mmap(None, length, _PROT_READ_WRITE, _MAP_PRIVATE_ANONYMOUS, -1, 0)
    if address in (None, ctypes.c_void_p(-1).value):
        return None
    _libc.madvise(address, length, _MADV_HUGEPAGE)  # a hint; refused is fine
    _mapped_sizes[address] = length
    return address


def allocate_buffer(size):
    """Output space of `size` bytes, to be freed with free_buffer."""
    global _kept, _kept_in_use
    # Not waiting for the lock: a conversion begun inside another of this
    # thread's (by a signal handler) while that one holds it takes a mapping
    # of its own.
    if _MAPPED <= size <= _KEPT_LIMIT and _kept_lock.acquire(blocking=False):
        try:
            if not _kept_in_use:
                if _kept is not None and _mapped_sizes[_kept] < size:
                    _libc.munmap(_kept, _mapped_sizes.pop(_kept))
                    _kept = None
                if _kept is None:
                    _kept = _map(size)
                if _kept is not None:
                    _kept_in_use = True
                    return _kept
        finally:
            _kept_lock.release()
    if size >= _MAPPED:
        address = _map(size)
        if address is not None:
            return address
    address = _libc.malloc(size)
    if not address:
        raise MemoryError(f"cannot allocate {size} bytes of output")
    return address


def free_buffer(address):
    global _kept_in_use
    if not address:
        return
    if address == _kept:
        with _kept_lock:
            _libc.madvise(address, _mapped_sizes[address], _MADV_FREE)
            _kept_in_use = False
        return
    length = _mapped_sizes.pop(address, None)
    if length is None:
        _libc.free(address)
    else:
        _libc.munmap(address, length)


def advise_huge(address, length):
    """Asks for huge pages for the whole 2 MiB pages within [address,
    address + length), memory about to be written for the first time: a
    hint, which the kernel may ignore."""
    start = (address + _HUGE_PAGE - 1) // _HUGE_PAGE * _HUGE_PAGE
    end = (address + length) // _HUGE_PAGE * _HUGE_PAGE
    if end > start:
        _libc.madvise(start, end - start, _MADV_HUGEPAGE)


def _forget_kept():
    """In a child after fork, where a thread the child does not have may
    have been using the kept mapping."""
    global _kept, _kept_in_use, _kept_lock
    _kept, _kept_in_use, _kept_lock = None, False, threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_kept)


def address_of(data):
    """The address of the bytes of a bytes object, which must outlive its use,
    or of a Borrowed."""
    if type(data) is Borrowed:
        return data.address
    return ctypes.cast(data, ctypes.c_void_p).value


def input_of(data):
    """What a c_char_p is set to for the bytes of data: a bytes object
    itself (ctypes takes its address), a Borrowed's address."""
    return data.address if type(data) is Borrowed else data


def text_of(form, address, length):
    """The str of `length` bytes of output at address, in form UTF16, UCS2 or
    UCS4."""
    if form == UTF16:
        return utf16_text(address, length)
    return _from_kind_and_data(form, address, length // form)


def utf16_text(address, length):
    """The str of the UTF-16LE code units at address."""
    units = (ctypes.c_char * length).from_address(address)
    return codecs.utf_16_le_decode(units, "strict", True)[0]


# CPython makes a str of 2- or 4-byte code units by copying them, where
# decoding UTF-16 looks at each (on little-endian machines, whose order the
# modules write).
try:
    _from_kind_and_data = ctypes.pythonapi.PyUnicode_FromKindAndData
    _from_kind_and_data.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_ssize_t]
    _from_kind_and_data.restype = ctypes.py_object
except (AttributeError, OSError):
    _from_kind_and_data = None
if sys.byteorder != "little":
    _from_kind_and_data = None

#: Whether the forms UCS2 and UCS4 can be made.
HAS_KINDS = _from_kind_and_data is not None

# CPython stores a str in 4 bytes a character when one is above U+FFFF,
# which its size in memory tells at no cost.
try:
    _WIDE_HEADER = sys.getsizeof("\U00010000") - 2 * 4
except TypeError:
    _WIDE_HEADER = None


def beyond_bmp(text):
    """Whether text is stored in 4 bytes a character (a guess where the
    interpreter does not tell: only speed depends on it)."""
    return _WIDE_HEADER is not None and sys.getsizeof(text) == _WIDE_HEADER + 4 * (len(text) + 1)
