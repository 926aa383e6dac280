"""Decoding: against Python's own euc_jis_2004 codec, errors, and reads cut
anywhere."""

import codecs
import io

import pytest

import vel_iconv
from vel_iconv import _borrowed, _short

NAME = vel_iconv.NAME


def test_sample_decodes_as_python_decodes_it(sample):
    assert sample.decode(NAME) == sample.decode("euc_jis_2004")


# Where the two codecs differ by design. Python maps 1-2-54 and 1-2-55 to
# U+2985 and U+2986, where JIS X 0213:2004 and glibc have U+FF5F and U+FF60;
# and Python reads JIS X 0212 characters in the rows of code set 3 that JIS X
# 0213 plane 2 leaves empty, which are no characters of EUC-JIS-2004.
DIFFERENT = {b"\xa2\xd6": "\uff5f", b"\xa2\xd7": "\uff60"}
PLANE2_ROWS = {1, 3, 4, 5, 8, 12, 13, 14, 15} | set(range(78, 95))


def _decoded(cell, codec):
    try:
        return cell.decode(codec)
    except UnicodeDecodeError:
        return None


@pytest.mark.parametrize("lead", [None, 0x8E, 0x8F])
def test_every_code_position_as_python_decodes_it(lead):
    # Plane 1 (two bytes), half-width katakana (8E xx) and plane 2 (8F xx xx):
    # the same characters, and an error exactly where Python has one.
    if lead == 0x8E:
        cells = [bytes([0x8E, cell]) for cell in range(0xA1, 0xFF)]
    else:
        prefix = b"" if lead is None else bytes([lead])
        cells = [prefix + bytes([row, cell]) for row in range(0xA1, 0xFF)
                 for cell in range(0xA1, 0xFF)]
    differences = []
    for cell in cells:
        ours = _decoded(cell, NAME)
        if lead == 0x8F and cell[1] - 0xA0 not in PLANE2_ROWS:
            expected = None
        else:
            expected = DIFFERENT.get(cell, _decoded(cell, "euc_jis_2004"))
        if ours != expected:
            differences.append((cell.hex(), ours, expected))
    assert differences == []


# input, (start, end, reason) of the strict error, then what replace, ignore
# and vel-hex give.
ERRORS = [
    # Illegal bytes: the first byte is the error; decoding goes on after it.
    (b"A\xffB", (1, 2, "illegal"), "A\ufffdB", "AB", "AIL--FFB"),
    (b"\xa4\x41", (0, 1, "illegal"), "\ufffdA", "A", "IL--A4A"),
    (b"\x8e\xe0", (0, 1, "illegal"), "\ufffd\ufffd", "", "IL--8EIL--E0"),
    (b"\x8f\xa1\x41", (0, 1, "illegal"), "\ufffd\ufffdA", "A", "IL--8FIL--A1A"),
    # Cut off by the end of the input: all of what is left.
    (b"\xa4\xa2\xa4", (2, 3, "incomplete"), "\u3042\ufffd", "\u3042", "\u3042IL--A4"),
    (b"\x8f\xa1", (0, 2, "incomplete"), "\ufffd", "", "IL--8FIL--A1"),
    # An unassigned code position: the whole character, one U+FFFD.
    (b"x\x8f\xa2\xa1y", (1, 4, "illegal"), "x\ufffdy", "xy", "xNI--8FNI--A2NI--A1y"),
]


@pytest.mark.parametrize("data,strict,replaced,ignored,hexed", ERRORS)
def test_errors_and_policies(data, strict, replaced, ignored, hexed):
    with pytest.raises(UnicodeDecodeError) as raised:
        data.decode(NAME)
    start, end, reason = strict
    assert (raised.value.start, raised.value.end) == (start, end)
    assert raised.value.reason == reason + " multibyte sequence"
    assert raised.value.encoding == NAME
    assert data.decode(NAME, "replace") == replaced
    assert data.decode(NAME, "ignore") == ignored
    assert data.decode(NAME, "vel-hex") == hexed


