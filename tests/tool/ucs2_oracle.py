#!/usr/bin/env python3
"""Independent oracle for the end-to-end tests, built on Python's codec.

  ucs2_oracle.py expect   EUC-JIS-2004 on stdin -> the UCS-2LE bytes expected
                          (characters above U+FFFF become U+FFFD)
  ucs2_oracle.py utf-8    EUC-JIS-2004 on stdin -> its UTF-8, every character kept
  ucs2_oracle.py utf-16-le  the same in UTF-16LE
  ucs2_oracle.py encode   UTF-8 on stdin -> EUC-JIS-2004
  ucs2_oracle.py from-utf-16-le  UTF-16LE on stdin -> EUC-JIS-2004
  ucs2_oracle.py decode   UCS-2LE on stdin -> EUC-JIS-2004 (for hex round trips)
  ucs2_oracle.py wide     EUC-JIS-2004 on stdin -> the number of characters above U+FFFF
"""

import sys


def expect(data: bytes) -> bytes:
    text = data.decode("euc_jis_2004")
    return b"".join((0xFFFD if ord(c) > 0xFFFF else ord(c)).to_bytes(2, "little") for c in text)


def main() -> None:
    mode = sys.argv[1]
    data = sys.stdin.buffer.read()
    if mode == "expect":
        out = expect(data)
    elif mode in ("utf-8", "utf-16-le"):
        out = data.decode("euc_jis_2004").encode(mode)
    elif mode == "encode":
        out = data.decode("utf-8").encode("euc_jis_2004")
    elif mode == "from-utf-16-le":
        out = data.decode("utf-16-le").encode("euc_jis_2004")
    elif mode == "decode":
        out = data.decode("utf-16-le").encode("euc_jis_2004")
    elif mode == "wide":
        out = str(sum(ord(c) > 0xFFFF for c in data.decode("euc_jis_2004"))).encode()
    else:
        sys.exit(f"unknown mode {mode}")
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
