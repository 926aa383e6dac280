"""Short input, converted in one call of the module: the path that most
conversions take, where the cost of a ctypes call and of the Python around
it outweighs the conversion itself.

Each thread keeps, per direction, a handle of its own with the call's
arguments made once (one block of four words that a single pack_into
fills), output space that always has room, and the call itself loaded
from a PyDLL without errno, so that the GIL is kept and errno left alone.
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
_utf_16_le_encode = codecs.utf_16_le_encode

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


def _converter(target, source, capacity, finish):
    """A function of one bytes argument that converts it whole from
    `source` to `target` in one call into `capacity` bytes of output space
    and returns finish(view, bytes written), or None when the call failed
    (E2BIG included) or counted a character without its own counterpart."""
    handle = _host.Handle(target, source, 0, 2)
    call = _vel_iconv()
    block = (ctypes.c_size_t * 4)()
    arguments = (handle.address, *(ctypes.byref(block, i * _WORD) for i in range(4)))
    reset = (handle.address, None, None, None, None)
    output = bytearray(capacity)
    view = memoryview(output)
    out_address = ctypes.addressof(ctypes.c_char.from_buffer(output))
    pack = _ARGUMENTS.pack_into
    header = _BYTES_HEADER
    busy = False

    def convert(data):
        nonlocal busy
        # A conversion started while this one runs (by a signal handler or
        # a finaliser in this thread) would overwrite its arguments and
        # output: it takes the full path.
        if busy:
            return None
        busy = True
        try:
            pack(block, 0, id(data) + header, len(data), out_address, capacity)
            if call(*arguments):
                call(*reset)  # after a failure, the handle starts afresh
                return None
            return finish(view, capacity - block[3])
        finally:
            busy = False

    # The handle lives as long as the function that uses it.
    convert.handle = handle
    return convert


def _text(view, written):
    return _utf_16_le_decode(view[:written], "strict", True)[0]


def _bytes_but_last(view, written):
    return view[:written - 1].tobytes()


#: Each thread's converters, as `decode` and `encode`, made by decoder() and
#: encoder() on first use.
local = threading.local()


def decoder():
    """This thread's converter of bytes (at most LIMIT) to str, which
    returns None unless they decode cleanly. EUC-JIS-2004 to UTF-16LE
    writes at most two bytes per input byte."""
    convert = local.decode = _converter("UTF-16LE", "EUC-JIS-2004", 2 * LIMIT + 64, _text)
    return convert


def encoder():
    """This thread's converter of UTF-16LE (the units of at most LIMIT
    characters, then a NUL) to bytes, which returns None unless they encode
    cleanly. The encoder holds a last character that a combining mark could
    join: the NUL, which joins nothing, makes it write that character, and
    its own byte is dropped. At most three bytes are written per unit."""
    convert = local.encode = _converter("EUC-JIS-2004", "UTF-16LE", 6 * LIMIT + 64,
                                        _bytes_but_last)
    return convert
