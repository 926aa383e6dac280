"""The codec vel-euc-jis-2004: EUC-JIS-2004 bytes to str and back, through the
host library's modules: EUC-JIS-2004 to UTF-16LE (short input, hex groups,
the error paths), UCS-2LE (long text in the BMP) or UTF-32LE (other long
text), and UTF-16LE, UTF-8 (for hex groups and the error paths), UCS-2LE or
UTF-32LE (long text, read where the str keeps it) to EUC-JIS-2004.

Error handlers: 'strict', 'replace' and 'ignore' map onto the modules'
policies, so bad input costs no Python call; 'vel-hex' writes the modules'
hex groups (IL--XX for an illegal byte, NI--XX for each source byte of a
character without a counterpart); any other handler registered with
codecs.register_error is called with the exception, as by Python's codecs.
Code positions that EUC-JIS-2004 leaves unassigned are errors like illegal
bytes (U+FFFD under 'replace'), and so are characters it cannot encode ('?'
under 'replace').
"""

import codecs
import os
import threading

from . import _borrowed, _host, _parallel, _short, _storage

NAME = "vel-euc-jis-2004"
#: Names under which the codec is found, after Python's normalisation.
NAMES = frozenset({"vel-euc-jis-2004", "vel-euc-jisx0213", "vel-eucjis2004"})
#: The error handler that writes hex groups.
HEX_ERRORS = "vel-hex"

_ILLEGAL = "illegal multibyte sequence"
_INCOMPLETE = "incomplete multibyte sequence"

# Decoding that may leave the BMP writes UTF-16LE: at most two bytes per
# input byte, twelve with hex groups. Encoding from UTF-8 names UTF-8 bytes
# in hex groups, and its offsets map back to characters simply.
_DECODE = ("UTF-16LE", "EUC-JIS-2004")
_ENCODE = ("EUC-JIS-2004", "UTF-8")


def _decode_flags(errors, final):
    """The module's flags for `errors`; 0 leaves every error to the handler."""
    if errors == "ignore":
        return _host.ICV_ILLEGAL_DISCARD | _host.ICV_NON_IDENTICAL_DISCARD
    if errors == HEX_ERRORS:
        return _host.ICV_ILLEGAL_REPLACE_HEX | _host.ICV_NON_IDENTICAL_REPLACE_HEX
    # The module's replacement would also replace a character cut by the end
    # of a call, which a later call may complete.
    if errors == "replace" and final:
        return _host.ICV_REPLACE_INVALID
    return 0


def _encode_flags(errors):
    if errors == "ignore":
        return _host.ICV_ILLEGAL_DISCARD | _host.ICV_NON_IDENTICAL_DISCARD
    if errors == HEX_ERRORS:
        return _host.ICV_ILLEGAL_REPLACE_HEX | _host.ICV_NON_IDENTICAL_REPLACE_HEX
    if errors == "replace":
        return _host.ICV_REPLACE_INVALID  # '?' for what has no cell, as for illegal input
    return 0


# What each direction opens: target, source, and output bytes per input byte
# that are sure to suffice (with hex groups, and without).
_DIRECTIONS = {
    "decode": (*_DECODE, 12, 2),
    "decode-ucs2": ("UCS-2LE", "EUC-JIS-2004", 12, 2),
    "decode-ucs4": ("UTF-32LE", "EUC-JIS-2004", 24, 4),
    "encode-utf16": ("EUC-JIS-2004", "UTF-16LE", 6, 2),
    "encode-ucs2": ("EUC-JIS-2004", "UCS-2LE", 6, 2),
    "encode-ucs4": ("EUC-JIS-2004", "UTF-32LE", 6, 1),
    "encode": (*_ENCODE, 6, 1),
}
_HEX_FLAGS = _host.ICV_ILLEGAL_REPLACE_HEX | _host.ICV_NON_IDENTICAL_REPLACE_HEX


def _open(direction, flags):
    target, source, hex_growth, growth = _DIRECTIONS[direction]
    return _host.Handle(target, source, flags, hex_growth if flags & _HEX_FLAGS else growth)


# Handles are kept per thread and reused: opening one finds and loads a module.
_handles = threading.local()


