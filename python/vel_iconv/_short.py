"""Short input, converted in one call of the module: the path that most
conversions take, where the cost of a ctypes call and of the Python around
it outweighs the conversion itself.

Each thread keeps, per direction, a handle of its own with the call's
arguments made once (one block of four words that a single pack_into
fills), output space that always has room, and the call itself loaded
from a PyDLL without errno: the GIL is kept, since releasing and taking it
back would cost more than the conversion, and errno is not needed.
Input that converts cleanly (every character with its own counterpart)
converts alike under every error handler, so one converter without flags
serves them all; a handler whose policy the module carries out itself has a
converter with those flags, whose one call gives the result whatever the
input holds. Anything else returns None, and the caller's full path
decides.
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
_FAILED = ctypes.c_size_t(-1).value

_utf_16_le_decode = codecs.utf_16_le_decode

_call = None
_call_lock = threading.RLock()  # reentrant, as the host library's lock


def _vel_iconv():
    global _call
    with _call_lock:
        if _call is None:
            call = ctypes.PyDLL(_host.library()._name)["vel_iconv"]
            call.restype = ctypes.c_size_t
            _call = call
        return _call


class _Call:
    """A handle of the calling thread's own from `source` to `target` with
    `flags`, the arguments of its one call, and the handle's output space."""

    def __init__(self, target, source, flags):
        self.handle = _host.Handle(target, source, flags, 2)
        self.block = (ctypes.c_size_t * 4)()
        # The handle is passed as a byref of a c_char at its address, which
        # ctypes copies as it is, where a c_void_p would make a new argument
        # object at each call.
        self._at_handle = ctypes.c_char.from_address(self.handle.address.value)
        handle = ctypes.byref(self._at_handle)
        self.arguments = (handle, *(ctypes.byref(self.block, i * _WORD) for i in range(4)))
        self.reset = (handle, None, None, None, None)  # the flush-and-reset call, output dropped
        self.out_address, self.view, self.capacity = self.handle.output_space()


# Each converter below is a closure over one _Call. It returns None when its
# call fails (the handle is then reset) and, with flags 0, when the call
# counts a character without its own counterpart: with the flags of a policy
# that the module carries out, whatever the call writes is the result. A
# conversion started while one runs (by a signal handler or a finaliser in
# the same thread) would overwrite its arguments and output: `busy` sends it
# to the full path instead.

#: Each thread's converters: `decoders` and `encoders`, dicts from an error
#: handler's name to its converter, filled by decoder() and encoder().
local = threading.local()

# Handler names remembered per thread and direction, beyond which a name is
# looked up again at each call (a program uses a few).
_NAMES = 32


def _remembered(kind, errors, flags, make):
    """The converter of this thread for `errors`, of `kind` ("decoders" or
    "encoders"), made by make(flags) unless one with those flags exists."""
    names = local.__dict__.setdefault(kind, {})
    by_flags = local.__dict__.setdefault(kind + "_by_flags", {})
    convert = by_flags.get(flags)
    if convert is None:
        convert = by_flags[flags] = make(flags)
    if len(names) < _NAMES:
        names[errors] = convert
    return convert


def decoder(errors, flags):
    """This thread's converter of bytes (at most LIMIT) to str for the
    handler `errors`, whose module flags are `flags` (0 unless the module
    carries the policy out itself)."""
    return _remembered("decoders", errors, flags, _decoder)


def encoder(errors, flags):
    """This thread's converter of UTF-16LE (the units of at most LIMIT
    characters, then a NUL) to bytes, as decoder(). The encoder holds a last
    character that a combining mark could join: the NUL, which joins
    nothing, makes it write that character, and the NUL's own byte is
    dropped."""
    return _remembered("encoders", errors, flags, _encoder)


def _decoder(flags):
    # EUC-JIS-2004 to UTF-16LE writes at most two bytes per input byte,
    # twelve with hex groups: the handle's output space holds that.
    state = _Call("UTF-16LE", "EUC-JIS-2004", flags)
    call, pack, header, decode = _vel_iconv(), _ARGUMENTS.pack_into, _BYTES_HEADER, _utf_16_le_decode
    block, arguments, reset, view = state.block, state.arguments, state.reset, state.view
    out_address, capacity = state.out_address, state.capacity
    most = _most_counted(flags)
    busy = False

    def convert(data):
        nonlocal busy
        if busy:
            return None
        busy = True
        try:
            pack(block, 0, id(data) + header, len(data), out_address, capacity)
            if call(*arguments) > most:
                call(*reset)
                return None
            return decode(view[:capacity - block[3]], "strict", True)[0]
        finally:
            busy = False

    convert.state = state  # the handle lives as long as its converter
    return convert


def _encoder(flags):
    # UTF-16LE to EUC-JIS-2004 writes at most three bytes per unit.
    state = _Call("EUC-JIS-2004", "UTF-16LE", flags)
    call, pack, header = _vel_iconv(), _ARGUMENTS.pack_into, _BYTES_HEADER
    block, arguments, reset, view = state.block, state.arguments, state.reset, state.view
    out_address, capacity = state.out_address, state.capacity
    most = _most_counted(flags)
    busy = False

    def convert(units):
        nonlocal busy
        if busy:
            return None
        busy = True
        try:
            pack(block, 0, id(units) + header, len(units), out_address, capacity)
            if call(*arguments) > most:
                call(*reset)
                return None
            return view[:capacity - block[3] - 1].tobytes()
        finally:
            busy = False

    convert.state = state
    return convert


def _most_counted(flags):
    """The largest result of a call that is taken: 0 where the handler must
    see a character without its own counterpart, else any but failure."""
    return 0 if flags == 0 else _FAILED - 1
