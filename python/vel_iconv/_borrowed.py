"""The bytes of a read-only memoryview, used where they lie.

bytes.decode hands a codec a memoryview over the bytes object's own storage;
copying it into a new bytes object first costs a pass over all of it, and
for long input the fresh pages of that copy cost more than the pass. A
Borrowed holds an export of the view's buffer from open to close, so that
the view cannot be released (nor its bytes freed) while the module reads
them, and gives their address and length.
"""

import ctypes


class _PyBuffer(ctypes.Structure):
    """CPython's Py_buffer."""

    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


_PyBUF_SIMPLE = 0

try:
    _get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    _get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
    _get_buffer.restype = ctypes.c_int
    _release_buffer = ctypes.pythonapi.PyBuffer_Release
    _release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
    _release_buffer.restype = None
    AVAILABLE = True
except (AttributeError, OSError):
    AVAILABLE = False


def borrowable(view):
    """Whether a memoryview's bytes can be borrowed: read-only (nothing can
    change them during a conversion that runs without the GIL), one
    contiguous run of bytes."""
    return (AVAILABLE and view.readonly and view.ndim == 1 and view.itemsize == 1 and
            view.c_contiguous)


class Borrowed:
    """The bytes of a memoryview for which borrowable() holds, open until
    close() (or the end of a with block)."""

    def __init__(self, view):
        self._buffer = _PyBuffer()
        if _get_buffer(view, ctypes.byref(self._buffer), _PyBUF_SIMPLE) != 0:
            raise BufferError("the buffer cannot be borrowed")
        self.view = view
        self.address = self._buffer.buf
        self._length = self._buffer.len

    def __len__(self):
        return self._length

    def close(self):
        if self._buffer is not None:
            _release_buffer(ctypes.byref(self._buffer))
            self._buffer = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