def _handle(direction, flags):
    cache = getattr(_handles, "cache", None)
    if cache is None:
        cache = _handles.cache = {}
    handle = cache.get((direction, flags))
    if handle is None:
        handle = cache[(direction, flags)] = _open(direction, flags)
    elif handle.busy():
        # A conversion begun inside one of this thread's (by a signal handler
        # or a finaliser) would wait for ever for the handle the outer one
        # holds: it takes a handle of its own.
        return _open(direction, flags)
    return handle


# Handles for the parts of long input, shared by the threads that convert
# them. The lock is reentrant, as a pool's own: a signal handler may convert
# while its thread holds it.
_pools = {}
_pools_lock = threading.RLock()


def _forget_pools():
    """In a child after fork: a thread that the child does not have may have
    held a pool's lock or used one of its handles."""
    global _pools_lock
    _pools_lock = threading.RLock()
    _pools.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pools)


def _in_parts(direction, flags, data, offsets, form):
    """data converted in parts side by side (see _parallel): the str (form
    UCS2 or UCS4) or bytes (form BYTES) if every part converted cleanly, else
    _parallel.COUNTED or None as Pool.convert tells."""
    with _pools_lock:
        pool = _pools.get((direction, flags))
        if pool is None:
            pool = _pools[(direction, flags)] = _parallel.Pool(lambda: _open(direction, flags))
    converted = pool.convert(data, offsets, _DIRECTIONS[direction][3])
    if not isinstance(converted, tuple):
        return converted
    buffer, length = converted
    try:
        if form == _host.BYTES:
            return _host.ctypes.string_at(buffer, length)
        return _host.text_of(form, buffer, length)
    finally:
        _host.free_buffer(buffer)


def _as_bytes(data):
    return data if type(data) is bytes else bytes(data)


# Decoding

# The part of the input that a slow path converts at a time when the handler
# must see each error: finding an error costs about its distance from the
# start of the part, times the logarithm of that.
_WINDOW = 4096


def _first_counted(count, low, high):
    """The smallest stop in (low, high] with count(stop) > 0, given that
    count(high) > 0 and count only grows: first by doubling, then halving."""
    step = 1
    while low + step < high and not count(low + step):
        low += step
        step *= 2
    high = min(high, low + step)
    while high - low > 1:
        middle = (low + high) // 2
        if count(middle):
            high = middle
        else:
            low = middle
    return high


def _first_unassigned(handle, data, start, end):
    """The range of the first unassigned code position in data[start:end],
    which converts with a count but no error."""
    stop = _first_counted(lambda stop: handle.run(data, start, end=stop).non_identical, start, end)
    # The character ends at `stop`; a prefix ending just before stops at its start.
    return handle.run(data, start, end=stop - 1).stop, stop


def _call_handler(errors, error, size):
    replacement, position = codecs.lookup_error(errors)(error)
    if position < 0:
        position += size
    if not 0 <= position <= size:
        raise IndexError(f"position {position} out of range")
    return replacement, position


# Long input that stays in the BMP is decoded to UCS-2, which CPython copies
# into a str, and the count tells that nothing above U+FFFF was written as
# U+FFFD; other long input to UCS-4 (UTF-32LE). Very long input is converted
# in parts side by side. Short input goes to UTF-16LE in one call: its
# decoding costs less than a second conversion could.
_SHORT = 4096
_PROBE = 64 * 1024
# Input from a memoryview at least this long is read where it lies.
_BORROW_MINIMUM = 64 * 1024
# Bytes at the start of such input that tell whether it begins as ASCII.
_ASCII_LOOK = 4096