# Input without errors decodes alike under every handler, final or not:
# ASCII (hex groups in it are plain text), Japanese, and empty.
CLEAN = [(b"", ""), (b"IL--41 NI--8F", "IL--41 NI--8F"), (b"a\xa4\xa2", "a\u3042"),
         (b"\xa4\xf7\x8e\xb1\x8f\xa1\xa1", "\u304b\u309a\uff71\U00020089")]
HANDLERS = ["strict", "replace", "ignore", "vel-hex", "backslashreplace", "surrogateescape",
            "no-such-handler"]


@pytest.mark.parametrize("data,text", CLEAN)
def test_clean_input_decodes_alike_under_every_handler(data, text):
    for errors in HANDLERS:
        assert data.decode(NAME, errors) == text, errors
        assert codecs.getincrementaldecoder(NAME)(errors).decode(data) == text, errors


def test_a_decoding_begun_inside_another_leaves_it_intact(monkeypatch):
    # A signal handler or a finaliser may decode while this thread's
    # one-call converter is in the middle of a conversion.
    inner = []

    def decode_units(units, errors, final):
        inner.append(b"\xa4\xa4".decode(NAME))
        return codecs.utf_16_le_decode(units, errors, final)

    monkeypatch.setattr(_short, "_utf_16_le_decode", decode_units)
    # Converters made afresh, with the function above; the thread's own are
    # put back afterwards.
    monkeypatch.setattr(_short.local, "decoders", {}, raising=False)
    monkeypatch.setattr(_short.local, "decoders_by_flags", {}, raising=False)
    assert b"\xa4\xa2".decode(NAME) == "\u3042"
    assert inner == ["\u3044"]


def test_a_long_decoding_begun_inside_another_takes_a_handle_of_its_own(monkeypatch):
    # The thread's handle is held by the outer conversion for as long as it
    # runs: the inner one, as a signal handler would start it there, must
    # neither wait for it nor disturb it.
    import threading

    from vel_iconv import _host

    outer = b"\xa4\xa2\xb0\xa1" * 20000
    inner = []
    advise_huge = _host.advise_huge

    def advise_and_decode(address, length):
        if not inner:
            inner.append(outer[:8002].decode(NAME))
        advise_huge(address, length)

    monkeypatch.setattr(_host, "advise_huge", advise_and_decode)
    decoded = []
    worker = threading.Thread(target=lambda: decoded.append(outer.decode(NAME)), daemon=True)
    worker.start()
    worker.join(20)
    assert inner == ["\u3042\u4e9c" * 2000 + "\u3042"]
    assert decoded == ["\u3042\u4e9c" * 20000]


def test_a_conversion_between_the_call_and_its_errno_leaves_that_errno(monkeypatch):
    # A signal handler runs as soon as the module's call returns, before the
    # codec reads the call's errno: a conversion of its own that fails sets
    # errno too.
    from vel_iconv import _host

    get_errno = _host.ctypes.get_errno
    interrupted = []

    def get_errno_after_a_failing_conversion():
        if get_errno() and len(interrupted) % 2 == 0:
            interrupted.append("begun")
            with pytest.raises(UnicodeDecodeError):
                (b"\xa4\xa2" * 3000 + b"\xff").decode(NAME)
            interrupted.append("ended")
        return get_errno()

    monkeypatch.setattr(_host.ctypes, "get_errno", get_errno_after_a_failing_conversion)
    _host.ctypes.set_errno(0)
    data = b"\xa4\xa2" * 5000 + b"\xa4"  # a character cut off at the end
    decoder = codecs.getincrementaldecoder(NAME)()
    assert decoder.decode(data) == "\u3042" * 5000
    assert interrupted
    assert decoder.decode(b"\xa4", True) == "\u3044"


