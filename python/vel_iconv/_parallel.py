"""Long input converted in parts side by side, one thread and one handle per
part: the module's call is where the time of a long conversion goes, and it
runs with the GIL released.

Parts are cut just after an ASCII character, which is a character of its own
wherever it stands in EUC-JIS-2004 (every byte of a multibyte character is
0x80 or above) and in UTF-16 text, and which no combining mark joins: the
modules hold nothing across such a cut, and each part converts as it would
within the whole. A conversion in parts is kept only when every part converts
cleanly; the caller converts the whole input again otherwise, so errors are
found and reported as they would be without parts.
"""

import ctypes
import os
import re
import threading

from . import _host

#: Environment variable: the number of threads a long conversion may use.
THREADS_VARIABLE = "VEL_ICONV_THREADS"
#: Input shorter than this (in bytes) is converted in one call.
MINIMUM = 4 << 20
# Each part has at least this many bytes of input: starting a thread costs
# tens of microseconds, converting a MiB about a millisecond.
_PART_MINIMUM = 1 << 20
# How far past the planned place of a cut an ASCII character is looked for.
_LOOK_AHEAD = 64 * 1024
#: What Pool.convert returns for parts that converted with non-identical
#: conversions counted.
COUNTED = object()
_ASCII_BYTE = re.compile(rb"[\x00-\x7f]")
_LINE_BREAK = re.compile(rb"\n")
# From an offset that is a multiple of the unit, whole code units of 2 or 4
# bytes (little-endian) up to the first ASCII one.
_ASCII_UNIT = {
    2: re.compile(rb"(?:..)*?[\x00-\x7f]\x00", re.DOTALL),
    4: re.compile(rb"(?:....)*?[\x00-\x7f]\x00\x00\x00", re.DOTALL),
}


def _processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _default_threads():
    value = os.environ.get(THREADS_VARIABLE, "")
    if value.strip().isdigit() and int(value) >= 1:
        return int(value)
    # A codec that starts threads nobody asked for surprises its callers
    # (CPU quotas, servers with their own pools): parts are opt-in.
    return 1


_threads = _default_threads()


def _idle_processors():
    """Processors that the system's load leaves free, about: on a machine
    busy with other work, threads of ours only wait for each other."""
    try:
        load = os.getloadavg()[0]
    except (AttributeError, OSError):
        return _processors()
    return max(0, int(os.cpu_count() or 1) - int(load))


def threads():
    """The number of threads a long conversion may use."""
    return _threads


def set_threads(count):
    """Sets the number of threads a long conversion may use (1: none but the
    caller's). The default is $VEL_ICONV_THREADS, else 1; 4 is a good
    choice for long input on an idle machine."""
    global _threads
    if not isinstance(count, int) or count < 1:
        raise ValueError(f"thread count must be a positive int, not {count!r}")
    _threads = count


def cuts(data, unit=1):
    """The offsets into data where parts begin, 0 first, for as many parts as
    the thread count, the size and the idle processors allow (the caller's
    thread and one more per idle processor); unit 2 for UTF-16LE or UCS-2LE
    input, whose ASCII characters are the code units 00..7F at even offsets,
    and 4 for UTF-32LE input. Fewer parts where no ASCII character is near."""
    size = len(data)
    searched = data.view if type(data) is _host.Borrowed else data
    parts = min(_threads, size // _PART_MINIMUM)
    if parts > 1:
        parts = min(parts, 1 + _idle_processors())
    offsets = [0]
    for part in range(1, parts):
        planned = max(size * part // parts, offsets[-1] + _PART_MINIMUM)
        planned -= planned % unit
        limit = min(size, planned + _LOOK_AHEAD)
        if unit in _ASCII_UNIT:
            match = _ASCII_UNIT[unit].match(searched, planned, limit)
            found = match.end() - unit if match else -1
        else:
            # A line break, else any ASCII.
            match = (_LINE_BREAK.search(searched, planned, limit) or
                     _ASCII_BYTE.search(searched, planned, limit))
            found = match.start() if match else -1
        if found >= 0 and found + unit < size:
            offsets.append(found + unit)
    return offsets


def _join_all(workers):
    """Waits for every worker, even when interrupted: they write into memory
    that is freed after them."""
    interruption = None
    for worker in workers:
        while True:
            try:
                worker.join()
                break
            except BaseException as caught:
                interruption = interruption or caught
    if interruption is not None:
        raise interruption


def _take(pool, count, open_handle):
    with pool.lock:
        taken = pool.idle[-count:]
        del pool.idle[-count:]
    while len(taken) < count:
        taken.append(open_handle())
    return taken


class Pool:
    """Handles of one conversion for the parts of long input, reused from
    call to call; a handle serves one part at a time."""

    def __init__(self, open_handle):
        # Reentrant: a signal handler in this thread may convert while the
        # thread takes or gives back handles.
        self.lock = threading.RLock()
        self.idle = []
        self._open = open_handle

    def convert(self, data, offsets, growth):
        """Converts data in the parts that begin at offsets, each into its
        own stretch of one output buffer, which then holds the output of all
        parts one after the other. Returns (buffer, length), the buffer to be
        freed with _host.free_buffer; COUNTED when the parts converted but
        counted non-identical conversions, None when a part failed (nothing
        is kept then)."""
        size = len(data)
        bounds = offsets + [size]
        parts = len(offsets)
        capacity = size * growth + 64 * parts
        buffer = _host.allocate_buffer(capacity)
        handles = _take(self, parts, self._open)
        address = _host.address_of(data)
        results = [None] * parts
        failures = []

        def work(part):
            start, end = bounds[part], bounds[part + 1]
            try:
                results[part] = handles[part].region(address + start, end - start,
                                                     buffer + start * growth + 64 * part,
                                                     (end - start) * growth + 64)
            except BaseException as failure:  # handed to the caller's thread
                failures.append(failure)

        workers = []
        try:
            for part in range(1, parts):
                worker = threading.Thread(target=work, args=(part,), daemon=True)
                try:
                    worker.start()
                except RuntimeError:  # no more threads: this one does the part
                    work(part)
                else:
                    workers.append(worker)
            work(0)
            _join_all(workers)
            if failures:
                raise failures[0]
            if any(error or consumed != bounds[part + 1] - bounds[part]
                   for part, (_, error, consumed, _) in enumerate(results)):
                _host.free_buffer(buffer)
                return None
            if any(count for count, _, _, _ in results):
                _host.free_buffer(buffer)
                return COUNTED
            length = 0
            for part, (_, _, _, written) in enumerate(results):
                place = buffer + bounds[part] * growth + 64 * part
                if place != buffer + length:
                    ctypes.memmove(buffer + length, place, written)
                length += written
            return buffer, length
        except BaseException:
            _join_all(workers)
            _host.free_buffer(buffer)
            raise
        finally:
            with self.lock:
                self.idle.extend(handles)