def _decode_whole(data, flags, stream=None):
    """One conversion of all of data to a str, for the flags of 'strict',
    'replace' and 'ignore' (which counts a character above U+FFFF that UCS-2
    drops); None where the output would not fit or parts failed. stream:
    the incremental decoder whose read this is; its `wide` tells whether the
    text of the read before left the BMP, as the next mostly does too."""
    size = len(data)
    if size <= _SHORT or not _host.HAS_KINDS:
        return _handle("decode", flags).whole(data, _host.UTF16, False)
    ucs2 = _handle("decode-ucs2", flags)
    # Text that leaves the BMP mostly does so early: a look at the start of
    # a long input spares converting it twice.
    bmp = not (stream is not None and stream.wide) and (
        size < 4 * _PROBE or ucs2.run(data, end=_PROBE, flush=None).non_identical == 0)
    offsets = _parallel.cuts(data) if size >= _parallel.MINIMUM else [0]
    if len(offsets) > 1:
        text = _parallel.COUNTED
        if bmp:
            text = _in_parts("decode-ucs2", flags, data, offsets, _host.UCS2)
        if text is _parallel.COUNTED:
            text = _in_parts("decode-ucs4", flags, data, offsets, _host.UCS4)
        if text is None:
            return None  # an error, which the conversion in one finds
        if text is not _parallel.COUNTED:
            if stream is not None:
                stream.wide = _host.beyond_bmp(text)
            return _host.Outcome(text, size, 0, 0)
        bmp = False  # the count comes from the conversion in one
    if bmp:
        outcome = ucs2.whole(data, _host.UCS2, False)
        if outcome is None or outcome.non_identical == 0:
            return outcome
    outcome = _handle("decode-ucs4", flags).whole(data, _host.UCS4, False)
    if stream is not None and outcome is not None:
        stream.wide = _host.beyond_bmp(outcome.output)
    return outcome


# Short input takes the path of _short, one call of the module, where the
# package can take it (0 where it cannot).
_SHORT_LIMIT = _short.LIMIT if _short.AVAILABLE else 0
_short_converters = _short.local
_utf_16_le_encode = codecs.utf_16_le_encode


def _done(outcome, final):
    """Whether a run needs no handler: it converted everything, or all but a
    character cut off at the end that a later call may complete."""
    return outcome.error == 0 or (outcome.error == _host.errno.EINVAL and not final)


def _decoded_whole(outcome, check_unassigned, final):
    """Whether a whole conversion's outcome is the result: it fitted, needs
    no handler, and counted no unassigned code position a handler must see."""
    return (outcome is not None and not (check_unassigned and outcome.non_identical) and
            _done(outcome, final))


def decode(data, errors="strict", final=True, _stream=None):
    """Decodes bytes; returns (str, bytes consumed). Unless `final`, a
    character cut off by the end of `data` is left unconsumed."""
    if type(data) is not bytes:
        # bytes.decode passes a memoryview: long input is read where it lies
        # when it converts cleanly, else copied (the view's own copy costs
        # least).
        if type(data) is memoryview:
            if len(data) >= _BORROW_MINIMUM and _borrowed.borrowable(data):
                result = _decode_borrowed(data, errors, final, _stream)
                if result is not None:
                    return result
            data = data.tobytes()
        else:
            data = bytes(data)
    if data.isascii():  # code set 0 is ASCII
        return data.decode("ascii"), len(data)
    size = len(data)
    # A short string costs the module's call and little more. One without
    # errors decodes alike under every handler, final or not; the policies
    # that the module carries out give their result in that call too, but
    # for 'replace' before the final call, where a character cut off at the
    # end waits for the next.
    if size <= _SHORT_LIMIT:
        key = errors if final or errors != "replace" else "strict"
        try:
            convert = _short_converters.decoders[key]
        except (AttributeError, KeyError):
            convert = _short.decoder(key, _decode_flags(key, True))
        text = convert(data)
        if text is not None:
            return text, size
    flags = _decode_flags(errors, final)
    handle = _handle("decode", flags)
    # Unassigned code positions are U+FFFD and counted; the handler sees them
    # unless the flags deal with them or U+FFFD is what it would write.
    check_unassigned = flags == 0 and errors != "replace"
    if not flags & _HEX_FLAGS:
        outcome = _decode_whole(data, flags, _stream)
    else:
        outcome = handle.whole(data, _host.UTF16, False)
    if _decoded_whole(outcome, check_unassigned, final):
        return outcome.output, outcome.stop
    # Slower from here on, with errors to handle: the output as bytes.
    outcome = handle.run(data)
    if flags or outcome.error == _host.errno.EINVAL and not outcome.non_identical:
        # Only the end can be wrong: a character cut off.
        pieces = [outcome.output]
        position = outcome.stop
        if final:
            replacement, position = _call_handler(
                errors, UnicodeDecodeError(NAME, data, position, size, _INCOMPLETE), size)
            pieces.append(replacement.encode("utf-16-le", "surrogatepass"))
            if position < size:  # a handler that goes back
                text, consumed = decode(data[position:], errors, final)
                return b"".join(pieces).decode("utf-16-le", "surrogatepass") + text, size
        return b"".join(pieces).decode("utf-16-le", "surrogatepass"), position
    return _decode_by_parts(handle, data, errors, final, check_unassigned)