def test_other_handlers_are_called_with_each_error():
    data = b"\xa4\xa2\xff\x8f\xa2\xa1\xa4"
    assert data.decode(NAME, "backslashreplace") == "\u3042\\xff\\x8f\\xa2\\xa1\\xa4"
    assert data.decode(NAME, "surrogateescape").encode("utf-8", "surrogateescape") == \
        "\u3042".encode() + b"\xff\x8f\xa2\xa1\xa4"
    seen = []

    def record(error):
        seen.append((error.start, error.end, error.reason))
        return "<%d>" % len(seen), error.end

    codecs.register_error("vel-test-record", record)
    assert data.decode(NAME, "vel-test-record") == "\u3042<1><2><3>"
    assert seen == [(2, 3, "illegal multibyte sequence"), (3, 6, "illegal multibyte sequence"),
                    (6, 7, "incomplete multibyte sequence")]


def test_errors_far_into_a_long_input_are_found():
    # The handler's path converts in parts; errors on both sides of a part's end.
    data = b"A" * 4095 + b"\xa4\xa2" + b"\xa4\xa2" * 3000 + b"\xff" + b"\x8f\xa2\xa1" + b"B"
    text = data.decode(NAME, "backslashreplace")
    assert text == "A" * 4095 + "\u3042" * 3001 + "\\xff\\x8f\\xa2\\xa1B"
    with pytest.raises(UnicodeDecodeError) as raised:
        data.decode(NAME)
    assert (raised.value.start, raised.value.end) == (4095 + 6002, 4095 + 6003)


# Long input is decoded into a new str's own storage, of 2-byte units (or
# 4-byte units after text above U+FFFF), made with room for fewer characters
# than bytes: text that needs more makes it grow, and text whose characters
# all fit narrower units must come out as the narrower str CPython would
# make (which `==` tells: it compares the widths first).
@pytest.mark.parametrize("data", [
    b"\xa4\xa2" + b"a" * 100000,  # one character per byte: the str grows
    b"\xa4\xa2" * 3000 + b"a" * 100000 + b"\xa4\xa2" * 3000,  # grows in the middle
    b"\xa9\xdf" * 50000,  # U+00E9 alone
    b"\xa9\xdf" * 50000 + b"\xa4\xa2",  # U+00E9, and U+3042 only at the end
    b"\x8e\xca" * 50000 + b"\xa1\xf1" * 10,  # half-width katakana, then U+00A2
    b"\x8f\xa1\xa1" * 30000,  # U+20089
    b"\xa4\xa2" * 50000 + b"\x8f\xa1\xa1",  # U+20089 only at the end
    b"\x8f\xa1\xa1" + b"a" * 100000,  # four bytes a character, the str grows
], ids=["ascii-after-one", "ascii-in-the-middle", "latin1", "latin1-then-kana", "halfwidth",
        "above-bmp", "above-bmp-at-the-end", "above-bmp-then-ascii"])
def test_long_input_decodes_as_python_decodes_it(data):
    text = data.decode(NAME)
    assert text == data.decode("euc_jis_2004")
    assert codecs.getincrementaldecoder(NAME)().decode(data + b"\xa4", final=False) == text
    # A read after one that left the BMP is decoded to 4-byte units first.
    decoder = codecs.getincrementaldecoder(NAME)()
    decoder.decode(b"\x8f\xa1\xa1" * 30000)
    assert decoder.decode(data + b"\xa4", final=False) == text


def test_long_input_with_an_error_at_the_end_or_cut_there():
    data = b"\xa4\xa2" * 20000
    with pytest.raises(UnicodeDecodeError) as raised:
        (data + b"\xff").decode(NAME)
    assert (raised.value.start, raised.value.end) == (40000, 40001)
    assert (data + b"\xff").decode(NAME, "replace") == "\u3042" * 20000 + "\ufffd"
    decoder = codecs.getincrementaldecoder(NAME)()
    assert decoder.decode(data + b"\x8f\xa1") == "\u3042" * 20000
    assert decoder.decode(b"\xa1") == "\U00020089"


