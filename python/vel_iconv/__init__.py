"""EUC-JIS-2004 for Python through the vel-iconv host library (ctypes).

Importing the package registers the codec 'vel-euc-jis-2004' (also found as
'vel-euc-jisx0213' and 'vel-eucjis2004') and the error handler 'vel-hex':

    import vel_iconv
    text = data.decode("vel-euc-jis-2004")
    with open(path, encoding="vel-euc-jis-2004", errors="replace") as f: ...
    "\u3042".encode("vel-euc-jis-2004")

Every conversion runs in the caller's thread unless asked otherwise: with
set_threads(n) (or $VEL_ICONV_THREADS=n), input of 4 MiB and more is converted
in parts side by side in up to n threads, and no more than the processors that
the system's load average leaves idle, besides the caller's.

The host library is found through $VEL_ICONV_LIBRARY (the file), else
$VEL_ICONV_PREFIX (an install prefix), else the installed tree this package
lies in, else the dynamic loader's search path. The modules are then found by
the host library itself ($VEL_ICONV_MODULE_DIR, or beside the library).
"""

import codecs

from .codec import HEX_ERRORS, NAME, NAMES, IncrementalDecoder, IncrementalEncoder, codec_info
from .codec import _hex_errors, decode, encode
from ._parallel import set_threads, threads

__all__ = ["NAME", "HEX_ERRORS", "decode", "encode", "IncrementalDecoder", "IncrementalEncoder",
           "set_threads", "threads"]


def _search(name):
    if name.replace("_", "-").replace(" ", "-").lower() in NAMES:
        return codec_info()
    return None


codecs.register(_search)
codecs.register_error(HEX_ERRORS, _hex_errors)