def _decode_borrowed(view, errors, final, stream):
    """decode() of a long read-only memoryview, from its bytes where they lie:
    the result where the conversion needs no handler, else None (decode()
    then goes on from a copy, and finds and reports what this did not).
    Text that begins as ASCII is left to decode()'s ASCII path, which needs
    a bytes object."""
    if view[:_ASCII_LOOK].tobytes().isascii():
        return None
    flags = _decode_flags(errors, final)
    if flags & _HEX_FLAGS:
        return None
    check_unassigned = flags == 0 and errors != "replace"
    with _borrowed.Borrowed(view) as data:
        outcome = _decode_whole(data, flags, stream)
    if _decoded_whole(outcome, check_unassigned, final):
        return outcome.output, outcome.stop
    return None


def _decode_by_parts(handle, data, errors, final, check_unassigned):
    """Decoding with every error handed to the handler, a part at a time."""
    size = len(data)
    pieces = []
    position = 0
    while position < size:
        end = min(size, position + _WINDOW)
        outcome = handle.run(data, position, end=end)
        if check_unassigned and outcome.non_identical:
            start, stop = _first_unassigned(handle, data, position, outcome.stop)
            pieces.append(handle.run(data, position, end=start).output)
            error = UnicodeDecodeError(NAME, data, start, stop, _ILLEGAL)
        else:
            pieces.append(outcome.output)
            position = outcome.stop
            if outcome.error == 0:
                continue
            if outcome.error == _host.errno.EILSEQ:
                error = UnicodeDecodeError(NAME, data, position, position + 1, _ILLEGAL)
            elif end < size:
                continue  # a character across the end of the part: the next part has it
            elif not final:
                break
            else:
                error = UnicodeDecodeError(NAME, data, position, size, _INCOMPLETE)
        replacement, position = _call_handler(errors, error, size)
        pieces.append(replacement.encode("utf-16-le", "surrogatepass"))
    return b"".join(pieces).decode("utf-16-le", "surrogatepass"), position


# Encoding

_pairs = None


def _pair_characters():
    """(bases, marks): the first and the second characters of the cells that
    decode to two characters; a mark joins the base before it into one cell."""
    global _pairs
    if _pairs is None:
        cells = bytearray()
        for row in range(0xA1, 0xFF):
            for cell in range(0xA1, 0xFF):
                cells += bytes((row, cell, 0x0A))
        decoded = _handle("decode", _host.ICV_REPLACE_INVALID).run(bytes(cells)).output
        two = [text for text in decoded.decode("utf-16-le").split("\n") if len(text) == 2]
        _pairs = frozenset(text[0] for text in two), frozenset(text[1] for text in two)
    return _pairs


def _combining_marks():
    return _pair_characters()[1]


def _utf8(text):
    return text.encode("utf-8", "surrogatepass")


def _first_unencodable(handle, text, start, end, context=""):
    """The index of the first character in text[start:end] without a cell.
    `context` is text that comes before, which a mark at `start` may join."""
    base = handle.run(_utf8(context)).non_identical if context else 0
    stop = _first_counted(
        lambda stop: handle.run(_utf8(context + text[start:stop])).non_identical > base,
        start, end)
    return stop - 1