def test_long_views_are_read_in_place_and_what_a_handler_sees_from_a_copy(monkeypatch):
    # bytes.decode hands the codec a memoryview over the bytes themselves.
    borrowed = []
    borrow = _borrowed.Borrowed
    monkeypatch.setattr(_borrowed, "Borrowed", lambda view: borrowed.append(view) or borrow(view))
    data = b"\xa4\xa2" * 40000
    assert data.decode(NAME) == "\u3042" * 40000
    assert len(borrowed) == 1
    decoder = codecs.getincrementaldecoder(NAME)()
    assert decoder.decode(memoryview(data + b"\x8f\xa1"), final=False) == "\u3042" * 40000
    assert decoder.decode(b"\xa1", final=True) == "\U00020089"
    bad = data + b"\xff" + data
    with pytest.raises(UnicodeDecodeError) as raised:
        bad.decode(NAME)
    assert (raised.value.start, raised.value.end) == (80000, 80001)
    assert bad.decode(NAME, "replace") == "\u3042" * 40000 + "\ufffd" + "\u3042" * 40000
    # Bytes that could change meanwhile, or that are not one run, are copied.
    borrowed.clear()
    for view in (memoryview(bytearray(data)), memoryview(b"\xa4\xa2\xa2" * 40000)[::3]):
        assert codecs.decode(view, NAME) == view.tobytes().decode("euc_jis_2004")
    assert borrowed == []


# Short input with every kind of character: ASCII, plane 1, a pair cell
# (two code points), half-width katakana, plane 2 above U+FFFF.
MIXED = b"A\xa4\xa2\xa4\xf7\x8e\xb1\x8f\xa1\xa1\xa1\xbdZ"


def test_incremental_decoder_carries_a_cut_character_at_every_cut():
    whole = MIXED.decode(NAME)
    for cut in range(len(MIXED) + 1):
        decoder = codecs.getincrementaldecoder(NAME)()
        assert decoder.decode(MIXED[:cut]) + decoder.decode(MIXED[cut:], final=True) == whole
    decoder = codecs.getincrementaldecoder(NAME)()
    assert "".join(decoder.decode(bytes([b])) for b in MIXED) + decoder.decode(b"", True) == whole


def test_incremental_decoder_reports_a_cut_character_only_at_the_end():
    for errors, end in [("replace", "\ufffd"), ("ignore", ""), ("vel-hex", "IL--8FIL--A1")]:
        decoder = codecs.getincrementaldecoder(NAME)(errors)
        assert decoder.decode(b"A\x8f") == "A"
        assert decoder.decode(b"\xa1") == ""
        assert decoder.getstate() == (b"\x8f\xa1", 0)
        assert decoder.decode(b"", final=True) == end
    decoder = codecs.getincrementaldecoder(NAME)()
    decoder.decode(b"\xa4")
    with pytest.raises(UnicodeDecodeError):
        decoder.decode(b"", final=True)


def test_incremental_decoder_reads_after_text_beyond_the_bmp(sample):
    # A long read after one whose text left the BMP is decoded to UCS-4
    # first; text in the BMP and errors come out as ever.
    bmp = b"\xa4\xa2\xb4\xc1\n" * 1000
    decoder = codecs.getincrementaldecoder(NAME)()
    assert decoder.decode(sample) == sample.decode("euc_jis_2004") and decoder.wide
    assert decoder.decode(bmp) == "\u3042\u6f22\n" * 1000 and not decoder.wide
    decoder.decode(sample)
    with pytest.raises(UnicodeDecodeError) as raised:
        decoder.decode(bmp + b"\x8f\xa2\xa1")
    assert (raised.value.start, raised.value.end) == (5000, 5003)


