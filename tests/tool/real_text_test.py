#!/usr/bin/env python3
"""vel-iconv on real Japanese text, against Python's codec and glibc's iconv.

The text is the Japanese message catalogs the system ships
(LOCALE_DIR/ja/LC_MESSAGES/*.mo): every translated message that Python's
euc_jis_2004 codec can encode, one catalog per file. Each file is

  - decoded by vel-iconv into UTF-8, UTF-16LE and UCS-2LE, and compared with
    Python's decoding of the same bytes and with glibc's (EUC-JISX0213),
    which differs from ours in one cell only, 1-1-29 (A1BD): U+2015 here,
    U+2014 there;
  - encoded back by vel-iconv from that UTF-8 and compared with the bytes.

usage: real_text_test.py VEL_ICONV MODULE_DIR [LOCALE_DIR]
Exit 77 (skipped) when the system has no Japanese catalogs.
"""

import pathlib
import struct
import subprocess
import sys
import tempfile


def catalog_messages(path):
    """The translated strings of a GNU .mo catalog, as text."""
    data = path.read_bytes()
    if len(data) < 20:
        return []
    for order in ("<", ">"):
        magic, _, count, _, translations = struct.unpack(order + "5I", data[:20])
        if magic == 0x950412DE:
            break
    else:
        return []
    messages = []
    for i in range(count):
        length, offset = struct.unpack(order + "2I", data[translations + 8 * i:][:8])
        raw = data[offset:offset + length]
        # Plural forms are NUL-separated; the header (msgid "") names the
        # catalog's charset, which is UTF-8 in every catalog worth testing.
        for part in raw.split(b"\0"):
            try:
                messages.append(part.decode("utf-8"))
            except UnicodeDecodeError:
                pass
    return messages


def sample_of(path):
    """EUC-JIS-2004 bytes of every message of the catalog Python can encode."""
    lines = []
    for message in catalog_messages(path):
        try:
            lines.append(message.encode("euc_jis_2004"))
        except UnicodeEncodeError:
            pass
    return b"\n".join(lines) + b"\n"


def run(command, data):
    result = subprocess.run(command, input=data, capture_output=True)
    return result.returncode, result.stdout, result.stderr


def main():
    tool, module_dir = sys.argv[1], sys.argv[2]
    locale_dir = pathlib.Path(sys.argv[3] if len(sys.argv) > 3 else "/usr/share/locale")
    catalogs = sorted((locale_dir / "ja" / "LC_MESSAGES").glob("*.mo"))
    if not catalogs:
        print(f"no Japanese catalogs under {locale_dir}: skipped")
        return 77

    vel = [tool, "--module-dir", module_dir, "-f", "EUC-JIS-2004"]
    failures = []
    tested = characters = 0
    for catalog in catalogs:
        data = sample_of(catalog)
        if not any(b >= 0x80 for b in data):
            continue
        text = data.decode("euc_jis_2004")
        tested += 1
        characters += len(text)
        name = catalog.name

        targets = [("UTF-8", "utf-8"), ("UTF-16LE", "utf-16-le")]
        if all(ord(c) <= 0xFFFF for c in text):
            targets.append(("UCS-2LE", "utf-16-le"))
        for target, python_name in targets:
            status, out, err = run(vel + ["-t", target], data)
            if status != 0:
                failures.append(f"{name}: to {target}: exit {status}: {err.decode()[:200]}")
            elif out != text.encode(python_name):
                failures.append(f"{name}: to {target}: output differs from Python's")

        status, glibc, _ = run(["iconv", "-f", "EUC-JISX0213", "-t", "UTF-8"], data)
        if status == 0:
            # The one cell where the two decoders differ.
            expected = glibc.decode("utf-8").replace("\u2014", "\u2015")
            ours = run(vel + ["-t", "UTF-8"], data)[1].decode("utf-8", "replace")
            if ours != expected:
                failures.append(f"{name}: to UTF-8 differs from glibc's beyond 1-1-29")

        status, back, err = run([tool, "--module-dir", module_dir, "-f", "UTF-8", "-t",
                                 "EUC-JIS-2004"], text.encode("utf-8"))
        if status != 0:
            failures.append(f"{name}: back to EUC-JIS-2004: exit {status}: {err.decode()[:200]}")
        elif back != data:
            failures.append(f"{name}: back to EUC-JIS-2004: bytes differ")

    print(f"{tested} catalogs, {characters} characters")
    if tested == 0:
        print("no catalog held Japanese text: skipped")
        return 77
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