def encode(text, errors="strict"):
    """Encodes str; returns (bytes, characters consumed)."""
    if text.isascii():
        return text.encode("ascii"), len(text)
    # Short text that encodes cleanly does so alike under every handler, and
    # 'replace' and 'ignore' give their result in the same call ('vel-hex'
    # names UTF-8 bytes, which the full path writes). The NUL after the text
    # makes the module write a last character that it would hold for a
    # combining mark (see _short.encoder).
    if len(text) <= _SHORT_LIMIT:
        try:
            units = _utf_16_le_encode(text + "\0")[0]
        except UnicodeEncodeError:
            pass  # a lone surrogate, for the handler
        else:
            try:
                convert = _short_converters.encoders[errors]
            except (AttributeError, KeyError):
                convert = _short.encoder(
                    errors, _encode_flags(errors) if errors in ("replace", "ignore") else 0)
            encoded = convert(units)
            if encoded is not None:
                return encoded, len(text)
    flags = _encode_flags(errors)
    # UTF-16LE is the quicker source to make and to read; hex groups name
    # the bytes of UTF-8, and the error paths count in it.
    if not flags & _host.ICV_NON_IDENTICAL_REPLACE_HEX:
        # Long text is read where the str keeps it, as UCS-2 or UCS-4.
        if len(text) > _SHORT:
            outcome = _encode_in_place(text, flags)
            if outcome is not None and (flags or (outcome.error == 0 and
                                                  not outcome.non_identical)):
                return outcome.output, len(text)
        try:
            units = text.encode("utf-16-le")
        except UnicodeEncodeError:
            pass  # lone surrogates: each is one character for the handler
        else:
            offsets = _parallel.cuts(units, 2) if len(units) >= _parallel.MINIMUM else [0]
            if len(offsets) > 1:
                encoded = _in_parts("encode-utf16", flags, units, offsets, _host.BYTES)
                if isinstance(encoded, bytes):
                    return encoded, len(text)
            outcome = _handle("encode-utf16", flags).run_at(_host.address_of(units), len(units))
            if flags or (outcome.error == 0 and not outcome.non_identical):
                return outcome.output, len(text)
    else:
        try:
            data = text.encode("utf-8")
        except UnicodeEncodeError:
            pass
        else:
            return _handle("encode", flags).run(data).output, len(text)
    handle = _handle("encode", 0)
    return _encode_by_parts(handle, text, errors), len(text)


# The encoders that read a str's own units: (direction, unit bytes, where
# the str keeps them), by the size of its units.
_IN_PLACE = ((2, "encode-ucs2", _storage.ucs2_units), (4, "encode-ucs4", _storage.ucs4_units))
_IN_PLACE_MISSING = set()  # (direction, flags) whose module could not be opened


def _encode_in_place(text, flags):
    """The Outcome of encoding all of text, read where the str keeps its
    code units, when it keeps them as UCS-2 or UCS-4; else None. A str of
    2-byte units holds no character above U+FFFF; a lone surrogate in either
    is an illegal unit, one character as in UTF-16LE."""
    for unit, direction, units_of in _IN_PLACE:
        address = units_of(text)
        if address is not None:
            break
    else:
        return None
    if (direction, flags) in _IN_PLACE_MISSING:
        return None
    try:
        handle = _handle(direction, flags)
    except LookupError:  # an install without that module: UTF-16LE serves
        _IN_PLACE_MISSING.add((direction, flags))
        return None
    size = unit * len(text)
    if size >= _parallel.MINIMUM:
        units = (_host.ctypes.c_char * size).from_address(address)
        offsets = _parallel.cuts(units, unit)
        if len(offsets) > 1:
            encoded = _in_parts(direction, flags, units, offsets, _host.BYTES)
            if isinstance(encoded, bytes):
                return _host.Outcome(encoded, size, 0, 0)
    return handle.run_at(address, size)


def _encode_by_parts(handle, text, errors):
    """Encoding with every error handed to the handler, a part at a time;
    parts never end between a character and a mark that joins it."""
    marks = _combining_marks()
    size = len(text)
    pieces = []
    position = 0
    while position < size:
        end = min(size, position + _WINDOW)
        while end < size and text[end] in marks:
            end += 1
        part = text[position:end]
        data = _utf8(part)
        outcome = handle.run(data)
        if outcome.non_identical:
            bad = _first_unencodable(handle, part, 0, _text_offset(data, outcome.stop))
        elif outcome.error:
            bad = _text_offset(data, outcome.stop)
        else:
            pieces.append(outcome.output)
            position = end
            continue
        pieces.append(handle.run(_utf8(part[:bad])).output)
        start = position + bad
        error = UnicodeEncodeError(NAME, text, start, start + 1, _ILLEGAL)
        replacement, position = _call_handler(errors, error, size)
        pieces.append(replacement if isinstance(replacement, bytes)
                      else encode(replacement, "strict")[0])
    return b"".join(pieces)