def test_open_reads_a_file_in_chunks(tmp_path, sample):
    # Larger than TextIOWrapper's chunks, so characters are cut between reads.
    data = sample * 8
    path = tmp_path / "text.euc"
    path.write_bytes(data)
    with open(path, encoding=NAME) as file:
        assert file.read() == data.decode("euc_jis_2004")
    with open(path, encoding=NAME, newline="") as file:
        assert "".join(file) == data.decode("euc_jis_2004")
    path.write_bytes(b"ok\n\xa4\xa2\xff\n")
    with open(path, encoding=NAME) as file:
        with pytest.raises(UnicodeDecodeError):
            file.read()
    with open(path, encoding=NAME, errors="replace") as file:
        assert file.read() == "ok\n\u3042\ufffd\n"


def test_stream_reader_reads_cut_characters_and_reports_one_at_the_end():
    reader = codecs.getreader(NAME)(io.BytesIO(MIXED))
    assert "".join(iter(lambda: reader.read(3), "")) == MIXED.decode(NAME)
    with pytest.raises(UnicodeDecodeError):
        codecs.getreader(NAME)(io.BytesIO(b"A\xa4")).read()
    assert codecs.getreader(NAME)(io.BytesIO(b"A\xa4"), "replace").read() == "A\ufffd"


def test_names_and_bytes_like_input():
    for name in ("vel-euc-jis-2004", "VEL_EUC_JIS_2004", "vel-euc-jisx0213", "vel eucjis2004"):
        assert codecs.lookup(name).name == NAME
    for data in (bytearray(MIXED), memoryview(MIXED)):
        assert codecs.decode(data, NAME) == MIXED.decode(NAME)
    assert b"".decode(NAME) == ""
    # The input is passed by address and length: a NUL byte is a character.
    assert b"\x00\xa4\xa2\x00".decode(NAME) == "\x00\u3042\x00"


def test_threads_decode_side_by_side(sample):
    # Handles are kept per thread, and output space of long input is one
    # thread's at a time: one thread's conversion never sees another's.
    import threading
    expected = sample.decode("euc_jis_2004")
    results = []

    def work(number):
        decoder = codecs.getincrementaldecoder(NAME)()
        text = "".join(decoder.decode(sample[i:i + 7]) for i in range(0, len(sample), 7))
        long = (b"%d\n" % number + sample) * 100
        results.append(text + decoder.decode(b"", final=True) == expected and
                       sample.decode(NAME) == expected and
                       all(long.decode(NAME) == long.decode("euc_jis_2004") for _ in range(3)))

    threads = [threading.Thread(target=work, args=(number,)) for number in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [True] * 8


def test_the_library_is_found_as_the_environment_says(tmp_path):
    import os
    import subprocess
    import sys
    from pathlib import Path

    library = Path(vel_iconv._host.library()._name)
    prefix = tmp_path / "prefix"
    (prefix / "lib").mkdir(parents=True)
    (prefix / "lib" / vel_iconv._host.SONAME).symlink_to(library)
    package = str(Path(vel_iconv.__file__).parents[1])
    clean = {k: v for k, v in os.environ.items()
             if k not in ("VEL_ICONV_LIBRARY", "VEL_ICONV_PREFIX", "LD_LIBRARY_PATH")}
    script = "import vel_iconv; print(b'\\xa4\\xa2'.decode('vel-euc-jis-2004') == '\\u3042')"
    for variables, output in [
        ({"VEL_ICONV_LIBRARY": str(library)}, "True"),
        ({"VEL_ICONV_PREFIX": str(prefix)}, "True"),
        ({"LD_LIBRARY_PATH": str(library.parent)}, "True"),
        ({"VEL_ICONV_LIBRARY": str(tmp_path / "missing.so")}, "VEL_ICONV_LIBRARY="),
        ({}, "cannot find libvel-iconv-host.so.2"),
    ]:
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              env=dict(clean, PYTHONPATH=package, **variables))
        assert output in done.stdout + done.stderr, (variables, done.stderr)
