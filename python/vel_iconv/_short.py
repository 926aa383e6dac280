"""Short input, converted in one call of the module: the path that most
conversions take, where the cost of a ctypes call and of the Python around
it outweighs the conversion itself.

Each thread keeps, per direction, a handle of its own with the call's
arguments made once (one block of four words that a single pack_into
fills), output space that always has room, and the call itself loaded
from a PyDLL without errno: the GIL is kept, since releasing and taking it
back would cost more than the conversion, and errno is not needed.
Only input that converts cleanly (every character with its own
counterpart) is taken here: its result is the same under every error
handler, so anything else returns None and the caller's full path decides.
"""

import codecs
import ctypes
import struct
import threading

from . import _host, _storage

#: The longest input taken: bytes to decode, characters to encode.
LIMIT = 4096

# Where a bytes object keeps its bytes; without it (not CPython) nothing is
# taken here.
_BYTES_HEADER = _storage._BYTES_HEADER if _storage.HAS_BYTES else None
AVAILABLE = _BYTES_HEADER is not None

# The call's arguments: input pointer, input bytes left, output pointer,
# output bytes left.
_ARGUMENTS = struct.Struct("4N")
_WORD = ctypes.sizeof(ctypes.c_size_t)

_utf_16_le_decode = codecs.utf_16_le_decode

_call = None
_call_lock = threading.Lock()


def _vel_iconv():
    global _call
    with _call_lock:
        if _call is None:
            call = ctypes.PyDLL(_host.library()._name)["vel_iconv"]
            call.restype = ctypes.c_size_t
            _call = call
        return _call


class _Call:
    """A handle of the calling thread's own from `source` to `target`, with
    the arguments of its one call and `capacity` bytes of output space."""

    def __init__(self, target, source, capacity):
        self.handle = _host.Handle(target, source, 0, 2)
        self.block = (ctypes.c_size_t * 4)()
        # The handle is passed as a byref of a c_char at its address, which
        # ctypes copies as it is, where a c_void_p would make a new argument
        # object at each call.
        self._at_handle = ctypes.c_char.from_address(self.handle.address.value)
        handle = ctypes.byref(self._at_handle)
        self.arguments = (handle, *(ctypes.byref(self.block, i * _WORD) for i in range(4)))
        self.reset = (handle, None, None, None, None)  # the flush-and-reset call, output dropped
        self.output = bytearray(capacity)
        self.view = memoryview(self.output)
        self.out_address = ctypes.addressof(ctypes.c_char.from_buffer(self.output))
        self.capacity = capacity


# Each converter below is a closure over one _Call, and returns None unless
# its input converts whole in one call with no character counted as without
# its own counterpart; a failed call resets the handle. A conversion started
# while one runs (by a signal handler or a finaliser in the same thread)
# would overwrite its arguments and output: `busy` sends it to the full
# path instead.

#: Each thread's converters, as `decode` and `encode`, made by decoder() and
#: encoder() on first use.
local = threading.local()


def decoder():
    """This thread's converter of bytes (at most LIMIT) to str. EUC-JIS-2004
    to UTF-16LE writes at most two bytes per input byte."""
    state = _Call("UTF-16LE", "EUC-JIS-2004", 2 * LIMIT + 64)
    call, pack, header, decode = _vel_iconv(), _ARGUMENTS.pack_into, _BYTES_HEADER, _utf_16_le_decode
    block, arguments, reset, view = state.block, state.arguments, state.reset, state.view
    out_address, capacity = state.out_address, state.capacity
    busy = False

    def convert(data):
        nonlocal busy
        if busy:
            return None
        busy = True
        try:
            pack(block, 0, id(data) + header, len(data), out_address, capacity)
            if call(*arguments):
                call(*reset)
                return None
            return decode(view[:capacity - block[3]], "strict", True)[0]
        finally:
            busy = False

    convert.state = state  # the handle lives as long as its converter
    local.decode = convert
    return convert


def encoder():
    """This thread's converter of UTF-16LE (the units of at most LIMIT
    characters, then a NUL) to bytes. The encoder holds a last character
    that a combining mark could join: the NUL, which joins nothing, makes it
    write that character, and the NUL's own byte is dropped. At most three
    bytes are written per unit."""
    state = _Call("EUC-JIS-2004", "UTF-16LE", 6 * LIMIT + 64)
    call, pack, header = _vel_iconv(), _ARGUMENTS.pack_into, _BYTES_HEADER
    block, arguments, reset, view = state.block, state.arguments, state.reset, state.view
    out_address, capacity = state.out_address, state.capacity
    busy = False

    def convert(units):
        nonlocal busy
        if busy:
            return None
        busy = True
        try:
            pack(block, 0, id(units) + header, len(units), out_address, capacity)
            if call(*arguments):
                call(*reset)
                return None
            return view[:capacity - block[3] - 1].tobytes()
        finally:
            busy = False

    convert.state = state
    local.encode = convert
    return convert