def _text_offset(data, byte_offset):
    """The index in the text of the character at byte_offset of its UTF-8 form."""
    return len(data[:byte_offset].decode("utf-8", "surrogatepass"))


def _hex_errors(error):
    """'vel-hex' for other codecs too: the bytes as the modules write them."""
    if isinstance(error, UnicodeDecodeError):
        bad = error.object[error.start:error.end]
        return "".join(f"IL--{byte:02X}" for byte in bad), error.end
    if isinstance(error, UnicodeEncodeError):
        bad = error.object[error.start:error.end]
        # A lone surrogate is illegal input; other characters have no cell.
        prefix = "IL--" if all(0xD800 <= ord(c) <= 0xDFFF for c in bad) else "NI--"
        return "".join(f"{prefix}{byte:02X}" for byte in _utf8(bad)), error.end
    raise error


# The codec's classes


class Codec(codecs.Codec):
    def encode(self, text, errors="strict"):
        return encode(text, errors)

    def decode(self, data, errors="strict"):
        return decode(data, errors)


class IncrementalDecoder(codecs.IncrementalDecoder):
    """Keeps the bytes of a character cut off by the end of one call for the
    next."""

    def __init__(self, errors="strict"):
        super().__init__(errors)
        self._pending = b""
        self.wide = False  # the text of the last long read left the BMP

    def decode(self, data, final=False):
        data = self._pending + _as_bytes(data) if self._pending else _as_bytes(data)
        text, consumed = decode(data, self.errors, final, self)
        self._pending = data[consumed:]
        return text

    def reset(self):
        self._pending = b""

    def getstate(self):
        return self._pending, 0

    def setstate(self, state):
        self._pending = state[0]


class IncrementalEncoder(codecs.IncrementalEncoder):
    """By default each call writes all of its text. open() and io.TextIOWrapper
    never make the final call, so an encoder that held a character back would
    lose it at the end of the file; a combining mark that begins a call
    therefore does not join a base that ended the one before.

    With hold_pairs=True the encoder holds a base character that a mark may
    follow until the next call, or the final one, tells; then the caller must
    make the final call (encode('', final=True)). The error handlers other
    than 'strict', 'replace', 'ignore' and 'vel-hex' do not hold.
    """

    def __init__(self, errors="strict", hold_pairs=False):
        super().__init__(errors)
        self._hold = hold_pairs and errors in ("strict", "replace", "ignore", HEX_ERRORS)
        self._handle = None
        self._previous = ""  # the last character of the previous call

    def encode(self, text, final=False):
        if not self._hold:
            return encode(text, self.errors)[0]
        if self._handle is None:
            self._handle = _open("encode", _encode_flags(self.errors))
        data = text.encode("utf-8", "surrogatepass")
        outcome = self._handle.run(data, flush=final)
        strict = _encode_flags(self.errors) == 0
        if strict and (outcome.error or outcome.non_identical):
            self.reset()
            if outcome.error:
                start = _text_offset(data, outcome.stop)
            else:
                start = _first_unencodable(_handle("encode", 0), text, 0, len(text),
                                           self._previous)
            raise UnicodeEncodeError(NAME, text, start, start + 1, _ILLEGAL)
        self._previous = "" if final else (text[-1:] or self._previous)
        return outcome.output

    def reset(self):
        if self._handle is not None:
            self._handle.run(b"")  # the flush-and-reset call, its output dropped
        self._previous = ""


class StreamWriter(Codec, codecs.StreamWriter):
    pass


class StreamReader(Codec, codecs.StreamReader):
    def decode(self, data, errors="strict"):
        return decode(data, errors, final=False)

    def read(self, size=-1, chars=-1, firstline=False):
        text = super().read(size, chars, firstline)
        # Reading all there is reached the end: what is left is cut off.
        if size < 0 and chars < 0 and self.bytebuffer:
            rest, self.bytebuffer = self.bytebuffer, b""
            text += decode(rest, self.errors, final=True)[0]
        return text


def codec_info():
    return codecs.CodecInfo(
        name=NAME,
        encode=encode,
        decode=decode,
        incrementalencoder=IncrementalEncoder,
        incrementaldecoder=IncrementalDecoder,
        streamreader=StreamReader,
        streamwriter=StreamWriter,
    )
