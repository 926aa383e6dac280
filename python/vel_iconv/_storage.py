"""The storage of CPython str objects, written and read in place: a long
decoding writes straight into a new str of 2- or 4-byte code units, and a
long encoding reads a str's own units, where building one from a buffer, or
a buffer from one, would copy every unit.

CPython keeps a str that is not ASCII in one block: a header, then its code
units (1, 2 or 4 bytes each, as its largest character needs), then a zero
unit. The header's size is learned from sys.getsizeof and checked against a
str whose units are known; on any other interpreter, or where the check
fails, HAS_STORAGE is False and the callers copy as before.
"""

import ctypes
import sys

# Strs whose units are known, of 2 and of 4 bytes: (kind, text, its units).
_PROBES = ((2, "\u3042\u30a2\u4e9c", "utf-16-le"), (4, "\U00020089\u3042", "utf-32-le"))


def _header_size():
    if sys.implementation.name != "cpython" or sys.byteorder != "little":
        return None
    sizes = set()
    for kind, text, units in _PROBES:
        probe = "".join(text)  # made at run time, not a constant of the code
        header = sys.getsizeof(probe) - kind * (len(probe) + 1)
        expected = text.encode(units) + bytes(kind)
        if header <= 0 or ctypes.string_at(id(probe) + header, len(expected)) != expected:
            return None
        sizes.add(header)
    return sizes.pop() if len(sizes) == 1 else None


try:
    _HEADER = _header_size()
    _api = ctypes.pythonapi
    _new = _api.PyUnicode_New
    _new.argtypes = [ctypes.c_ssize_t, ctypes.c_uint32]
    _new.restype = ctypes.c_void_p
    _resize = _api.PyUnicode_Resize
    _resize.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_ssize_t]
    _resize.restype = ctypes.c_int
    _decref = _api.Py_DecRef
    _decref.argtypes = [ctypes.c_void_p]
    _decref.restype = None
    _from_kind_and_data = _api.PyUnicode_FromKindAndData
    _from_kind_and_data.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_ssize_t]
    _from_kind_and_data.restype = ctypes.py_object
except (AttributeError, OSError):
    _HEADER = None

#: Whether str storage can be written and read in place.
HAS_STORAGE = _HEADER is not None


def _bytes_header():
    """Where a bytes object keeps its bytes, checked on one."""
    probe = bytes(range(1, 9))
    header = sys.getsizeof(probe) - len(probe) - 1
    return header if ctypes.string_at(id(probe) + header, 9) == probe + b"\0" else None


try:
    _BYTES_HEADER = _bytes_header() if HAS_STORAGE else None
    _new_bytes = _api.PyBytes_FromStringAndSize
    _new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _new_bytes.restype = ctypes.c_void_p
    _resize_bytes = _api._PyBytes_Resize
    _resize_bytes.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_ssize_t]
    _resize_bytes.restype = ctypes.c_int
except (AttributeError, OSError, NameError):
    _BYTES_HEADER = None

#: Whether bytes objects can be written in place.
HAS_BYTES = _BYTES_HEADER is not None


def _units(text, kind):
    """The address of the code units of `text` if it is stored in units of
    `kind` bytes as a new str of its length is (its size says so; a str that
    also holds a cached UTF-8 form is larger), else None. The str must
    outlive their use."""
    if not HAS_STORAGE or sys.getsizeof(text) != _HEADER + kind * (len(text) + 1):
        return None
    return id(text) + _HEADER


def ucs2_units(text):
    """The address of the UCS-2 code units of `text`, or None (see _units)."""
    return _units(text, 2)


def ucs4_units(text):
    """The address of the UCS-4 code units of `text`, a str with a character
    above U+FFFF, or None (see _units)."""
    return _units(text, 4)


class NewText:
    """A new str of up to `capacity` code units of `kind` bytes (2 or 4)
    that the caller writes at `address` before anyone else sees it. finish()
    makes it a str of the units written; discard() drops it. The str holds
    one reference, which is ours until finish() hands it over or discard()
    drops it."""

    __slots__ = ("_box", "address", "capacity", "kind")

    def __init__(self, capacity, kind):
        pointer = _new(capacity, 0xFFFF if kind == 2 else 0x10FFFF)
        if not pointer:
            raise MemoryError(f"cannot allocate a str of {capacity} characters")
        self._box = ctypes.c_void_p(pointer)
        self.address = pointer + _HEADER
        self.capacity = capacity
        self.kind = kind

    def grow(self, capacity):
        """Room for `capacity` units, the units written kept; the str and
        so `address` may move."""
        _resize(ctypes.byref(self._box), capacity)  # raises MemoryError, the str kept
        self.address = self._box.value + _HEADER
        self.capacity = capacity

    def finish(self, length):
        """The str of the first `length` units written. CPython stores a str
        in 2-byte units only when a character needs them (U+0100 and up), in
        4-byte units only for one above U+FFFF; other text is copied into the
        narrower str it must be."""
        if not _needs_kind(self.address, length, self.kind):
            text = _from_kind_and_data(self.kind, self.address, length)
            self.discard()
            return text
        _resize(ctypes.byref(self._box), length)
        text = ctypes.cast(self._box.value, ctypes.py_object).value
        self.discard()  # the reference of `text` holds it now
        return text

    def discard(self):
        pointer, self._box.value = self._box.value, None
        if pointer:
            _decref(pointer)


_LOOK = 64  # units looked at before all of them are


def _needs_kind(address, length, kind):
    """Whether one of the `length` units of `kind` bytes at address needs
    that many: U+0100 and up (its second byte is not 0) for 2, above U+FFFF
    (its third byte is not 0) for 4. A look at the first ones mostly tells,
    else all are looked at."""
    if length == 0:
        return False
    for count in (min(length, _LOOK), length):
        telling = ctypes.string_at(address, kind * count)[kind // 2::kind]
        if telling.count(0) != count:
            return True
    return False


class NewBytes:
    """A new bytes object of `capacity` bytes that the caller writes at
    `address` before anyone else sees it; as NewText."""

    __slots__ = ("_box", "address", "capacity")

    def __init__(self, capacity):
        pointer = _new_bytes(None, capacity)
        if not pointer:
            raise MemoryError(f"cannot allocate {capacity} bytes")
        self._box = ctypes.c_void_p(pointer)
        self.address = pointer + _BYTES_HEADER
        self.capacity = capacity

    def grow(self, capacity):
        """Room for `capacity` bytes, those written kept; `address` may move."""
        try:
            _resize_bytes(ctypes.byref(self._box), capacity)
        finally:
            # A failed resize has freed the object and cleared the box.
            if self._box.value:
                self.address = self._box.value + _BYTES_HEADER
        self.capacity = capacity

    def finish(self, length):
        """The bytes object of the first `length` bytes written."""
        _resize_bytes(ctypes.byref(self._box), length)
        data = ctypes.cast(self._box.value, ctypes.py_object).value
        self.discard()  # the reference of `data` holds it now
        return data

    def discard(self):
        pointer, self._box.value = self._box.value, None
        if pointer:
            _decref(pointer)
